#!/bin/sh
# dosbox.sh NODE [socket HANDLE | port PORT]: run by the board when a caller on
# NODE opens a DOS door, which runs under DOSBox (Debian's dosbox) without a window.
# The caller's connection reaches the door on the COM port that door line 4 names.
# DOSBox reads no socket that it is handed, so socat (Debian's socat) carries the
# connection to a port of 127.0.0.1, which DOSBox's null-modem port connects to:
#   socket HANDLE  a connected socket that the board hands over, such as
#                  Synchronet's %H;
#   port PORT      a TCP port on 127.0.0.1 where the board waits for the door;
#   neither        only for a local call (COM0), at the board's own keyboard.
# Ends with the door's errorlevel (1 when the caller never reached the door); when no
# door ran, with korvade's status where korvade failed, 2 for a wrong argument and 1
# otherwise. Its standard output and error are the caller's line: every word of its
# own goes to the board's log.
umask 027
node=${1-} handle=${3-}

# The door's DOS command line, in single quotes: when the door starts, $node is the
# node and $dropfile the DOS path of the door file (D:\DOORS\TW2\DORINFO1.DEF). A
# door that makes DORINFO<node>.DEF itself needs $dropfile from node 10 on: DOS cuts
# DORINFO10.DEF to DORINFO1.DEF, node 1's file.
door='TW2.EXE $node'
# The door's directory, where its command runs, as a full DOS path (D:\DOORS\TW2);
# empty: the door file's, which settings line 5 names. The command's program must
# be there, or named by its DOS path.
directory=
# DOSBox mounts korvade's drives: C: holds the board, D: the doors. Every directory
# on the door file's path needs an 8.3 name (doors, tw2): DOSBox shows a longer one,
# such as doorfiles, as DOORFI~1, while korvade knows it as DOORFILE.S.
export KORVADE_DRIVE_C="${KORVADE_DRIVE_C:-$HOME/dos/c}"
export KORVADE_DRIVE_D="${KORVADE_DRIVE_D:-$HOME/dos/d}"
# One settings file per node.
settings="C:\\WC\\NODE$node.CFG"
# The DOS program that waits after the door until the COM port has sent its last
# byte, which DOSBox would drop when it ends; installed with korvade (from
# comdrain.asm; in /usr/local/share/korvade/ after cmake --install).
drain=/usr/share/korvade/COMDRAIN.COM
# The logs. The node's log holds korvade's console of the last run, in code page
# 437 (read it with iconv -f CP437 -t UTF-8); what DOSBox and socat say goes to a
# file of its own. The board's log is syslog, or doors.log where none takes a line.
logs=$HOME/logs
log=$logs/korvade-node$node.log
chatter=$logs/dosbox-node$node.log
board_log=$logs/doors.log
# 1 shows the door in a window on the sysop's display.
window=${DOSBOX_WINDOW:-0}

# say WORDS...: to the board's log under the node's tag, one line for each line of
# the words.
say() {
    printf '%s\n' "$*" |
        logger --socket-errors=on -t "korvade-node$node" 2>/dev/null ||
        printf '%s\n' "$*" | awk -v tag="$(date '+%F %T') korvade-node$node: " \
            '{ print tag $0 }' >>"$board_log" 2>/dev/null
}
if ! problem=$(mkdir -p "$logs" 2>&1); then
    say "no log directory: $problem"
fi
usage="usage: dosbox.sh NODE [socket HANDLE | port PORT]"
case $node in
    '' | *[!0-9]*)
        node=
        say "door not started: $usage"
        exit 2
        ;;
esac
case ${2-} in
    '') [ -z "$handle" ] ;;
    socket | port) case $handle in '' | *[!0-9]*) false ;; esac ;;
    *) false ;;
esac || {
    say "door not started: $usage"
    exit 2
}
if ! problem=$(touch "$log" "$chatter" 2>&1); then
    say "korvade's console and DOSBox's chatter go nowhere: $problem"
    log=/dev/null chatter=/dev/null
fi
for tool in dosbox socat; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        say "door not started: $tool is not installed (apt-get install $tool)"
        exit 1
    fi
done
if [ ! -f "$drain" ]; then
    say "door not started: no $drain, which waits for the door's last bytes"
    exit 1
fi

