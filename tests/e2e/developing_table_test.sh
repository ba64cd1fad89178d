#!/bin/sh
# Keeps the table of docs/DEVELOPING.md's "Where the rules live" true to the tree: every
# src/ and tests/ path it names is a file, every function after a path is defined or
# declared in that file, and every test after a test file is a test of that file, its
# CTest prefix the one its directory's tests run under.
# Usage: developing_table_test.sh SOURCE_DIR
set -eu
source=$1
document=$source/docs/DEVELOPING.md
failed=0
complain() {
    echo "developing_table_test: $*" >&2
    failed=1
}

# The table's rows, one a line: the lines that begin with "| " between the section's
# heading and the next heading, the header and its rule left out.
rows=$(awk '
    /^## / { inside = ($0 == "## Where the rules live"); next }
    inside && /^\| / && !/^\| Rule \|/ && !/^\|---/ { print }
' "$document")
if [ -z "$rows" ]; then
    complain "docs/DEVELOPING.md: no table under \"Where the rules live\": a renamed heading?"
fi

# has FILE NAME: whether FILE holds NAME as a test (prefix.Suite.Test, the prefix being
# the one of its directory), as Class::function or as a plain name followed by "(".
has() {
    case $2 in
    *.*.*)
        prefix=${2%%.*} rest=${2#*.}
        suite=${rest%%.*} test=${rest#*.}
        case $1 in
        tests/e2e/*) [ "$prefix" = e2e ] || [ "$prefix" = fault ] || return 1 ;;
        tests/*/*) [ "$prefix" = "$(basename "$(dirname "$1")")" ] || return 1 ;;
        esac
        grep -q -E "^TEST(_F|_P)?\\($suite, *$test\\)" "$source/$1"
        ;;
    *::*) grep -q -F "$2(" "$source/$1" ;;
    *) grep -q -E "(^|[^A-Za-z0-9_])$2\\(" "$source/$1" ;;
    esac
}

# Each row: its second and third cells, their code spans in order; a path names the file
# that the names after it belong to.
set -f
while IFS= read -r row; do
    file=
    for span in $(printf '%s\n' "$row" | cut -d'|' -f3,4 | grep -o '`[^`]*`' | tr -d '`'); do
        case $span in
        src/* | tests/*)
            file=$span
            if [ ! -f "$source/$file" ]; then
                complain "$file is named in the table but does not exist"
                file=
            fi
            ;;
        *)
            [ -n "$file" ] || continue
            has "$file" "$span" || complain "$file holds no $span, which the table names in it"
            ;;
        esac
    done
done <<ROWS
$rows
ROWS
exit "$failed"
