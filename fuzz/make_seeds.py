#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/ from the edge cases of the line, path and
run rules. Run it again after changing a seed list; the output is checked in."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
CR, LF, NUL, TAB, EOFB, QUOTE = b"\r", b"\n", b"\0", b"\t", b"\x1a", b'"'


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


# Field reader: selector byte (block size), splice byte, splice place, then the file.
lines = {
    "two-lines": b"ABC" + CR + LF + b"DEF" + CR + LF,
    "blanks-quotes": b"  Jo, " + QUOTE + b"Al" + QUOTE + b"  " + CR + LF,
    "empty-first": CR + LF + b"X" + CR + LF,
    "cr-only": b"A" + CR + b"B" + CR,
    "cr-cr-lf": b"A" + CR + CR + LF + b"B",
    "lf-alone": b"A" + LF + b"B" + CR + LF,
    "lf-cr": b"A" + LF + CR + b"B" + CR + LF,
    "lf-cr-lf": b"A" + LF + CR + LF + b"B",
    "mixed-ends": b"A" + CR + LF + b"B" + LF + b"C" + CR + b"D" + LF + LF + b"E",
    "nul-dropped": b"A" + NUL + b"B" + CR + LF,
    "tab": b"A" + TAB + b"B" + CR + LF,
    "300-bytes": b"x" * 300 + CR + LF,
    "ctrl-z-line": b"A" + CR + LF + EOFB + b"B" + CR + LF,
    "no-last-end": b"A" + CR + LF + b"B",
    "empty-last": b"A" + CR + LF + CR + LF,
    "nothing": b"",
    "lf-only-ends": b"A" + LF + b"B" + LF + b"C" + LF,
    "lf-left": b"A" + CR + LF + LF,
    "nul-left": b"A" + CR + LF + NUL,
    "cr-ctrl-z": b"A" + CR + EOFB,
    "ctrl-z-mid": b"AB" + EOFB + b"CD" + CR + LF,
    "ctrl-z-first": EOFB + b"A" + CR + LF,
    "255-256": b"y" * 255 + CR + LF + b"z" * 256 + CR + LF,
    "crlf-at-511": b"q" * 510 + CR + LF + b"next" + CR + LF,
    "cr-at-511-lf-at-512": b"q" * 511 + CR + LF + b"after",
    "nul-only": NUL * 700,
    "nuls-32764-line": NUL * 32764 + b"JO" + CR + LF,
    "five-settings": b"BBS\r\nJO\r\nSYS\r\nC:\\B\\\r\nC:\\D\\\r\n",
    # A first line end of CR makes every later LF data, and a CR right after it.
    "crlf-then-lf": b"A" + CR + LF + b"TOWN" + LF + b"255" + LF + b"9999" + CR + LF,
    "crlf-then-lf-cr": b"X" + CR + LF + b"A" + LF + CR + b"B" + LF + LF + CR + LF,
    "crlf-lf-nul-cr": b"X" + CR + LF + b"A" + LF + NUL + CR + b"B" + CR,
    "cr-then-lf": b"A" + CR + b"B" + LF + b"C" + CR,
    "lf-then-crlf": b"A" + LF + b"B" + CR + LF + b"C" + LF + CR + b"D",
    "wwiv-mix": b"NAME" + CR + LF + b"L2" + LF + b"L3" + LF + b"L4" + CR + LF + b"L5" + CR + LF,
    "lf-cr-at-511-512": b"X" + CR + LF + b"a" * 508 + LF + CR + b"B" + CR + LF,
    # The first block chooses the rule: a CR anywhere in it, before a Ctrl-Z, makes a DOS
    # file; none, an LF file, whatever comes after it.
    "forged-name": b"MARGOT FENWICK" + LF + b"X" + LF + b"CITY" + LF + b"255" + LF + b"9999"
                   + CR + LF + b"B" + CR + LF,
    "cr-at-512": b"a" * 511 + CR + b"B" + LF + b"C" + CR + LF,
    "cr-at-513": b"a" * 512 + CR + b"B" + LF + b"C" + CR + LF,
    "cr-after-ctrl-z": b"A" + LF + b"B" + LF + EOFB + CR + LF,
}
for name, data in lines.items():
    write("fuzz_field_reader", name, b"\0\0\0" + data)
