#!/bin/sh
# examples/launch/native.sh on a Linux board: korvade converts the node's caller file
# into the door's directory, and the door starts there with TASK set to the node; a
# node whose conversion fails, a missing door program or a missing node starts no
# door and tells the board's log why, never the caller's line; logs that cannot be
# written keep no door from its caller; the board's log is a file where no syslog is.
# Usage: launch_native_test.sh KORVADE_BINARY SOURCE_DIR
set -eu
test_name=launch_native_test
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
source=$2
# The settings name the node's directories by their host paths, which korvade reaches on
# C:, the host's root, within a DOS path's 129 bytes: the boards lie in a directory made
# below /tmp, whose length is known, rather than below TMPDIR, whose length is not.
scratch_parent=/tmp
. "$source/tests/e2e/launch_support.sh"
script=$source/examples/launch/native.sh

doors=$work/home/doors/trivia
mkdir -p "$doors" "$work/home/node1"
cp "$source/examples/board/CALLINFO.BBS" "$work/home/node1/"
settings_file "$doors/NODE1.CFG" "$work/home/node1/" '' 1
# The door: where it runs, with what, and the door file it finds there.
cat >"$doors/trivia" <<END
#!/bin/sh
printf '%s\n' "\$(pwd)" "TASK=\$TASK" "\$@" >"$work/door.ran"
cp dorinfo1.def "$work/door.found"
END
chmod +x "$doors/trivia"

launch "$script" 1
[ "$status" = 0 ] || fail "node 1 ended with $status: $(cat "$work/stderr")"
printf '%s\n' "$doors" TASK=1 1 >"$work/expected.ran"
cmp -s "$work/expected.ran" "$work/door.ran" ||
    fail "the door did not run in its directory with TASK=1: $(cat "$work/door.ran" 2>/dev/null)"
cmp -s "$work/expected.def" "$work/door.found" || fail "the door did not find the twelve lines"
grep -q "creating DORINFO1.DEF" "$work/home/logs/korvade-node1.log" ||
    fail "the node's log does not hold korvade's console"
[ ! -e "$work/logged" ] || fail "a good run wrote to the board's log: $(cat "$work/logged")"
[ "$(stat -c %a "$doors/dorinfo1.def")" = 640 ] || fail "the door file is not mode 640"
# The node's log holds the last run only.
launch "$script" 1
[ "$(grep -c "creating DORINFO1.DEF" "$work/home/logs/korvade-node1.log")" = 1 ] ||
    fail "the node's log was added to instead of overwritten"

# A door program that is not there: the board's log says so, the caller's line nothing.
mv "$doors/trivia" "$doors/trivia.away"
rm -f "$work/logged"
launch "$script" 1
mv "$doors/trivia.away" "$doors/trivia"
[ "$status" = 127 ] || fail "a missing door program: the script ended with $status, not 127"
expect_silent "a missing door program"
grep -qx "korvade-node1: door not started: no program ./trivia to run in $doors" "$work/logged" ||
    fail "a missing door program is not in the board's log: $(cat "$work/logged")"

# Logs that cannot be written keep no caller from the door, and the board's log says why.
rm -rf "$work/home/logs" "$work/logged" "$work/door.ran"
: >"$work/home/logs"
launch "$script" 1
rm -f "$work/home/logs"
[ "$status" = 0 ] && [ -e "$work/door.ran" ] ||
    fail "without a log directory the door did not run: $status, $(cat "$work/logged")"
expect_silent "without a log directory"
grep -q "^korvade-node1: no log directory: mkdir: " "$work/logged" &&
    grep -q "^korvade-node1: korvade's console goes nowhere: touch: " "$work/logged" ||
    fail "the board's log does not say why the node's log is missing: $(cat "$work/logged")"

# Node 10: OpenDoors reads TASK=10 and searches for dorinfoA.def.
mkdir -p "$work/home/node10"
cp "$source/examples/board/CALLINFO.BBS" "$work/home/node10/"
settings_file "$doors/NODE10.CFG" "$work/home/node10/" '' 10
sed -i 's/dorinfo1\.def/dorinfo*.def/' "$doors/trivia"
rm -f "$doors"/dorinfo*.def
launch "$script" 10
[ "$status" = 0 ] || fail "node 10 ended with $status: $(cat "$work/stderr")"
printf '%s\n' "$doors" TASK=10 10 >"$work/expected.ran"
cmp -s "$work/expected.ran" "$work/door.ran" ||
    fail "the door did not run with TASK=10: $(cat "$work/door.ran" 2>/dev/null)"
[ "$(cd "$doors" && echo dorinfo*.def)" = dorinfoA.def ] ||
    fail "node 10's door file is not dorinfoA.def: $(cd "$doors" && echo dorinfo*.def)"
cmp -s "$work/expected.def" "$work/door.found" || fail "node 10's door did not find the twelve lines"

expect_logs_kept 2 "$work/door.ran" "$script" 2

# A caller file 4,000 bytes deep on the host, with bytes korvade writes as \xNN on the
# way: the cause line is cut to 1000 bytes, so that the board's log keeps it as one
# record and no byte of the path starts a record of its own.
bytes() { printf '%s' "$1" | wc -c; }
deep=$work/deep
while [ $(($(bytes "$deep") + 196 + $(bytes /board/CALLINFO.BBS))) -le 4000 ]; do
    deep=$deep/$(printf 'deep\311%0190d' 0)
done
deep=$deep/$(printf "%0$((4000 - $(bytes "$deep/") - $(bytes /board/CALLINFO.BBS)))d" 0)
mkdir -p "$deep/board"
[ "$(bytes "$deep/board/CALLINFO.BBS")" = 4000 ] || fail "the deep caller path is not 4000 bytes"
settings_file "$doors/NODE3.CFG" 'D:\BOARD\' '' 3
export KORVADE_DRIVE_D="$deep"
expect_failure_logged 3 "$work/door.ran" "$script" 3
unset KORVADE_DRIVE_D
[ "$(wc -l <"$work/logged")" = 2 ] || fail "the deep path's cause took more than one record"
cause=$(sed -n 1p "$work/logged")
case $cause in
    'korvade-node3: korvade: error 53 on D:\BOARD\CALLINFO.BBS: no entry in '*...) ;;
    *) fail "the deep path's cause is not the cut cause line: $cause" ;;
esac
[ "$(bytes "${cause#korvade-node3: }")" -le 1000 ] ||
    fail "the deep path's cause holds more than 1000 bytes: $(bytes "$cause")"
echo "$test_name: the door runs on its door file with its node; a failed conversion stops it," \
    "the board's log, syslog or a file, says why, and a cause line fits one record"
