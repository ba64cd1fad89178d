#!/bin/sh
# dosemu2.sh NODE: run by the board when a caller on NODE opens a DOS door, which
# runs under dosemu2 on the caller's own terminal. Debian 12 does not package
# dosemu2; its project has packages for Ubuntu (a PPA) and Fedora (a COPR). Ends
# with dosemu's status; when no door ran, with korvade's status where korvade failed,
# 2 for a wrong argument and 1 otherwise. Its standard output and error are the
# caller's line: every word of its own goes to the board's log.
umask 027
node=${1-}

# The door's DOS command line; $node stands for the node.
door="D:\\DOORS\\TW2\\TW2.EXE $node"
# dosemu2's drives are korvade's: C: is its own ~/.dosemu/drive_c, which holds the
# board; D:, the doors, is mounted with -d as the next free drive (make sure
# inside dosemu2 that this is D:).
export KORVADE_DRIVE_C="$HOME/.dosemu/drive_c"
export KORVADE_DRIVE_D="${KORVADE_DRIVE_D:-$HOME/dos/d}"
# One settings file per node.
settings="C:\\WC\\NODE$node.CFG"
# The logs. The node's log holds korvade's console of the last run, in code page
# 437 (read it with iconv -f CP437 -t UTF-8). The board's log is syslog, or
# doors.log where none takes a line.
logs=$HOME/logs
log=$logs/korvade-node$node.log
board_log=$logs/doors.log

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
case $node in
    '' | *[!0-9]*)
        node=
        say "door not started: usage: dosemu2.sh NODE"
        exit 2
        ;;
esac
if ! problem=$(touch "$log" 2>&1); then
    say "korvade's console goes nowhere: $problem"
    log=/dev/null
fi
if ! command -v dosemu >/dev/null 2>&1; then
    say "door not started: dosemu is not installed"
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

# -dumb runs the door on this terminal, the caller's, without a window.
exec dosemu -dumb -d "$KORVADE_DRIVE_D" -E "$door"