# The console to the node's log; the cause of a failure, on standard error, to
# the board's log.
errors=$(korvade "$settings" 2>&1 >"$log")
status=$?
[ -z "$errors" ] || say "$errors"
if [ "$status" -ne 0 ]; then
    say "door not started: korvade ended with $status"
    exit "$status"
fi

scratch=$(mktemp -d 2>/dev/null) || {
    say "door not started: no scratch directory in ${TMPDIR:-/tmp}"
    exit 1
}
bridge=
trap '[ -z "$bridge" ] || kill "$bridge" 2>/dev/null; rm -rf "$scratch"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# The door file as korvade found it: its DOS path, its host path below the root of
# its drive, which DOSBox mounts, and door line 4.
if ! found=$(korvade --check "$settings" 2>"$scratch/check"); then
    [ ! -s "$scratch/check" ] || say "$(cat "$scratch/check")"
    say "door not started: korvade --check failed after the run"
    exit 1
fi
dropfile=$(printf '%s\n' "$found" | sed -n '/^door file: /,$s/^  DOS path: //p')
host=$(printf '%s\n' "$found" | sed -n '/^door file: /,$s/^  host path: //p')
com=$(printf '%s\n' "$found" | sed -n 's/^door line  4: //p')
letter=
case $dropfile in
    [A-X]:\\?*) letter=${dropfile%%:*} ;;
esac
eval "mounted=\${KORVADE_DRIVE_$letter-}"
root=$(printf '%s\n' "$found" | sed -n "s/^drive $letter: //p")
below=${host#"${root%/}"/}
if [ -z "$mounted" ] || [ -z "$root" ] || [ -z "$host" ] || [ "$below" = "$host" ]
then
    say "door not started: the door file ${dropfile:-$host} is on no drive" \
        "that DOSBox mounts"
    exit 1
fi
# DOSBox finds a host name by its own 8.3 name alone.
dos=${dropfile#?:\\} reached=${root%/}
while [ -n "$dos" ]; do
    name=${below%%/*}
    shown=$(printf %s "$name" | tr a-z A-Z)
    if [ "$shown" != "$(printf %s "${dos%%\\*}" | tr a-z A-Z)" ]; then
        alias=$(printf %.6s "$shown")~1
        say "door not started: DOSBox cannot reach $dropfile: $reached/$name is" \
            "no 8.3 name, and DOSBox gives it another, one like $alias: rename it"
        exit 1
    fi
    case $dos in
        *\\*) dos=${dos#*\\} below=${below#*/} ;;
        *) dos= ;;
    esac
    reached=$reached/$name
done

# The bridge: socat, from the caller's connection to a port of 127.0.0.1 that the
# system picks, for DOSBox to connect to.
case $com in
    COM[1-4]) serial=${com#COM} ;;
    *) serial= ;;
esac
if [ -n "$serial" ]; then
    case ${2-} in
        socket)
            if [ ! -S "/proc/$$/fd/$handle" ]; then
                say "door not started: the caller's connection was not there:" \
                    "descriptor $handle is no socket"
                exit 1
            fi
            absent="socat cannot use descriptor $handle"
            # An asynchronous command's standard input is /dev/null, and socat's
            # standard error is its log: such a socket reaches it as descriptor 9.
            # The board talks on over the socket after the door: socat leaves it
            # open (shut-none).
            case $handle in
                0) exec 9<&0 && handle=9 ;;
                2) exec 9>&2 && handle=9 ;;
            esac
            caller="FD:$handle,shut-none"
            ;;
        port)
            caller="TCP:127.0.0.1:$handle"
            absent="nothing answers on 127.0.0.1:$handle"
            ;;
        *)
            say "door not started: door line 4 is $com, a caller on a line, but" \
                "the board gave no connection: $usage"
            exit 1
            ;;
    esac
    socat -d -d -t 0.2 "$caller" TCP-LISTEN:0,bind=127.0.0.1 2>"$scratch/bridge" &
    bridge=$!
    tries=0
    listening='s/.* listening on .*:\([0-9]*\)$/\1/p'
    until port=$(sed -n "$listening" "$scratch/bridge") && [ -n "$port" ]; do
        if ! kill -0 "$bridge" 2>/dev/null || [ "$tries" -ge 100 ]; then
            say "door not started: the caller's connection was not there: $absent" \
                "(socat: $(sed -n 's/^.* E //p' "$scratch/bridge" | head -n 1))"
            exit 1
        fi
        sleep 0.1
        tries=$((tries + 1))
    done
