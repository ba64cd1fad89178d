#!/bin/sh
# dosemu2.sh NODE: run by the board when a caller on NODE opens a DOS door, which
# runs under dosemu2 on the caller's own terminal. Debian 12 does not package
# dosemu2; its project has packages for Ubuntu (a PPA) and Fedora (a COPR).
umask 027
node=${1:?usage: dosemu2.sh NODE}

# The door's DOS command line; $node stands for the node.
door="D:\\DOORS\\TW2\\TW2.EXE $node"
# dosemu2's drives are korvade's: C: is its own ~/.dosemu/drive_c, which holds the
# board; D:, the doors, is mounted with -d as the next free drive (make sure
# inside dosemu2 that this is D:).
export KORVADE_DRIVE_C="$HOME/.dosemu/drive_c"
export KORVADE_DRIVE_D="${KORVADE_DRIVE_D:-$HOME/dos/d}"
# One settings file per node.
settings="C:\\WC\\NODE$node.CFG"
# The node's log: korvade's console of the last run, in code page 437 (read it
# with iconv -f CP437 -t UTF-8). The board's log keeps the history.
log=$HOME/logs/korvade-node$node.log

# The console to the node's log; the cause of a failure, on standard error, to
# the board's log.
errors=$(korvade "$settings" 2>&1 >"$log")
status=$?
[ -z "$errors" ] || printf '%s\n' "$errors" | logger -t "korvade-node$node"
if [ "$status" -ne 0 ]; then
    logger -t "korvade-node$node" "door not started: korvade ended with $status"
    exit "$status"
fi

# -dumb runs the door on this terminal, the caller's, without a window.
exec dosemu -dumb -d "$KORVADE_DRIVE_D" -E "$door"
