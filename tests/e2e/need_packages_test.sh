#!/bin/sh
# scripts/need-packages on a package apt has never heard of, against package lists of
# its own (empty, as on a fresh machine, and no source to fetch from), so that the
# system is not changed: the lists are brought up to date first, the package is named
# once, the install fails before anything is installed, and apt's own output is shown.
# Run as a user other than root, it says to run it as root and names no sudo.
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
    status=0
    setpriv --reuid=65534 --regid=65534 --clear-groups \
        "$source/scripts/need-packages" korvade-no-command:korvade-no-such-package \
        >"$work/output" 2>&1 || status=$?
    output=$(cat "$work/output")
    [ "$status" != 0 ] || fail "a user other than root was told the package is there"
    printf '%s\n' "$output" | grep -q 'as root' || fail "a user was not told to run it as root: $output"
    if printf '%s\n' "$output" | grep -q sudo; then fail "sudo was named: $output"; fi
fi
echo "need_packages_test: an unknown package updates the lists, fails before installing and shows apt's words"
