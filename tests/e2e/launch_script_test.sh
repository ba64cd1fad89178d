#!/bin/sh
# Keeps every copy of a launch script in the README and in the manual page equal to its
# file under examples/launch/, byte for byte. In the README a copy is the fenced sh
# block right after a line <!-- examples/launch/NAME.sh -->; in the manual page it is
# the .EX block right after a line .\" examples/launch/NAME.sh, its groff escapes
# turned back into the bytes they stand for.
# Usage: launch_script_test.sh SOURCE_DIR
set -eu
source=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/kmXXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
complain() {
    echo "launch_script_test: $*" >&2
    failed=1
}

# blocks DOCUMENT BEFORE AFTER OPENING CLOSING: for each marker line, BEFORE then
# examples/launch/ and a name then AFTER, writes the block that follows it to
# $work/blocks/N (N counting from 1) and the script's name to $work/blocks/N.name; a
# marker without its block gets a name and no block.
blocks() {
    rm -rf "$work/blocks" && mkdir "$work/blocks"
    out=$work/blocks start="$2examples/launch/" end=$3 opening=$4 closing=$5 awk '
        BEGIN {
            out = ENVIRON["out"]; start = ENVIRON["start"]; end = ENVIRON["end"]
            opening = ENVIRON["opening"]; closing = ENVIRON["closing"]
        }
        state == "inside" && $0 == closing { state = ""; close(file); next }
        state == "inside" { print > file; next }
        state == "marked" {
            state = ""
            if ($0 == opening) { state = "inside"; file = out "/" count; printf "" > file; next }
        }
        index($0, start) == 1 && substr($0, length($0) - length(end) + 1) == end {
            name = "examples/launch/" \
                substr($0, length(start) + 1, length($0) - length(start) - length(end))
            count++
            print name > (out "/" count ".name"); close(out "/" count ".name")
            state = "marked"
        }' "$1"
}

# check DOCUMENT: each marked block of the document against its file.
check() {
    for name_file in "$work"/blocks/*.name; do
        [ -e "$name_file" ] || continue
        name=$(cat "$name_file")
        block=${name_file%.name}
        shown="$1, block $(basename "$block")"
        if [ ! -e "$block" ]; then
            complain "$shown: no block follows the marker of $name"
        elif [ ! -f "$source/$name" ]; then
            complain "$shown shows $name, which does not exist"
        elif ! cmp -s "$source/$name" "$block"; then
            complain "$shown differs from $name:"
            diff -u "$source/$name" "$block" >&2 || true
        fi
        echo "$name" >>"$work/shown.$(basename "$1")"
    done
}

blocks "$source/README.md" '<!-- ' ' -->' '```sh' '```'
check README.md
# The manual page's escapes: \(rs and \e a backslash, \- a minus, \(aq, \(dq and \(ga
# quotes, \& nothing. The backslash is held back as \001 until the others are done.
sed -e 's/\\(rs/\x01/g' -e 's/\\e/\x01/g' -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" \
    -e 's/\\(dq/"/g' -e 's/\\(ga/`/g' -e 's/\\&//g' -e 's/\x01/\\/g' \
    "$source/docs/korvade.1" >"$work/korvade.1"
blocks "$work/korvade.1" '.\" ' '' '.EX' '.EE'
check korvade.1

# Every script is shown in the README, and the Linux board's in the manual page.
for script in "$source"/examples/launch/*.sh; do
    name=examples/launch/$(basename "$script")
    grep -qx "$name" "$work/shown.README.md" 2>/dev/null ||
        complain "README.md does not show $name after a line <!-- $name -->"
done
grep -qx examples/launch/native.sh "$work/shown.korvade.1" 2>/dev/null ||
    complain "the manual page does not show examples/launch/native.sh after a line" \
        '.\" examples/launch/native.sh'

[ "$failed" = 0 ] || exit 1
echo "launch_script_test: every launch script shown is its file, byte for byte"
