# Sourced by the tests of the door launch scripts in examples/launch/. Before sourcing,
# the test sets test_name, binary (the built korvade) and source (the source tree), and
# may set scratch_parent, the directory to make $work in (TMPDIR, or /tmp, by default).
# Gives a scratch directory $work (under an 8.3 name, since korvade reaches it by DOS
# paths) with HOME, a log directory and a TMPDIR of their own, and on PATH:
#   korvade  the built binary, recording what it wrote on standard error and its exit
#            status in $work/korvade.errors and $work/korvade.status;
#   logger   a stand-in that appends each line it is given to $work/logged, after its
#            tag and ": "; a line of standard input longer than 1024 bytes becomes
#            several records, as logger(1) cuts it. While $work/no-syslog exists, it
#            is a logger on a machine without a syslog socket: it drops the lines and
#            ends with 0, unless --socket-errors=on makes it fail as the real one does.

# The scripts see the drive variables that the test exports and no other korvade
# variable, whatever the developer's shell holds.
for name in $(env | sed -n 's/^\(KORVADE_[A-Za-z0-9_]*\)=.*/\1/p'); do
    unset "$name"
done

fail() {
    echo "$test_name: $*" >&2
    exit 1
}

work=$(mktemp -d "${scratch_parent:-${TMPDIR:-/tmp}}/klXXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/home/logs" "$work/tmp"
cat >"$work/bin/korvade" <<EOF
#!/bin/sh
'$binary' "\$@" 2>"$work/korvade.errors"
status=\$?
echo "\$status" >"$work/korvade.status"
cat "$work/korvade.errors" >&2
exit "\$status"
EOF
cat >"$work/bin/logger" <<EOF
#!/bin/sh
tag= socket_errors=
while [ \$# -gt 0 ]; do
    case \$1 in
        -t) tag=\$2; shift 2 ;;
        --socket-errors=*) socket_errors=\${1#*=}; shift ;;
        *) break ;;
    esac
