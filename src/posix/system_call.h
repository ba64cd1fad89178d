#pragma once

#include <cerrno>
#include <type_traits>

// The system calls of the host side whose failure is looked at, or which a signal can
// interrupt, are made through these two wrappers: each interrupted call is retried in
// one way, and errno is taken as the call returns, before a close or another call on the
// way out can change it. Async-signal-safe: the terminal guard's handlers use them too.

namespace korvade::host {

// What one system call gave: its value, or the errno of its failure.
template <typename Value>
struct CallResult {
    Value value{};  // -1 when the call failed
    int error = 0;  // 0 when the call succeeded

    bool failed() const { return error != 0; }
};

// Makes a call that fails with -1 and errno, again for as long as a signal interrupts
// it: a handler without SA_RESTART, or a call that no handler restarts (poll,
// nanosleep, whose lambda passes the time that remains).
template <typename Call>
CallResult<std::invoke_result_t<Call&>> retryInterrupted(Call call) {
    for (;;) {
        const auto value = call();
        if (value != -1) return {value, 0};
        if (errno != EINTR) return {value, errno};
    }
}

// Makes a call once: one that no signal interrupts, or one that must not be made again
// (close(2): Linux has released the descriptor even when the call was interrupted, and a
// second close could close a descriptor opened meanwhile).
template <typename Call>
CallResult<std::invoke_result_t<Call&>> callOnce(Call call) {
    const auto value = call();
    return {value, value == -1 ? errno : 0};
}

}  // namespace korvade::host
