#!/usr/bin/env python3
"""Python's zipfile as a reference for the zip tests.

  zip_tool.py make <archive> <folder>        archive a tree (folders included), deflated, times in local time
  zip_tool.py raw <archive> <hexname> ...    stored entries with exactly these names (hex bytes), data "x"; names
                                             prefixed "u:" get a Unix setuid mode 104755
  zip_tool.py hostile <folder> <hexname> ... one archive <folder>/<n>.zip per name: a good entry "ok.txt", then it
  zip_tool.py list <archive>                 one line per entry: name|method|external hex|y-m-d h:m:s|system
  zip_tool.py test <archive>                 prints "ok" when every entry's CRC is right
  zip_tool.py read <archive> <name>          writes an entry's bytes to stdout
"""
import os
import struct
import sys
import zipfile
import zlib


def make(archive, folder):
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        for root, dirs, files in os.walk(folder):
            dirs.sort()
            for d in dirs:
                path = os.path.join(root, d)
                z.write(path, os.path.relpath(path, folder))
            for f in sorted(files):
                path = os.path.join(root, f)
                z.write(path, os.path.relpath(path, folder))


def raw(archive, names):
    # Written by hand: zipfile itself cuts names at NUL and cannot write an empty one.
    local = b""
    central = b""
    data = b"x"
    crc = zlib.crc32(data)
    for item in names:
        unix = item.startswith("u:")
        name = bytes.fromhex(item[2:] if unix else item)
        made_by = (3 << 8) | 20 if unix else 20
        external = (0o104755 << 16) if unix else 0x20
        offset = len(local)
        local += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0x6000, 0x5284, crc, 1, 1, len(name), 0)
        local += name + data
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, made_by, 20, 0, 0, 0x6000, 0x5284, crc, 1, 1,
                               len(name), 0, 0, 0, 0, external, offset)
        central += name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(names), len(names), len(central), len(local), 0)
    with open(archive, "wb") as f:
        f.write(local + central + end)


def main():
    cmd, archive = sys.argv[1], sys.argv[2]
    if cmd == "make":
        make(archive, sys.argv[3])
    elif cmd == "raw":
        raw(archive, sys.argv[3:])
    elif cmd == "hostile":
        for n, name in enumerate(sys.argv[3:]):
            raw(os.path.join(archive, "%d.zip" % n), ["6f6b2e747874", name])
    elif cmd == "list":
        with zipfile.ZipFile(archive) as z:
            for i in z.infolist():
                y, mo, d, h, mi, s = i.date_time
                print("%s|%d|%x|%04d-%02d-%02d %02d:%02d:%02d|%d" % (i.filename, i.compress_type, i.external_attr,
                                                                    y, mo, d, h, mi, s, i.create_system))
    elif cmd == "test":
        with zipfile.ZipFile(archive) as z:
            print("ok" if z.testzip() is None else "bad")
    elif cmd == "read":
        with zipfile.ZipFile(archive) as z:
            sys.stdout.buffer.write(z.read(sys.argv[3]))


if __name__ == "__main__":
    main()
