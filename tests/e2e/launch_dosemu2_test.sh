#!/bin/sh
# examples/launch/dosemu2.sh, which Debian cannot run: it must be valid sh, and with a
# stand-in dosemu that records how it was started, korvade must write the door file on
# the drives that dosemu2 is given (C: its own ~/.dosemu/drive_c, every other drive
# by a -d option naming the directory of its KORVADE_DRIVE_ variable) before the door
# starts in -dumb mode; a node whose conversion fails, a missing node or a missing
# dosemu starts no door and tells the board's log why, never the caller's line; the
# board's log is a file where no syslog is.
# Usage: launch_dosemu2_test.sh KORVADE_BINARY SOURCE_DIR
set -eu
test_name=launch_dosemu2_test
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
source=$2
. "$source/tests/e2e/launch_support.sh"
script=$source/examples/launch/dosemu2.sh
sh -n "$script" || fail "$script is no valid sh"

drive_c=$work/home/.dosemu/drive_c
drive_d=$work/drive_d
mkdir -p "$drive_c/WC" "$drive_d/DOORS/TW2"
cp "$source/examples/board/CALLINFO.BBS" "$drive_c/WC/"
settings_file "$drive_c/WC/NODE1.CFG" 'C:\WC\' 'D:\DOORS\TW2\' 1
# The stand-in: its arguments one a line, then each drive variable it was given.
cat >"$work/bin/dosemu" <<END
#!/bin/sh
{ printf '%s\n' "\$@"; env | grep '^KORVADE_DRIVE_' | sort; } >"$work/dosemu.ran"
END
chmod +x "$work/bin/dosemu"

export KORVADE_DRIVE_D="$drive_d"
launch "$script" 1
[ "$status" = 0 ] || fail "node 1 ended with $status: $(cat "$work/stderr")"
cmp -s "$work/expected.def" "$drive_d/DOORS/TW2/dorinfo1.def" ||
    fail "korvade did not write the twelve lines to D:\\DOORS\\TW2\\DORINFO1.DEF"
printf '%s\n' -dumb -d "$drive_d" -E 'D:\DOORS\TW2\TW2.EXE 1' "KORVADE_DRIVE_C=$drive_c" \
    "KORVADE_DRIVE_D=$drive_d" >"$work/expected.ran"
cmp -s "$work/expected.ran" "$work/dosemu.ran" ||
    fail "dosemu was not started on korvade's drives: $(cat "$work/dosemu.ran" 2>/dev/null)"
grep -q 'creating D:\\DOORS\\TW2\\DORINFO1.DEF' "$work/home/logs/korvade-node1.log" ||
    fail "the node's log does not hold korvade's console"
[ ! -e "$work/logged" ] || fail "a good run wrote to the board's log: $(cat "$work/logged")"

# Without dosemu, nothing reaches the caller's line.
rm -f "$work/bin/dosemu" "$work/logged"
launch "$script" 1
[ "$status" = 1 ] || fail "without dosemu the script ended with $status, not 1"
expect_silent "without dosemu"
grep -qx "korvade-node1: door not started: dosemu is not installed" "$work/logged" ||
    fail "the board's log does not say that dosemu is missing: $(cat "$work/logged")"
: >"$work/bin/dosemu"
chmod +x "$work/bin/dosemu"

expect_logs_kept 2 "$work/dosemu.ran" "$script" 2
echo "$test_name: dosemu2 gets korvade's drives and starts only after a good conversion"
