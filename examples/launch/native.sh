#!/bin/sh
# native.sh NODE: run by a Linux board that writes CALLINFO.BBS, when a caller on
# NODE opens a native door built on OpenDoors.
umask 027
node=${1:?usage: native.sh NODE}

# The door's command line, run in its directory; $node stands for the node.
door="./trivia $node"
# The door's directory. It holds a settings file per node (NODE1.CFG for node 1),
# whose line 4 is the directory where the board writes this node's CALLINFO.BBS,
# line 5 is empty, so that the door file lands here, where the door looks for it,
# and line 6 is the node.
doors=$HOME/doors/trivia
# The node's log: korvade's console of the last run, in code page 437 (read it
# with iconv -f CP437 -t UTF-8). The board's log keeps the history.
log=$HOME/logs/korvade-node$node.log

cd "$doors" || exit 1
# The console to the node's log; the cause of a failure, on standard error, to
# the board's log.
errors=$(korvade "NODE$node.CFG" 2>&1 >"$log")
status=$?
[ -z "$errors" ] || printf '%s\n' "$errors" | logger -t "korvade-node$node"
if [ "$status" -ne 0 ]; then
    logger -t "korvade-node$node" "door not started: korvade ended with $status"
    exit "$status"
fi

# OpenDoors takes the node from TASK: the number, 10 and not A.
export TASK="$node"
exec $door
