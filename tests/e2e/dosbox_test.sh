#!/bin/sh
# examples/launch/dosbox.sh inside a real DOSBox, headless, on the README's layout
# (doors/tw2 in lower case, D:\DOORS\TW2\ to korvade and the door), with a caller:
# - a door built for the test (echo_door.asm) that talks to the caller on COM1: the
#   caller waits for its greeting, types every byte value but ESC, then ESC, and must
#   get exactly the greeting, each byte typed, and the door's last line, which names
#   how many bytes the door echoed; the script ends with the door's errorlevel, 7.
#   With the board's socket handed over (socket HANDLE, as descriptor 7 and as 0),
#   which the board then talks on, and through a port the board listens on (port
#   PORT); nothing of the script's own reaches the caller;
# - port PORT with nothing listening: no DOSBox, and the board's log says the
#   caller's connection was not there;
# - node 10, a caller at the board's keyboard (COM0), D: named through a link: a
#   stand-in door, a batch file, given $dropfile, finds DORINFOA.DEF by it, while the
#   DORINFO10.DEF that a door would make of the number is node 1's DORINFO1.DEF to
#   DOS; DOSBox lists a long host name, doorfiles, as DOORFI~1, as the README says;
# - a long-named directory on the door file's path (doorfiles, DOORFILE.S to korvade):
#   no DOSBox, and the board's log says which directory; as the door's own directory:
#   DOSBox starts, the door does not, and the script says so and fails; the same for
#   a door program that is not there;
# - a missing log directory is made; a node whose conversion fails starts no DOSBox.
# DOSBox exits 0 even when a command fails, so the test decides by what reached the
# caller and by what the doors wrote.
# Usage: dosbox_test.sh KORVADE_BINARY SOURCE_DIR COMDRAIN.COM
# Exit status 77 (a skip) without dosbox, socat, nasm or COMDRAIN.COM; CI fails on it.
set -eu
test_name=dosbox_test
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
source=$2
drain=${3-}
for tool in dosbox socat nasm; do
    command -v "$tool" >/dev/null || {
        echo "$test_name: skipped: $tool is not installed (scripts/test installs it)"
        exit 77
    }
done
[ -f "$drain" ] || {
    echo "$test_name: skipped: COMDRAIN.COM was not built (nasm was not installed when" \
        "the build was configured)"
    exit 77
}
dosbox=$(command -v dosbox)
. "$source/tests/e2e/launch_support.sh"
# The board's listener, while one runs.
board=
trap '[ -z "$board" ] || kill "$board" 2>/dev/null; rm -rf "$work"' EXIT

export KORVADE_DRIVE_C="$work/c" KORVADE_DRIVE_D="$work/d"
doors=$work/d/doors/tw2
mkdir -p "$work/c/WC" "$work/c/LOCAL" "$work/c/OUT" "$doors" "$work/d/doorfiles"
cp "$source/examples/board/CALLINFO.BBS" "$work/c/WC/"
# The same caller at the board's own keyboard: door line 4 is COM0.
sed '28s/^REMOTE/LOCAL/' "$source/examples/board/CALLINFO.BBS" >"$work/c/LOCAL/CALLINFO.BBS"
nasm -f bin -o "$doors/ECHODOOR.COM" "$source/tests/e2e/echo_door.asm" ||
    fail "nasm could not build the test's door"
# DOSBox as the script starts it, leaving a sign that it did, and stopped if it does
# not end after the door.
cat >"$work/bin/dosbox" <<END
#!/bin/sh
: >"$work/dosbox.ran"
timeout 60 '$dosbox' "\$@"
status=\$?
[ "\$status" != 124 ] || : >"$work/dosbox.hung"
exit "\$status"
END
chmod +x "$work/bin/dosbox"