done
if [ -e "$work/no-syslog" ]; then
    [ \$# -gt 0 ] || cat >/dev/null
    [ "\$socket_errors" = on ] || exit 0
    echo "logger: socket /dev/log: No such file or directory" >&2
    exit 1
fi
if [ \$# -gt 0 ]; then
    printf '%s: %s\n' "\$tag" "\$*"
else
    LC_ALL=C awk -v tag="\$tag" '{
        rest = \$0
        do {
            print tag ": " substr(rest, 1, 1024)
            rest = substr(rest, 1025)
        } while (rest != "")
    }'
fi >>"$work/logged"
EOF
chmod +x "$work/bin/korvade" "$work/bin/logger"

# The door file that the example board gives with the settings of $work's boards,
# twelve CR LF lines.
printf '%s\r\n' 'Cedar Hollow BBS' Tobias Wendt COM1 '38400 BAUD,N,8,1' 0 MARGOT FENWICK \
    'TRAVERSE CITY, MI' 1 50 45 >"$work/expected.def"

# settings_file FILE CALLER_DIRECTORY DOOR_DIRECTORY NODE: a settings file of the board.
settings_file() {
    mkdir -p "$(dirname "$1")"
    printf '%s\r\n' 'Cedar Hollow BBS' Tobias Wendt "$2" "$3" "$4" >"$1"
}

# launch SCRIPT ARGUMENT...: runs a launch script as the board would, with HOME,
# TMPDIR and PATH of the scratch directory; its streams to $work/stdout and
# $work/stderr, its exit status to $status. Its TMPDIR must be empty afterwards.
launch() {
    rm -f "$work/korvade.status" "$work/korvade.errors"
    status=0
    (
        cd "$work" &&
            exec env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
                TMPDIR="$work/tmp" PATH="$work/bin:$PATH" sh "$@"
    ) >"$work/stdout" 2>"$work/stderr" </dev/null || status=$?
    [ -z "$(ls -A "$work/tmp")" ] || fail "$1 left files in its TMPDIR: $(ls -A "$work/tmp")"
}

# expect_silent WHAT: the run wrote nothing to its standard output and error, which
# are the caller's line.
expect_silent() {
    if [ -s "$work/stdout" ] || [ -s "$work/stderr" ]; then
        fail "$1: the script wrote to the caller's line: $(cat "$work/stdout" "$work/stderr")"
    fi
}

# expect_failure_logged NODE DOOR_MARKER SCRIPT ARGUMENT...: the script, run for a
# node whose conversion fails, ends with korvade's own exit status, leaves
# DOOR_MARKER (the sign of a started door) absent, and hands what korvade wrote on
# standard error, its cause line among it, to the board's log under the node's tag,
# followed by its own line.
expect_failure_logged() {
    node=$1 marker=$2
    shift 2
    rm -f "$work/logged" "$marker"
    launch "$@"
    [ -e "$work/korvade.status" ] || fail "node $node: korvade did not run: $(cat "$work/stderr")"
    korvade_status=$(cat "$work/korvade.status")
    [ "$korvade_status" != 0 ] || fail "node $node: the failing board's conversion succeeded"
    [ "$status" = "$korvade_status" ] ||
        fail "node $node: the script ended with $status, korvade with $korvade_status"
    [ ! -e "$marker" ] || fail "node $node: the door was started after a failed conversion"
    expect_silent "node $node"
    {
        sed "s/^/korvade-node$node: /" "$work/korvade.errors"
        echo "korvade-node$node: door not started: korvade ended with $korvade_status"
    } >"$work/expected.logged"
    cmp -s "$work/expected.logged" "$work/logged" ||
        fail "node $node: the board's log got $(cat "$work/logged" 2>/dev/null)," \
            "not $(cat "$work/expected.logged")"
    grep -q "^korvade-node$node: korvade: error $korvade_status on " "$work/logged" ||
        fail "node $node: korvade's cause line did not reach the board's log: $(cat "$work/logged")"
}

# expect_logs_kept NODE DOOR_MARKER SCRIPT ARGUMENT...: for a node whose conversion
# fails, as expect_failure_logged, and: without its log directory, the script makes it
# for korvade's console; on a machine without a syslog socket, the board's log lines
# land in $work/home/logs/doors.log, each after the date and time; without a node, the
# script starts nothing and logs why. The caller's line gets nothing of it.
expect_logs_kept() {
    node=$1 marker=$2
    shift 2
    rm -rf "$work/home/logs"
    expect_failure_logged "$node" "$marker" "$@"
    [ -s "$work/home/logs/korvade-node$node.log" ] ||
        fail "node $node: the script did not make its log directory for korvade's console"

    : >"$work/no-syslog"
    rm -f "$work/logged" "$work/home/logs/doors.log"
    launch "$@"
    rm -f "$work/no-syslog"
    expect_silent "node $node without syslog"
    [ ! -e "$work/logged" ] || fail "node $node: the stand-in logger took lines without syslog"
    stamp='[0-9]\{4\}-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'
    sed -n "s/^$stamp //p" "$work/home/logs/doors.log" >"$work/fallback" 2>/dev/null || true
    cmp -s "$work/expected.logged" "$work/fallback" &&
        [ "$(wc -l <"$work/home/logs/doors.log")" = "$(wc -l <"$work/fallback")" ] ||
        fail "node $node: without syslog, doors.log got" \
            "$(cat "$work/home/logs/doors.log" 2>/dev/null), not the dated lines of" \
            "$(cat "$work/expected.logged")"

    rm -f "$work/logged" "$marker"
    launch "$1"
    [ "$status" = 2 ] || fail "$1 without a node ended with $status, not 2"
    [ ! -e "$marker" ] || fail "$1 without a node started the door"
    expect_silent "$1 without a node"
    grep -q "^korvade-node: door not started: usage: " "$work/logged" 2>/dev/null ||
        fail "$1 without a node did not log its usage: $(cat "$work/logged" 2>/dev/null)"
}