fi

# The DOS side, on Y:, the script's own drive: the door in its directory, when
# DOSBox finds both; then the mark that it ran, its errorlevel; then the wait for
# the COM port's last byte.
eval "command=\"$door\""
program=${command%% *}
case $directory in
    '') run_in=${dropfile%\\*} ;;
    \\*) run_in=${dropfile%%:*}:$directory ;;
    *) run_in=$directory ;;
esac
run_in=${run_in%\\}
path=${run_in#?:}
case ${program##*\\} in
    *.*) candidates=$program missing=$program ;;
    *)
        candidates="$program.COM $program.EXE $program.BAT"
        missing="$program.COM, .EXE or .BAT"
        ;;
esac
case $program in
    *[\\:]*) ;;
    *) missing="$missing in $run_in" ;;
esac
{
    printf '%s\n' '@ECHO OFF' "${run_in%%:*}:" "CD ${path:-\\}"
    printf '%s\n' "IF NOT EXIST $run_in\\NUL GOTO NODIR"
    for candidate in $candidates; do
        printf '%s\n' "IF EXIST $candidate GOTO RUN"
    done
    printf '%s\n' 'GOTO NOPROG' ':RUN' "CALL $command" 'SET LEVEL=0'
    level=1
    while [ "$level" -le 255 ]; do
        printf 'IF ERRORLEVEL %d SET LEVEL=%d\n' "$level" "$level"
        level=$((level + 1))
    done
    printf '%s\n' 'ECHO %LEVEL%>Y:\RAN.TXT' "Y:\\COMDRAIN.COM $serial" 'GOTO END'
    printf '%s\n' ':NODIR' 'ECHO directory>Y:\NOTRUN.TXT' 'GOTO END'
    printf '%s\n' ':NOPROG' 'ECHO program>Y:\NOTRUN.TXT' ':END'
} | sed 's/$/\r/' >"$scratch/DOOR.BAT"
if ! problem=$(cp "$drain" "$scratch/COMDRAIN.COM" 2>&1); then
    say "door not started: $problem"
    exit 1
fi
[ "$window" = 1 ] || export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
{
    printf '[sdl]\noutput=surface\n[mixer]\nnosound=true\n'
    [ -z "$serial" ] || printf '[serial]\nserial%s=%s\n' "$serial" \
        "nullmodem server:127.0.0.1 port:$port transparent:1"
    printf '[autoexec]\n'
    # Every drive that korvade has, and Y:.
    for letter in A B C D E F G H I J K L M N O P Q R S T U V W X; do
        eval "root=\${KORVADE_DRIVE_$letter-}"
        [ -z "$root" ] || printf 'mount %s "%s"\n' "$letter" "$root"
    done
    printf 'mount y "%s"\nCALL Y:\\DOOR.BAT\nexit\n' "$scratch"
} >"$scratch/dosbox.conf"
dosbox -conf "$scratch/dosbox.conf" -exit >"$chatter" 2>&1 </dev/null

status=0
if [ -n "$bridge" ]; then
    # The bridge ends by itself once it has passed on what DOSBox sent last.
    tries=0
    while kill -0 "$bridge" 2>/dev/null && [ "$tries" -lt 20 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    kill "$bridge" 2>/dev/null
    wait "$bridge"
    bridge=
    cat "$scratch/bridge" >>"$chatter"
    if ! grep -q ' accepting connection ' "$scratch/bridge"; then
        say "DOSBox did not connect to the caller's connection: the door ran" \
            "without the caller (see $chatter)"
        status=1
    fi
fi
if [ -f "$scratch/RAN.TXT" ]; then
    level=$(tr -cd 0-9 <"$scratch/RAN.TXT")
    [ "$status" != 0 ] || status=${level:-1}
    exit "$status"
fi
case $(cat "$scratch/NOTRUN.TXT" 2>/dev/null) in
    directory*) why="DOSBox found no directory $run_in" ;;
    program*) why="DOSBox found no $missing" ;;
    *) why="DOSBox ended before the door's command came back (see $chatter)" ;;
esac
say "door did not run: $why"
exit 1