# copy_script FILE NAME=VALUE...: the launch script with the test's COMDRAIN.COM, and
# each variable named set at the top to the value given instead.
copy_script() {
    file=$1
    shift
    cp "$source/examples/launch/dosbox.sh" "$file"
    for assignment in "drain='$drain'" "$@"; do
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

# expect_quiet NODE: the script's run left its streams, and the board's log, empty.
expect_quiet() {
    [ ! -e "$work/dosbox.hung" ] || fail "node $1: DOSBox did not end after the door"
    if [ -s "$work/stdout" ] || [ -s "$work/stderr" ]; then
        fail "node $1: the script wrote to its streams, the caller's line:" \
            "$(cat "$work/stdout" "$work/stderr")"
    fi
    [ ! -e "$work/logged" ] || fail "node $1: a good run wrote to the board's log: $(cat "$work/logged")"
}

# expect_logged NODE WORDS...: the board's log holds the words under the node's tag.
expect_logged() {
    node=$1
    shift
    grep -qF "korvade-node$node: $*" "$work/logged" 2>/dev/null ||
        fail "node $node: the board's log does not say \"$*\": $(cat "$work/logged" 2>/dev/null)"
}

# What the caller types: every byte value but ESC, which ends the door.
format=
byte=0
while [ "$byte" -le 255 ]; do
    [ "$byte" = 27 ] || format="$format\\$(printf %03o "$byte")"
    byte=$((byte + 1))
done
printf "$format" >"$work/keys"
# What the caller must get: the greeting, each key echoed, the last line.
{
    printf 'ECHO DOOR READY\r\n'
    cat "$work/keys"
    printf "\\r\\nECHOED 00255 BYTES; THIS IS THE DOOR'S LAST LINE, WHOLE\\r\\n"
} >"$work/expected.caller"
# The caller on its line (standard input and output): waits for the greeting, types,
# and takes what comes until the line closes.
cat >"$work/caller" <<END
#!/bin/sh
timeout 30 dd bs=1 count=17 of="$work/caller.got" 2>/dev/null
cat "$work/keys"
printf '\\033'
timeout 30 cat >>"$work/caller.got"
END
chmod +x "$work/caller"

# expect_call NODE HOW: the caller got exactly what the door sent it, and the script
# ended with the door's errorlevel.
expect_call() {
    [ -e "$work/dosbox.ran" ] || fail "node $1, $2: DOSBox did not start: $(cat "$work/logged" 2>/dev/null)"
    cmp -s "$work/expected.caller" "$work/caller.got" || {
        cmp "$work/expected.caller" "$work/caller.got" >&2 || true
        fail "node $1, $2: the caller did not get the greeting, every key typed and the" \
            "door's last line: $(od -c "$work/caller.got" | tail -n 4)"
    }
    [ "$status" = 7 ] || fail "node $1, $2: the script ended with $status, not the door's 7"
}

copy_script "$work/dosbox.sh" "door='ECHODOOR.COM \$node'"
settings_file "$work/c/WC/NODE1.CFG" 'C:\WC\' 'D:\DOORS\TW2\' 1

# The board hands its socket over, as descriptor 7 and as descriptor 0; the script's
# standard input, output and error are the caller's line too, as when a board starts
# a door on a caller's connection. After the door the board talks on: the socket must
# be open to it still.
cp "$work/expected.caller" "$work/expected.door"
printf 'BACK AT THE BOARD\r\n' >>"$work/expected.caller"
cat >"$work/board" <<END
#!/bin/sh
exec 7<&0
sh '$work/dosbox.sh' 1 socket "\$1"
echo "\$?" >'$work/status'
printf 'BACK AT THE BOARD\\r\\n'
END
chmod +x "$work/board"
for handle in 7 0; do
    rm -f "$work/dosbox.ran" "$work/logged" "$work/caller.got" "$work/status"
    (
        cd "$work" &&
            exec env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
                TMPDIR="$work/tmp" PATH="$work/bin:$PATH" socat SYSTEM:"$work/caller" \
                SYSTEM:"$work/board $handle",stderr
    ) >"$work/stdout" 2>"$work/stderr" </dev/null || fail "socat ended with $?: $(cat "$work/stderr")"
    status=$(cat "$work/status")
    [ -z "$(ls -A "$work/tmp")" ] || fail "dosbox.sh left files in its TMPDIR: $(ls -A "$work/tmp")"
    expect_call 1 "socket $handle"
    expect_quiet 1
done
mv "$work/expected.door" "$work/expected.caller"
grep -q 'creating D:\\DOORS\\TW2\\DORINFO1.DEF' "$work/home/logs/korvade-node1.log" ||
    fail "node 1: korvade did not create D:\\DOORS\\TW2\\DORINFO1.DEF"
cmp -s "$work/expected.def" "$doors/dorinfo1.def" || fail "node 1: the door file is not the twelve lines"

# listen FILE: a board's listener on a port of 127.0.0.1 that the system picks, which
# hands the call to the caller; its port in $port, its log in FILE.
listen() {
    socat -d -d TCP-LISTEN:0,bind=127.0.0.1 SYSTEM:"$work/caller" 2>"$1" &
    board=$!
    tries=0
    until port=$(sed -n 's/.* listening on .*:\([0-9]*\)$/\1/p' "$1") && [ -n "$port" ]; do
        [ "$tries" -lt 100 ] || fail "the board's listener did not listen: $(cat "$1")"
        sleep 0.1
        tries=$((tries + 1))
    done
}

# The board waits on a port of its own for the door.
rm -f "$work/dosbox.ran" "$work/caller.got"
rm -rf "$work/home/logs"
listen "$work/board.log"
launch "$work/dosbox.sh" 1 port "$port"
wait "$board" || fail "the board's listener ended with $?: $(cat "$work/board.log")"
board=
expect_call 1 "port $port"
expect_quiet 1
[ -s "$work/home/logs/korvade-node1.log" ] || fail "the script did not make its log directory"

# Nothing listens on the port: no door.
listen "$work/board.log"
kill "$board"
wait "$board" || true
board=
rm -f "$work/dosbox.ran"
launch "$work/dosbox.sh" 1 port "$port"
[ "$status" = 1 ] || fail "port $port without a listener: the script ended with $status, not 1"
[ ! -e "$work/dosbox.ran" ] || fail "port $port without a listener: DOSBox started"
expect_logged 1 "door not started: the caller's connection was not there: nothing answers on 127.0.0.1:$port"

# Node 10, local: the door file's DOS path on the door's command line. D: is named
# through a link, which korvade resolves.
copy_script "$work/dosbox-probe.sh" "door='C:\\PROBE.BAT \$dropfile'"
settings_file "$work/c/WC/NODE10.CFG" 'C:\LOCAL\' 'D:\DOORS\TW2\' 10
probe 'ECHO %1> C:\OUT\ARG.TXT' 'TYPE %1 > C:\OUT\COPY.TXT' \
    'TYPE D:\DOORS\TW2\DORINFO10.DEF > C:\OUT\CUT.TXT' 'DIR D:\ > C:\OUT\ROOT.TXT'
rm -f "$work/dosbox.ran" "$work/logged"
ln -s d "$work/d-link"
export KORVADE_DRIVE_D="$work/d-link"
launch "$work/dosbox-probe.sh" 10
export KORVADE_DRIVE_D="$work/d"
[ "$status" = 0 ] || fail "node 10 ended with $status: $(cat "$work/logged" 2>/dev/null)"
expect_quiet 10
[ "$(tr -d '\r\n' <"$work/c/OUT/ARG.TXT")" = 'D:\DOORS\TW2\DORINFOA.DEF' ] ||
    fail "node 10: \$dropfile is not D:\\DOORS\\TW2\\DORINFOA.DEF: $(cat "$work/c/OUT/ARG.TXT")"
[ "$(sed -n '4p' "$doors/dorinfoA.def")" = "$(printf 'COM0\r')" ] ||
    fail "node 10: the local caller's door file does not name COM0"
cmp -s "$doors/dorinfoA.def" "$work/c/OUT/COPY.TXT" ||
    fail "node 10: the door did not read dorinfoA.def by \$dropfile"
cmp -s "$doors/dorinfo1.def" "$work/c/OUT/CUT.TXT" ||
    fail "node 10: DORINFO10.DEF is no longer node 1's DORINFO1.DEF to DOS; the README is stale"
grep -Eq '^DOORFI~1 +<DIR>' "$work/c/OUT/ROOT.TXT" ||
    fail "DOSBox does not list doorfiles as DOORFI~1; the README is stale: $(cat "$work/c/OUT/ROOT.TXT")"

# A long-named directory on the door file's path: korvade writes, DOSBox never starts.
settings_file "$work/c/WC/NODE3.CFG" 'C:\LOCAL\' 'D:\DOORFILES\' 3
rm -f "$work/dosbox.ran" "$work/logged"
launch "$work/dosbox-probe.sh" 3
[ "$status" = 1 ] || fail "node 3: the script ended with $status, not 1"
[ -e "$work/d/doorfiles/dorinfo3.def" ] || fail "node 3: korvade did not write into doorfiles"
[ ! -e "$work/dosbox.ran" ] || fail "node 3: DOSBox started on a door path it cannot reach"
expect_logged 3 "door not started: DOSBox cannot reach D:\\DOORFILE.S\\DORINFO3.DEF:" \
    "$work/d/doorfiles is no 8.3 name, and DOSBox gives it another, one like DOORFI~1"

# A long-named directory for the door to run in, and a door program that is not there:
# DOSBox starts, the door does not.
settings_file "$work/c/WC/NODE4.CFG" 'C:\LOCAL\' 'D:\DOORS\TW2\' 4
copy_script "$work/dosbox-directory.sh" "door='C:\\PROBE.BAT'" "directory='D:\\DOORFILE.S'"
copy_script "$work/dosbox-missing.sh" "door='TW2.EXE \$node'"
for case in "directory:door did not run: DOSBox found no directory D:\\DOORFILE.S" \
    "missing:door did not run: DOSBox found no TW2.EXE in D:\\DOORS\\TW2"; do
    probe 'ECHO ran> C:\OUT\RAN.TXT'
    rm -f "$work/dosbox.ran" "$work/logged"
    launch "$work/dosbox-${case%%:*}.sh" 4
    [ "$status" = 1 ] || fail "${case%%:*}: the script ended with $status, not 1"
    [ -e "$work/dosbox.ran" ] || fail "${case%%:*}: DOSBox did not start"
    [ ! -e "$work/c/OUT/RAN.TXT" ] || fail "${case%%:*}: the door ran"
    expect_logged 4 "${case#*:}"
done

rm -f "$work/dosbox.ran"
expect_logs_kept 2 "$work/dosbox.ran" "$work/dosbox.sh" 2
echo "$test_name: inside DOSBox the door finds korvade's door file, the caller's keys reach" \
    "it and its last line reaches the caller, socket or port; no door starts without its" \
    "caller or where DOSBox cannot reach the door file, and a door that did not run fails"