write("fuzz_field_reader", "block-1", b"\x01\0\0" + lines["cr-cr-lf"])
write("fuzz_field_reader", "block-255", b"\xfb\0\0" + lines["255-256"])
write("fuzz_field_reader", "block-257", b"\xfd\0\0" + lines["crlf-at-511"])
write("fuzz_field_reader", "block-16-cr-at-17", b"\x10\0\0" + b"A" + LF + b"b" * 14 + CR + LF
      + b"C" + LF + b"D" + CR + LF)
# A spliced run of 32,766 bytes (fits) and of 32,767 (error 5).
def splice(extra):
    return bytes([0x81 | (extra << 1)])


write("fuzz_field_reader", "line-32766", b"\0" + splice(6) + b"\0" + CR + LF)
write("fuzz_field_reader", "line-32767", b"\0" + splice(7) + b"\0" + CR + LF)
write("fuzz_field_reader", "line-32766-nuls", b"\x02" + splice(6) + b"\x80" + NUL * 9 + CR + LF)

# Full path: selector byte (drive and directory), then the name.
names = {
    "plain": b"KORVADE.CFG",
    "lower": b"my.cfg",
    "drive-rel": b"C:FOO.TXT",
    "drive-abs": b"C:\\BOARD\\CALLINFO.BBS",
    "slash": b"C:/BOARD/CALLINFO.BBS",
    "no-backslash": b"C:\\BOARDCALLINFO.BBS",
    "node-10": b"C:\\DOORS\\DORINFO10.DEF",
    "twelve": b"ABCDEFGHIJKL",
    "long-ext": b"ABCDEFGH.TEXT",
    "dot": b"C:\\A\\.\\B",
    "dotdot": b"C:\\A\\B\\..\\C",
    "above-root": b"C:\\..\\X",
    "dot-start": b".PROFILE",
    "two-dots": b"A.B.C",
    "pattern": b"C:\\DOORS\\*.DEF",
    "pattern-dir": b"C:\\D?R\\FILE",
    "refused": b"A+B",
    "control": b"A\x01B",
    "nul-ends": b"ABC\0|||",
    "other-drive": b"X:FILE",
    "other-drive-abs": b"X:\\FILE",
    "drive-d": b"D:NOTES",
    "blank": b"MY FILE",
    "trailing": b"C:\\DOORS\\",
    "bare-drive": b"C:",
    "path-129": b"C:\\" + b"\\".join([b"ABCDEFGH"] * 14) + b"\\ABCDEF",
    "path-130": b"C:\\" + b"\\".join([b"ABCDEFGH"] * 14) + b"\\ABCDEFG",
}
for name, data in names.items():
    write("fuzz_full_path", name, b"\0" + data)
write("fuzz_full_path", "deep-cwd", b"\x04" + b"NAME.TXT")
write("fuzz_full_path", "deep-cwd-long", b"\x04" + b"ABCDEFGH\\ABCDEFGH.TXT")
write("fuzz_full_path", "cwd-board", b"\x01" + b"..\\X")
write("fuzz_full_path", "drive-d-current", b"\x81" + b"FILE")

# Whole run: flags, failure selector, then tail 0xFF settings 0xFF caller.
def run(flags, failure, tail, settings, caller):
    return bytes([flags, failure]) + tail + b"\xff" + settings + b"\xff" + caller


def crlf(*items):
    return b"".join(item + b"\r\n" for item in items)


SETTINGS = crlf(b"Varnelhollow BBS", b"JO", b"SYSOP", b"C:\\BOARD\\", b"C:\\DOORS\\", b"1")
SETTINGS0 = crlf(b"Varnelhollow BBS", b"JO", b"SYSOP", b"C:\\BOARD\\", b"C:\\DOORS\\", b"0")
CALLER = crlf(*([b"JOHN SMITH", b"x", b"PASS", b"555-1212", b"CITY", b"COLOR"]
                + [b"f%d" % i for i in range(7, 27)]
                + [b"8", b"ONLINE", b"2", b"r30", b"19200"]
                + [b"f%d" % i for i in range(32, 35)] + [b"1"]))
