#!/bin/sh
# examples/launch/dosbox.sh inside a real DOSBox, headless, with a stand-in door: a
# batch file that lists the door directory and copies the door file with TYPE into a
# file on a mounted drive. DOSBox exits 0 even when a command fails, so the test
# decides by what the stand-in wrote: the listing must name the door file by the
# name korvade gave it, and the copy must be the twelve lines, byte for byte.
# - A board whose directories have 8.3 names: korvade's DOS paths are DOSBox's, for
#   node 1 and for node 10, whose door file is DORINFOA.DEF.
# - A door directory with a long host name, doorfiles: korvade knows it as
#   DOORFILE.S, DOSBox as DOORFI~1, so a door told korvade's path finds nothing.
# - The caller's connection given as a port: DOSBox calls it on door line 4's COM1.
# - A door directory without the door file, or a node whose conversion fails: DOSBox
#   never starts, and the board's log says why.
# Usage: dosbox_test.sh KORVADE_BINARY SOURCE_DIR
# Exit status 77 (a skip) without dosbox; CI fails on that skip.
set -eu
test_name=dosbox_test
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
source=$2
dosbox=$(command -v dosbox) || {
    echo "$test_name: skipped: dosbox is not installed (scripts/test installs it)"
    exit 77
}
. "$source/tests/e2e/launch_support.sh"

export KORVADE_DRIVE_C="$work/c" KORVADE_DRIVE_D="$work/d"
mkdir -p "$work/c/WC" "$work/c/OUT" "$work/d/DOORS/TW2" "$work/d/doorfiles"
cp "$source/examples/board/CALLINFO.BBS" "$work/c/WC/"
size=$(wc -c <"$work/expected.def")
# DOSBox as the script starts it, leaving a sign that it did, and stopped if it waits
# at its prompt (a door that did not come back to the autoexec, which ends DOSBox).
cat >"$work/bin/dosbox" <<END
#!/bin/sh
: >"$work/dosbox.ran"
timeout 30 '$dosbox' "\$@"
status=\$?
[ "\$status" != 124 ] || : >"$work/dosbox.hung"
exit "\$status"
END
chmod +x "$work/bin/dosbox"

# copy_script FILE NAME=VALUE...: the launch script with the stand-in door, and each
# variable named set at the top to the value given instead.
copy_script() {
    file=$1
    shift
    cp "$source/examples/launch/dosbox.sh" "$file"
    for assignment in 'door="C:\\PROBE.BAT $node"' "$@"; do
        name=${assignment%%=*}
        lines=$(grep -c "^$name=" "$file") || true
        [ "$lines" = 1 ] || fail "dosbox.sh has $lines lines setting $name, not one"
        name=$name line=$assignment awk \
            'index($0, ENVIRON["name"] "=") == 1 { print ENVIRON["line"]; next } { print }' \
            "$file" >"$file.new"
        mv "$file.new" "$file"
    done
}

# probe LINE...: the stand-in door, with CR LF line ends as DOS writes them.
probe() {
    printf '%s\r\n' "$@" >"$work/c/PROBE.BAT"
    rm -f "$work/c/OUT/"*
}

# run_door SCRIPT NODE [CONNECTION]: the script for a node whose conversion works.
run_door() {
    rm -f "$work/dosbox.ran"
    launch "$@"
    [ -e "$work/dosbox.ran" ] || fail "node $2: DOSBox did not start: $(cat "$work/stderr")"
    [ ! -e "$work/dosbox.hung" ] || fail "node $2: DOSBox did not end after the door"
    if [ -s "$work/stdout" ] || [ -s "$work/stderr" ]; then
        fail "node $2: DOSBox's chatter reached the script's streams:" \
            "$(cat "$work/stdout" "$work/stderr")"
    fi
    grep -q 'DOSBox version' "$work/home/logs/dosbox-node$2.log" ||
        fail "node $2: DOSBox's chatter is not in its own file"
    [ ! -e "$work/logged" ] || fail "node $2: a good run wrote to the board's log: $(cat "$work/logged")"
}

# expect_listed NAME FILE: the DIR listing FILE shows NAME (8 and 3 characters apart).
expect_listed() {
    grep -Eq "^$1 " "$2" || fail "DOSBox's listing does not show $1: $(cat "$2")"
}

copy_script "$work/dosbox.sh"
settings_file "$work/c/WC/NODE1.CFG" 'C:\WC\' 'D:\DOORS\TW2\' 1
probe 'DIR > C:\OUT\LIST.TXT' 'TYPE D:\DOORS\TW2\DORINFO1.DEF > C:\OUT\COPY.TXT'
run_door "$work/dosbox.sh" 1
grep -q 'creating D:\\DOORS\\TW2\\DORINFO1.DEF' "$work/home/logs/korvade-node1.log" ||
    fail "node 1: korvade did not create D:\\DOORS\\TW2\\DORINFO1.DEF"
