#!/usr/bin/env python3
"""Lists the interface "uses" clause of every unit under a folder of Object Pascal sources.

For each unit (a file whose first word outside comments is "unit") whose interface "uses" clause holds plain names
only (no comment, directive or "in" part), prints one line: the path, a tab, the byte offset just past the clause's
";", a tab and the names separated by blanks. Comments, "(* *)" comments and strings are blanked before searching, so
that a word inside them is not taken for a keyword; files with "(*" before the clause's end are left out, since the
scanner under test does not know that comment form.
"""
import os
import re
import sys

MASK = re.compile(r"//[^\n]*|\{[^}]*\}?|\(\*.*?\*\)|'[^'\n]*'?", re.S)
WORD = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
NAME = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")


INTERFACE = re.compile(r"\binterface\b", re.I)
NEXT = re.compile(r"\b(uses|implementation|initialization|finalization)\b", re.I)
LINE_BREAKS = re.compile(r"[^\r\n]")


def blank(match):
    text = match.group(0)
    if "\n" in text or "\r" in text:
        return LINE_BREAKS.sub(" ", text)
    return " " * len(text)


def clause(text):
    masked = MASK.sub(blank, text)
    first = WORD.search(masked)
    if not first or first.group(0).lower() != "unit":
        return None
    interface = INTERFACE.search(masked)
    if not interface:
        return None
    found = NEXT.search(masked, interface.end())
    if not found or found.group(1).lower() != "uses":
        return None
    end = found.end()
    stop = masked.find(";", end)
    if stop < 0:
        return None
    raw = text[end:stop]
    if raw != masked[end:stop] or "(*" in text[:stop]:
        return None
    names = [n.strip() for n in raw.split(",")]
    if not all(NAME.match(n) for n in names):
        return None
    return stop + 1, names


def main(root):
    for folder, _, files in sorted(os.walk(root)):
        for name in sorted(files):
            if not name.endswith((".pp", ".pas")):
                continue
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                text = f.read(16384).decode("latin-1")
            found = clause(text)
            if found:
                print(f"{path}\t{found[0]}\t{' '.join(found[1])}")


if __name__ == "__main__":
    main(sys.argv[1])
