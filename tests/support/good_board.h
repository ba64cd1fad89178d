#pragma once

// The good board of the in-memory run and check tests: drive C:, the settings file in its
// root, the caller file under C:\WC\ and the door file under C:\DOORS\.

#include <string>
#include <utility>
#include <vector>

#include "support/caller_file.h"

namespace korvade::testing {

inline const std::string settingsPath = "C:\\KORVADE.CFG";
inline const std::string callerPath = "C:\\WC\\CALLINFO.BBS";
inline const std::string doorPath = "C:\\DOORS\\DORINFO1.DEF";

inline std::vector<std::string> settingsLines(std::string node = "1") {
    return {"Varnelhollow BBS", "Edda", "Marsh", "C:\\WC\\", "C:\\DOORS\\", std::move(node)};
}

// Forty caller lines, each naming its number unless set below.
inline std::vector<std::string> callerLines() {
    return CallerFile(40, [](int k) { return "LINE" + std::to_string(k); })
        .name("JOHN Q SMITH")
        .city("PELLSTON, MI")
        .homePhone("231-555-0187")
        .businessPhone("231-555-0102")
        .graphics("COLOR")
        .dataBits("8")
        .connection("")
        .port("1")
        .speed("38400")
        .node("3")
        .lines();
}

}  // namespace korvade::testing