grep -q 'Directory of D:\\DOORS\\TW2' "$work/c/OUT/LIST.TXT" ||
    fail "node 1: the door did not run in D:\\DOORS\\TW2: $(cat "$work/c/OUT/LIST.TXT")"
expect_listed "DORINFO1 DEF +$size" "$work/c/OUT/LIST.TXT"
cmp -s "$work/expected.def" "$work/c/OUT/COPY.TXT" ||
    fail "node 1: the door's copy of D:\\DOORS\\TW2\\DORINFO1.DEF is not the twelve lines"

# Node 10 as door kits name it: DORINFOA.DEF, created as dorinfoA.def, which DOSBox
# lists as it is.
settings_file "$work/c/WC/NODE10.CFG" 'C:\WC\' 'D:\DOORS\TW2\' 10
probe 'DIR > C:\OUT\LIST.TXT' 'TYPE D:\DOORS\TW2\DORINFOA.DEF > C:\OUT\COPY.TXT'
run_door "$work/dosbox.sh" 10
grep -q 'creating D:\\DOORS\\TW2\\DORINFOA.DEF' "$work/home/logs/korvade-node10.log" ||
    fail "node 10: korvade did not create D:\\DOORS\\TW2\\DORINFOA.DEF"
expect_listed "DORINFOA DEF +$size" "$work/c/OUT/LIST.TXT"
cmp -s "$work/expected.def" "$work/c/OUT/COPY.TXT" ||
    fail "node 10: the door's copy of D:\\DOORS\\TW2\\DORINFOA.DEF is not the twelve lines"

# korvade makes an 8.3 name of its own of a long host name, and DOSBox another.
copy_script "$work/dosbox-long.sh" doors=doorfiles
settings_file "$work/c/WC/NODE3.CFG" 'C:\WC\' 'D:\DOORFILE.S\' 3
probe 'DIR D:\ > C:\OUT\LIST.TXT' 'TYPE D:\DOORFILE.S\DORINFO3.DEF > C:\OUT\COPY.TXT' \
    'TYPE D:\DOORFI~1\DORINFO3.DEF > C:\OUT\ALIAS.TXT'
run_door "$work/dosbox-long.sh" 3
grep -q 'creating D:\\DOORFILE.S\\DORINFO3.DEF' "$work/home/logs/korvade-node3.log" ||
    fail "node 3: korvade did not create D:\\DOORFILE.S\\DORINFO3.DEF"
cmp -s "$work/expected.def" "$work/d/doorfiles/dorinfo3.def" ||
    fail "node 3: korvade did not write the twelve lines into doorfiles"
expect_listed 'DOORFI~1 +<DIR>' "$work/c/OUT/LIST.TXT"
if grep -q '^DOORFILE' "$work/c/OUT/LIST.TXT"; then
    fail "node 3: DOSBox now shows doorfiles as korvade does; the README's warning is stale"
fi
if cmp -s "$work/expected.def" "$work/c/OUT/COPY.TXT"; then
    fail "node 3: DOSBox found D:\\DOORFILE.S\\DORINFO3.DEF; the README's warning is stale"
fi
cmp -s "$work/expected.def" "$work/c/OUT/ALIAS.TXT" ||
    fail "node 3: the door file is not the twelve lines under DOSBox's D:\\DOORFI~1"

# The caller's connection on the COM port of door line 4, COM1: here a TCP port on
# 127.0.0.1 that DOSBox calls. (A socket handed over needs a real socket: DOSBox
# crashes on any other descriptor.)
probe 'DIR > C:\OUT\LIST.TXT'
run_door "$work/dosbox.sh" 1 port 9
grep -q '^Serial1: Conn' "$work/home/logs/dosbox-node1.log" ||
    fail "DOSBox did not call the board's port on COM1: $(cat "$work/home/logs/dosbox-node1.log")"

# A door directory that settings line 5 does not name holds no door file: no DOSBox.
copy_script "$work/dosbox-elsewhere.sh" doors=DOORS/OTHER
rm -f "$work/dosbox.ran" "$work/logged"
launch "$work/dosbox-elsewhere.sh" 1
[ "$status" != 0 ] || fail "the script ended with 0 without a door file"
[ ! -e "$work/dosbox.ran" ] || fail "DOSBox started without a door file"
grep -q "^korvade-node1: door not started: no $work/d/DOORS/OTHER/dorinfo1.def" "$work/logged" ||
    fail "the board's log does not say where the door file was looked for: $(cat "$work/logged")"

rm -f "$work/dosbox.ran"
expect_failure_logged 2 "$work/dosbox.ran" "$work/dosbox.sh" 2
echo "$test_name: inside DOSBox the door finds korvade's door file by korvade's 8.3 names;" \
    "a long name is DOSBox's DOORFI~1, not korvade's DOORFILE.S; a failed conversion starts no DOSBox"