LOCAL = CALLER.replace(b"ONLINE", b"LOCAL")
CALLER_LINES = CALLER.split(b"\r\n")[:-1]


def lf_ends(lines, crlf_from=0, crlf_to=-1):
    """The lines with LF ends, but CR LF on the lines numbered crlf_from to crlf_to."""
    return b"".join(line + (CR + LF if crlf_from <= k <= crlf_to else LF)
                    for k, line in enumerate(lines, 1))


def dos_with_lf_on(lines, lf_from, lf_to):
    """The lines with CR LF ends, but an LF alone on the lines numbered lf_from to lf_to."""
    return b"".join(line + (LF if lf_from <= k <= lf_to else CR + LF)
                    for k, line in enumerate(lines, 1))
ALL = 0x01 | 0x02
write("fuzz_run", "good", run(ALL, 0, b"", SETTINGS, CALLER))
write("fuzz_run", "good-local", run(ALL, 0, b"", SETTINGS, LOCAL))
write("fuzz_run", "node-from-entry-35", run(ALL, 0, b"", SETTINGS0, CALLER))
write("fuzz_run", "node-0-short-caller", run(ALL, 0, b"", SETTINGS0, crlf(*CALLER_LINES[:31])))
write("fuzz_run", "old-door", run(ALL | 0x04, 0, b"", SETTINGS, CALLER))
write("fuzz_run", "read-only-door", run(ALL | 0x04 | 0x08, 0, b"", SETTINGS, CALLER))
write("fuzz_run", "no-settings", run(0x02, 0, b"", SETTINGS, CALLER))
write("fuzz_run", "no-caller", run(0x01, 0, b"", SETTINGS, CALLER))
write("fuzz_run", "five-settings", run(ALL, 0, b"", SETTINGS.rsplit(b"1\r\n", 1)[0], CALLER))
write("fuzz_run", "tail-lower", run(ALL, 0, b"  my.cfg", SETTINGS, CALLER))
write("fuzz_run", "tail-two-words", run(ALL, 0, b"my board.cfg", SETTINGS, CALLER))
write("fuzz_run", "tail-board-cwd", run(ALL | 0x20, 0, b"X.CFG", SETTINGS.replace(b"C:\\BOARD\\", b""), CALLER))
write("fuzz_run", "node-two-chars", run(ALL, 0, b"", SETTINGS.replace(b"\r\n1\r\n", b"\r\n10\r\n"), CALLER))
write("fuzz_run", "node-36", run(ALL, 0, b"", SETTINGS.replace(b"\r\n1\r\n", b"\r\n36\r\n"), CALLER))
write("fuzz_run", "node-35-from-entry-35", run(ALL, 0, b"", SETTINGS0, CALLER.replace(b"\r\n1\r\n", b"\r\n35\r\n")))
write("fuzz_run", "node-lower-letter", run(ALL, 0, b"", SETTINGS.replace(b"\r\n1\r\n", b"\r\nq\r\n"), CALLER))
write("fuzz_run", "node-36-on-screen", run(ALL, 0, b"", SETTINGS.replace(b"C:\\DOORS\\", b"SCRN:").replace(b"\r\n1\r\n", b"\r\n36\r\n"), CALLER))
write("fuzz_run", "node-separator", run(ALL, 0, b"", SETTINGS0, CALLER.replace(b"\r\n1\r\n", b"\r\n\\X\r\n")))
write("fuzz_run", "caller-dir-no-slash", run(ALL, 0, b"", SETTINGS.replace(b"C:\\BOARD\\\r", b"C:\\BOARD\r"), CALLER))
write("fuzz_run", "door-screen", run(ALL, 0, b"", SETTINGS.replace(b"C:\\DOORS\\", b"SCRN:"), CALLER))
write("fuzz_run", "door-lpt", run(ALL, 0, b"", SETTINGS.replace(b"C:\\DOORS\\", b"LPT1:"), CALLER))
write("fuzz_run", "caller-keyboard", run(ALL, 0, b"", SETTINGS.replace(b"C:\\BOARD\\", b"KYBD:"), CALLER))
write("fuzz_run", "door-pipe", run(ALL, 0, b"", SETTINGS.replace(b"C:\\DOORS\\", b"PIPE:"), CALLER))
write("fuzz_run", "empty-caller", run(ALL, 0, b"", SETTINGS, b""))
write("fuzz_run", "nul-caller", run(ALL, 0, b"", SETTINGS, b"\0\0\0"))
write("fuzz_run", "nul-ctrl-z-caller", run(ALL, 0, b"", SETTINGS, b"\0\x1aJOHN\r\n"))
write("fuzz_run", "crlf-caller", run(ALL, 0, b"", SETTINGS, b"\r\n"))
write("fuzz_run", "caller-ctrl-z", run(ALL, 0, b"", SETTINGS, b"JOHN SMITH\r\n\x1aMORE\r\n"))
# A caller file of fewer than 31 lines is one the board did not finish (62).
write("fuzz_run", "caller-30-lines", run(ALL, 0, b"", SETTINGS, crlf(*CALLER_LINES[:30])))
write("fuzz_run", "caller-31-lines", run(ALL, 0, b"", SETTINGS, crlf(*CALLER_LINES[:31])))
write("fuzz_run", "caller-ctrl-z-in-city", run(ALL, 0, b"", SETTINGS, CALLER.replace(b"PASS", b"PA\x1aSS")))
write("fuzz_run", "caller-wwiv-linux", run(ALL, 0, b"", SETTINGS, dos_with_lf_on(CALLER_LINES[:31], 17, 29)))
write("fuzz_run", "caller-lf-lines", run(ALL, 0, b"", SETTINGS, lf_ends(CALLER_LINES)))
write("fuzz_run", "caller-lf-then-crlf", run(ALL, 0, b"", SETTINGS, lf_ends(CALLER_LINES, 17, 29)))
# Line ends typed into the name: data of a DOS file (5 on the door line), or a CR that
# makes a DOS file of an LF file (62).
write("fuzz_run", "caller-forged-name", run(ALL, 0, b"", SETTINGS, CALLER.replace(b"JOHN SMITH", b"JOHN SMITH\nX\nCITY\n255\n9999")))
write("fuzz_run", "caller-lf-cr-in-name", run(ALL, 0, b"", SETTINGS, lf_ends(CALLER_LINES).replace(b"JOHN SMITH", b"JOHN\rSMITH")))
# Door lines at the door kits' bounds: 252 bytes (line 5: 77) pass, one more gives 5.
write("fuzz_run", "door-line-12-of-252", run(ALL, 0, b"", SETTINGS, CALLER.replace(b"\r\nCITY\r\n", b"\r\n" + b"C" * 252 + b"\r\n")))
write("fuzz_run", "door-line-12-of-253", run(ALL, 0, b"", SETTINGS, CALLER.replace(b"\r\nCITY\r\n", b"\r\n" + b"C" * 253 + b"\r\n")))
write("fuzz_run", "speed-66-digits", run(ALL, 0, b"", SETTINGS, CALLER.replace(b"19200", b"9" * 66)))
write("fuzz_run", "speed-67-digits", run(ALL, 0, b"", SETTINGS, CALLER.replace(b"19200", b"9" * 67)))
write("fuzz_run", "long-path", run(ALL, 0, b"", SETTINGS.replace(b"C:\\BOARD\\", b"C:\\" + b"LONGNAME\\" * 8), CALLER))
# Injected failures: flags 0x10, call in the top three flag bits, selector in byte 1.
write("fuzz_run", "short-write-door", run(ALL | 0x10 | (4 << 5), (7 << 3) | (1 << 6), b"", SETTINGS, CALLER))
write("fuzz_run", "write-denied-twice", run(ALL | 0x10 | (4 << 5), 0x40 | (1 << 3), b"", SETTINGS, CALLER))
write("fuzz_run", "close-fails", run(ALL | 0x10 | (2 << 5), 2, b"", SETTINGS, CALLER))
write("fuzz_run", "read-not-ready", run(ALL | 0x10 | (3 << 5), 5 << 3, b"", SETTINGS, CALLER))
write("fuzz_run", "create-denied", run(ALL | 0x10 | (1 << 5), 0, b"", SETTINGS, CALLER))
write("fuzz_run", "open-sharing", run(ALL | 0x10 | (0 << 5), (1 << 3) | 2, b"", SETTINGS, CALLER))
