#!/bin/sh
# scripts/need-packages on a package apt has never heard of, against package lists of
# its own (empty, as on a fresh machine, and no source to fetch from), so that the
# system is not changed: the lists are brought up to date first, the package is named
# once, the install fails before anything is installed, and apt's own output is shown.
# Run as a user other than root (from a copy that user can read, wherever the tree
# lies), it says to run it as root and names no sudo.
# Usage: need_packages_test.sh SOURCE_DIR
# Exit status 77 (a skip) where it cannot run, with the reason.
set -eu
source=$1
skip() {
    echo "need_packages_test: skipped: $*"
    exit 77
}
fail() {
    echo "need_packages_test: $*" >&2
    exit 1
}
[ "$(id -u)" = 0 ] || skip "installing is tried only as root, and this is uid $(id -u)"
command -v apt-get >/dev/null 2>&1 || skip "apt-get is not installed"
work=$(mktemp -d "${TMPDIR:-/tmp}/knXXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/parts"
: >"$work/sources.list"
cat >"$work/apt.conf" <<EOF
Dir::Etc::SourceList "$work/sources.list";
Dir::Etc::SourceParts "$work/parts";
Dir::State::Lists "$work/lists";
Dir::Cache "$work/cache";
EOF
dpkg-query -W -f '${Package} ${Status}\n' >"$work/before"
status=0
APT_CONFIG=$work/apt.conf "$source/scripts/need-packages" \
    korvade-no-command:korvade-no-such-package /korvade/no/file.h:korvade-no-such-package \
    sh:dash >"$work/output" 2>&1 || status=$?
dpkg-query -W -f '${Package} ${Status}\n' >"$work/after"
output=$(cat "$work/output")
[ "$status" != 0 ] || fail "an unknown package was reported installed: $output"
cmp -s "$work/before" "$work/after" || fail "the installed packages changed"
printf '%s\n' "$output" | grep -qx "updating apt's package lists, which do not name: korvade-no-such-package" ||
    fail "the package lists were not updated first: $output"
printf '%s\n' "$output" | grep -qx 'installing: korvade-no-such-package' ||
    fail "the package was not named once: $output"
printf '%s\n' "$output" | grep -q 'Unable to locate package korvade-no-such-package' ||
    fail "apt's own output was not shown: $output"
[ -e "$work/lists/lock" ] || fail "apt-get update did not run on the given lists"

if command -v setpriv >/dev/null 2>&1; then
    asNobody() {
        setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
    }
    # Why nobody cannot read a file: the topmost directory above it that nobody may not
    # search, or else the file itself, with its owner and mode. Nothing when it can.
    whyUnreadable() {
        blocked=""
        directory=$(dirname "$1")
        while :; do
            asNobody test -x "$directory" || blocked=$directory
            [ "$directory" = / ] && break
            directory=$(dirname "$directory")
        done
        if [ -n "$blocked" ]; then
            what=search
        elif ! asNobody test -r "$1"; then
            blocked=$1 what=read
        else
            return 0
        fi
        echo "uid 65534 may not $what $blocked" \
            "(owned by $(stat -c %U "$blocked"), mode $(printf %04d "$(stat -c %a "$blocked")"))"
    }
    # A copy where nobody can read it: the source tree may lie where only its owner may
    # go (a clone in /root, mode 0700).
    shared=$work/shared
    mkdir "$shared"
    chmod 755 "$work" "$shared"
    cp "$source/scripts/need-packages" "$shared/need-packages"
    chmod 755 "$shared/need-packages"
    why=$(whyUnreadable "$shared/need-packages")
    [ -z "$why" ] || fail "$why, so it cannot run the copy of scripts/need-packages"
    status=0
    (cd "$shared" && asNobody ./need-packages korvade-no-command:korvade-no-such-package) \
        >"$work/output" 2>&1 || status=$?
    output=$(cat "$work/output")
    [ "$status" != 0 ] || fail "a user other than root was told the package is there"
    printf '%s\n' "$output" | grep -q 'as root' || fail "a user was not told to run it as root: $output"
    if printf '%s\n' "$output" | grep -q sudo; then fail "sudo was named: $output"; fi
fi
echo "need_packages_test: an unknown package updates the lists, fails before installing and shows apt's words"
