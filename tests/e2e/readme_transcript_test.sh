#!/bin/sh
# Keeps the README's console transcript equal to a real run.
# Usage: readme_transcript_test.sh KORVADE_BINARY SOURCE_DIR
#
# The README shows the redirected console output of korvade run inside a copy of the
# example board, as a sysop runs it (cp -r .../examples/board ~/board && cd ~/board &&
# korvade), between the markers <!-- transcript --> and <!-- /transcript -->, with LF
# line ends and the code page 437 box turned into UTF-8. The real output must hold the
# same lines, each ended by CR LF.
set -eu
binary=$1
source=$2
# Below /tmp, not TMPDIR: the example board's settings name no directory, so korvade
# reaches its files by the DOS path of the working directory on C:, the host's root,
# which must fit in 129 bytes whatever TMPDIR's length.
work=$(mktemp -d /tmp/krXXXXXX)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "readme_transcript_test: $*" >&2
    exit 1
}

sed -n '/^<!-- transcript -->$/,/^<!-- \/transcript -->$/p' "$source/README.md" |
    sed '1,2d;$d' | sed '$d' >"$work/expected"
[ -s "$work/expected" ] || fail "README.md has no transcript block"
# The terminal's capture shows the same lines, and the README runs the example the way
# this test does: in a copy of the installed board, never in the source tree.
sed -n '/^<!-- capture -->$/,/^<!-- \/capture -->$/p' "$source/README.md" |
    sed '1,2d;$d' | sed '$d' >"$work/capture"
cmp -s "$work/expected" "$work/capture" ||
    fail "the README's terminal capture and its transcript show different lines"
grep -qF 'cp -r /usr/share/doc/korvade/examples/board ~/board && cd ~/board && korvade' \
    "$source/README.md" || fail "README.md does not run the example in a copy of its own"

# The run sees no KORVADE_ variable of the shell, in any case: korvade would warn of it.
for name in $(env | sed -n 's/^\([Kk][Oo][Rr][Vv][Aa][Dd][Ee]_[A-Za-z0-9_]*\)=.*/\1/p'); do
    unset "$name"
done

cp -R "$source/examples/board" "$work/board"
status=0
(cd "$work/board" && "$binary" >"$work/raw" 2>"$work/errors" </dev/null) || status=$?
[ "$status" = 0 ] || fail "korvade exited with status $status: $(cat "$work/errors")"
[ -f "$work/board/dorinfo1.def" ] || fail "korvade wrote no dorinfo1.def in the copy"
# A good run without a warning leaves standard error empty.
[ ! -s "$work/errors" ] || fail "korvade wrote to standard error: $(cat "$work/errors")"

# Every line of the real output ends with CR LF: no bare LF, no CR without its LF,
# and nothing after the last line end.
lines=$(tr -cd '\n' <"$work/raw" | wc -c)
crlf=$(sed -n '/\r$/p' "$work/raw" | wc -l)
[ "$lines" -gt 0 ] || fail "korvade wrote nothing"
[ "$crlf" = "$lines" ] || fail "$((lines - crlf)) of $lines lines do not end with CR LF"
[ "$(tr -cd '\r' <"$work/raw" | wc -c)" = "$lines" ] || fail "a CR stands inside a line"
[ "$(tail -c 1 "$work/raw" | od -An -tx1 | tr -d ' ')" = 0a ] ||
    fail "the output does not end with a line end"

sed 's/\r$//' "$work/raw" | iconv -f CP437 -t UTF-8 >"$work/actual"
if ! cmp -s "$work/expected" "$work/actual"; then
    echo "readme_transcript_test: the README's transcript differs from a real run:" >&2
    diff -u "$work/expected" "$work/actual" >&2 || true
    exit 1
fi
echo "readme_transcript_test: the README's transcript matches a real run"
