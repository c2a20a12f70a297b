#!/usr/bin/env python3
"""Writes a ".mat" material file: the source text combined byte by byte (exclusive or) with the repeating 10-byte key.

usage: scramble_mat.py SOURCE DEST [KEY]   (KEY: the 10-character key, default "OribaneKV1")
"""
import sys


def main():
    source, dest = sys.argv[1], sys.argv[2]
    key = (sys.argv[3] if len(sys.argv) > 3 else "OribaneKV1").encode()
    if len(key) != 10:
        sys.exit("the key has 10 bytes")
    data = open(source, "rb").read()
    open(dest, "wb").write(bytes(b ^ key[i % 10] for i, b in enumerate(data)))


if __name__ == "__main__":
    main()
