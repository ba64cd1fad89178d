#!/bin/sh
# native.sh NODE: run by a Linux board that writes CALLINFO.BBS, when a caller on
# NODE opens a native door built on OpenDoors. Ends with the door's status; when no
# door ran, with korvade's status where korvade failed, 2 for a wrong argument, 127
# for a missing door program and 1 otherwise. Its standard output and error are the
# caller's line: every word of its own goes to the board's log.
umask 027
node=${1-}

# The door's command line, run in its directory; $node stands for the node.
door="./trivia $node"
# The door's directory. It holds a settings file per node (NODE1.CFG for node 1),
# whose line 4 is the directory where the board writes this node's CALLINFO.BBS,
# line 5 is empty, so that the door file lands here, where the door looks for it,
# and line 6 is the node.
doors=$HOME/doors/trivia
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
        say "door not started: usage: native.sh NODE"
        exit 2
        ;;
esac
if ! problem=$(touch "$log" 2>&1); then
    say "korvade's console goes nowhere: $problem"
    log=/dev/null
fi
if ! cd "$doors" 2>/dev/null; then
    say "door not started: no directory $doors to run the door in"
    exit 1
fi

# The console to the node's log; the cause of a failure, on standard error, to
# the board's log.
errors=$(korvade "NODE$node.CFG" 2>&1 >"$log")
status=$?
[ -z "$errors" ] || say "$errors"
if [ "$status" -ne 0 ]; then
    say "door not started: korvade ended with $status"
    exit "$status"
fi

program=${door%% *}
case $program in
    */*) [ -f "$program" ] && [ -x "$program" ] ;;
    *) command -v "$program" >/dev/null 2>&1 ;;
esac || {
    say "door not started: no program $program to run in $doors"
    exit 127
}
# OpenDoors takes the node from TASK: the number, 10 and not A.
export TASK="$node"
exec $door
