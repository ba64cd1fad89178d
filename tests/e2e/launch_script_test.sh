#!/bin/sh
# Keeps the door launch script of the README and of the manual page one script, and
# runs it: with stand-ins for dosemu and logger on the PATH and HOME in a scratch
# directory, it must convert the node's settings file on the emulator's C: and start
# the door only after a good conversion.
# Usage: launch_script_test.sh KORVADE_BINARY SOURCE_DIR
set -eu
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "launch_script_test: $*" >&2
    exit 1
}

sed -n '/^## A door launch script$/,/^## /p' "$source/README.md" |
    sed -n '/^```sh$/,/^```$/p' | sed '1d;$d' >"$work/script"
[ -s "$work/script" ] || fail "README.md has no launch script"
# The manual page's copy, its groff escapes turned back into the bytes they stand for.
sed -n '/^A door launch script that stops/,/^\.EE$/p' "$source/docs/korvade.1" |
    sed -n '/^\.EX$/,/^\.EE$/p' | sed '1d;$d' |
    sed -e 's/\\(rs/\x01/g' -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\(dq/"/g' \
        -e 's/\x01/\\/g' >"$work/manual-script"
if ! cmp -s "$work/script" "$work/manual-script"; then
    echo "launch_script_test: the manual page's launch script differs from the README's:" >&2
    diff -u "$work/script" "$work/manual-script" >&2 || true
    exit 1
fi

drive=$work/home/.dosemu/drive_c
mkdir -p "$drive/WC" "$drive/DOORS" "$work/bin"
cp "$source/examples/board/CALLINFO.BBS" "$drive/WC/CALLINFO.BBS"
printf '%s\r\n' 'Cedar Hollow BBS' Tobias Wendt 'C:\WC\' 'C:\DOORS\' A >"$drive/WC/NODEA.CFG"
ln -s "$binary" "$work/bin/korvade"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >"%s/dosemu.args"\n' "$work" >"$work/bin/dosemu"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >"%s/logger.args"\n' "$work" >"$work/bin/logger"
chmod +x "$work/bin/dosemu" "$work/bin/logger"

launch() { # NODE...: runs the script as the board would, without drive variables
    (
        for letter in A B C D E F G H I J K L M N O P Q R S T U V W X Y Z; do
            unset "KORVADE_DRIVE_$letter"
        done
        cd "$work" && HOME=$work/home PATH=$work/bin:$PATH sh "$work/script" "$@"
    ) >"$work/console" 2>"$work/errors" </dev/null
}

status=0
launch 10 || status=$?
[ "$status" = 0 ] || fail "node 10 ended with status $status: $(cat "$work/errors")"
grep -q 'creating C:\\DOORS\\DORINFOA.DEF' "$work/console" ||
    fail "node 10 did not name C:\\DOORS\\DORINFOA.DEF: $(cat -v "$work/console")"
[ "$(tr -cd '\n' <"$drive/DOORS/dorinfoA.def" | wc -c)" = 12 ] ||
    fail "node 10 did not write a twelve-line dorinfoA.def on the emulator's C:"
printf '%s\n' -dumb -E 'C:\DOORS\TRIVIA.EXE' >"$work/expected.args"
cmp -s "$work/expected.args" "$work/dosemu.args" || fail "the door was not started as C:\\DOORS\\TRIVIA.EXE"

rm -f "$work/dosemu.args"
status=0
launch 9 || status=$?
[ "$status" = 53 ] || fail "node 9 without its settings file ended with status $status, not 53"
[ ! -e "$work/dosemu.args" ] || fail "the door was started after a failed conversion"
grep -q 'korvade failed with error 53' "$work/logger.args" || fail "the failure was not logged"

status=0
launch || status=$?
[ "$status" != 0 ] || fail "the script ran without a node"
status=0
launch 36 || status=$?
[ "$status" = 2 ] || fail "node 36 ended with status $status, not 2"
[ ! -e "$work/dosemu.args" ] || fail "the door was started without a conversion"
echo "launch_script_test: the README's and the manual page's launch script is one, and it works"
