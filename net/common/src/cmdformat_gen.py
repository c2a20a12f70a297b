#!/usr/bin/env python3
"""Turns cmdformats.txt into the C++ tables of GetCmdFormat: cmdformat_gen.py <input> <output>."""
import sys


def main():
    src, dst = sys.argv[1], sys.argv[2]
    tables = {}
    current = None
    for raw in open(src, encoding="ascii"):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("table "):
            current = int(line.split()[1])
            tables.setdefault(current, [])
            continue
        for item in line.split(";"):
            item = item.strip()
            if not item:
                continue
            ident, letters = item.split()
            fmt = "" if letters == "-" else "".join("%" + c for c in letters)
            tables[current].append((int(ident), fmt))
    out = ["// Generated from cmdformats.txt by cmdformat_gen.py; do not edit.", "#pragma once", ""]
    for n in sorted(tables):
        out.append("inline constexpr CmdFormatRow kCmdTable%d[] = {" % n)
        for ident, fmt in tables[n]:
            out.append('    {%d, "%s"},' % (ident, fmt))
        out.append("};")
    with open(dst, "w", encoding="ascii") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
