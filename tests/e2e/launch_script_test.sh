#!/bin/sh
# Keeps the launch scripts shown in the README and the manual page where the contract
# puts them: each README block is a fenced sh block right after a line
# <!-- examples/launch/NAME.sh -->, and the manual page shows native.sh between .EX and
# .EE right after a line .\" examples/launch/native.sh. A block holds either its file,
# byte for byte, or, until the file is filled in, the line "# (filled from
# examples/launch/NAME.sh)".
# Usage: launch_script_test.sh KORVADE_BINARY SOURCE_DIR
set -eu
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "launch_script_test: $*" >&2
    exit 1
}

# The block of the file after its marker line; prints nothing when there is no marker.
readmeBlock() { # NAME
    awk -v marker="<!-- examples/launch/$1.sh -->" '
        taking && /^```$/ { exit }
        taking { print; next }
        opened { if ($0 == "```sh") taking = 1; else exit; next }
        $0 == marker { opened = 1 }' "$source/README.md"
}
# The manual page's copy, its groff escapes turned back into the bytes they stand for.
manualBlock() { # NAME
    awk -v marker=".\\\\\" examples/launch/$1.sh" '
        taking && /^\.EE$/ { exit }
        taking { print; next }
        opened { if ($0 == ".EX") taking = 1; else exit; next }
        $0 == marker { opened = 1 }' "$source/docs/korvade.1" |
        sed -e 's/\\(rs/\x01/g' -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\(dq/"/g' \
            -e 's/\\e/\x01/g' -e 's/\x01/\\/g'
}
check() { # WHERE NAME BLOCK-FILE
    [ -s "$3" ] || fail "$1 has no block for examples/launch/$2.sh"
    placeholder="# (filled from examples/launch/$2.sh)"
    [ "$(cat "$3")" = "$placeholder" ] && return 0
    [ -f "$source/examples/launch/$2.sh" ] || fail "$1 shows examples/launch/$2.sh, which is missing"
    if ! cmp -s "$source/examples/launch/$2.sh" "$3"; then
        echo "launch_script_test: $1's copy of examples/launch/$2.sh differs from the file:" >&2
        diff -u "$source/examples/launch/$2.sh" "$3" >&2 || true
        exit 1
    fi
}

for name in native dosbox dosemu2; do
    readmeBlock "$name" >"$work/$name.readme"
    check README.md "$name" "$work/$name.readme"
done
manualBlock native >"$work/native.manual"
check docs/korvade.1 native "$work/native.manual"
echo "launch_script_test: the README and the manual page show the launch scripts where they belong"
