#!/usr/bin/env python3
"""Python's zipfile as an independent maker and reader of the repair tests' packs and list archives.

  repair_fixture.py pack <archive> <name>:<size>:<attr hex>[:d] ...  stored entries (names as given, backslashes kept),
                                                                     <size> bytes of data each; ":d" deflates it
  repair_fixture.py archive <archive> <entry name> <file>           one deflated entry holding the file
  repair_fixture.py attrs <archive>                                 one line per entry: name|external attributes hex
"""
import sys
import zipfile


def data_of(name, size):
    seed = (name * (size // max(len(name), 1) + 1)).encode("latin-1")
    return bytes((b * 7 + i) & 0xFF for i, b in enumerate(seed[:size]))


def main():
    command = sys.argv[1]
    if command == "pack":
        with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_STORED) as z:
            for entry in sys.argv[3:]:
                parts = entry.split(":")
                name, size, attr = parts[0], int(parts[1]), int(parts[2], 16)
                info = zipfile.ZipInfo(name, (2020, 5, 17, 10, 20, 30))
                info.external_attr = attr
                info.create_system = 0
                info.compress_type = zipfile.ZIP_DEFLATED if len(parts) > 3 else zipfile.ZIP_STORED
                z.writestr(info, data_of(name, size))
    elif command == "archive":
        with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as z:
            z.write(sys.argv[4], sys.argv[3])
    elif command == "attrs":
        with zipfile.ZipFile(sys.argv[2]) as z:
            for info in z.infolist():
                print("%s|%x" % (info.filename, info.external_attr))


main()
