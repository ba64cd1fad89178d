#!/bin/sh
# dosbox.sh NODE [socket HANDLE | port PORT]: run by the board when a caller on
# NODE opens a DOS door, which runs under DOSBox (Debian's dosbox) without a window.
# The caller's connection reaches the door on the COM port that door line 4 names:
#   socket HANDLE  a connected socket that the board hands over, such as
#                  Synchronet's %H, taken by DOSBox with -socket and inhsocket:1;
#   port PORT      a TCP port on 127.0.0.1 where the board waits for the door;
#   neither        only for a local call (COM0), at the board's own keyboard.
umask 027
node=${1:?usage: dosbox.sh NODE [socket HANDLE | port PORT]}

# The door's DOS command line, run in its directory; $node stands for the node.
door="TW2.EXE $node"
# DOSBox mounts korvade's drives: C: holds the board, D: the doors.
export KORVADE_DRIVE_C="${KORVADE_DRIVE_C:-$HOME/dos/c}"
export KORVADE_DRIVE_D="${KORVADE_DRIVE_D:-$HOME/dos/d}"
# The door's directory below D:, by its host names, each an 8.3 name: DOSBox shows
# those as they are, but a longer one, such as doorfiles, as DOORFI~1, while
# korvade knows it as DOORFILE.S. Settings line 5 names it D:\DOORS\TW2\.
doors=DOORS/TW2
# One settings file per node.
settings="C:\\WC\\NODE$node.CFG"
# The node's log: korvade's console of the last run, in code page 437 (read it
# with iconv -f CP437 -t UTF-8). The board's log keeps the history.
log=$HOME/logs/korvade-node$node.log
# What DOSBox itself says, about sound cards and the like.
chatter=$HOME/logs/dosbox-node$node.log
# 1 shows the door in a window on the sysop's display.
window=${DOSBOX_WINDOW:-0}

# The console to the node's log; the cause of a failure, on standard error, to
# the board's log.
errors=$(korvade "$settings" 2>&1 >"$log")
status=$?
[ -z "$errors" ] || printf '%s\n' "$errors" | logger -t "korvade-node$node"
if [ "$status" -ne 0 ]; then
    logger -t "korvade-node$node" "door not started: korvade ended with $status"
    exit "$status"
fi

# The door file's name as door kits make it: 10 is A, 35 is Z.
case $node in
    1[0-9] | 2[0-9] | 3[0-5])
        id=$(echo ABCDEFGHIJKLMNOPQRSTUVWXYZ | cut -c $((node - 9))) ;;
    *) id=$node ;;
esac
door_file=$KORVADE_DRIVE_D/$doors/dorinfo$id.def
if ! com=$(sed -n '4{s/\r$//;p;q;}' "$door_file"); then
    logger -t "korvade-node$node" "door not started: no $door_file (settings line 5?)"
    exit 1
fi
case $com in
    COM[1-4]) serial=serial${com#COM} ;;
    *) serial= ;;
esac
socket=
case ${2-} in
    socket) line="nullmodem inhsocket:1" socket="-socket ${3:?no socket handle}" ;;
    port) line="nullmodem server:127.0.0.1 port:${3:?no port} transparent:1" ;;
    *) line=disabled ;;
esac

config=$(mktemp) || exit 1
trap 'rm -f "$config"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
[ "$window" = 1 ] || export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
{
    printf '[sdl]\noutput=surface\n[mixer]\nnosound=true\n'
    [ -z "$serial" ] || printf '[serial]\n%s=%s\n' "$serial" "$line"
    printf '[autoexec]\n'
    printf 'mount c "%s"\nmount d "%s"\n' "$KORVADE_DRIVE_C" "$KORVADE_DRIVE_D"
    printf 'D:\nCD \\%s\n' "$(printf %s "$doors" | tr / '\\')"
    # CALL, so that a door started by a batch file comes back here and DOSBox ends.
    printf 'CALL %s\nexit\n' "$door"
} >"$config"
dosbox -conf "$config" -exit $socket >"$chatter" 2>&1 </dev/null
