#!/usr/bin/env python3
"""Makes the launcher's placeholder skin: the window's pictures as Windows BMP files with the resource ids, sizes and
bit depths the window expects, and a C++ source that embeds them in the program as its resources.

    make_skin.py <output folder>

Writes <output folder>/<name>.bmp for every picture and <output folder>/skin_resources.cpp. Plain Python only."""
import math
import os
import struct
import sys

W, H = 1000, 637  # the background and the shape mask


def bmp24(width, height, pixel):
    """A bottom-up 24-bit BMP; pixel(x, y) gives (r, g, b) with y = 0 at the top."""
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in range(height - 1, -1, -1):
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        row += b"\0" * (stride - len(row))
        rows.append(bytes(row))
    data = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return header + info + data


def bmp1(width, height, white):
    """A bottom-up 1-bit BMP with the palette black, white; white(x, y) is True for a white pixel."""
    stride = ((width + 31) // 32) * 4
    rows = []
    for y in range(height - 1, -1, -1):
        row = bytearray(stride)
        for x in range(width):
            if white(x, y):
                row[x >> 3] |= 0x80 >> (x & 7)
        rows.append(bytes(row))
    data = b"".join(rows)
    palette = bytes((0, 0, 0, 0, 255, 255, 255, 0))
    off = 54 + len(palette)
    header = struct.pack("<2sIHHI", b"BM", off + len(data), 0, 0, off)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 1, 0, len(data), 2835, 2835, 2, 2)
    return header + info + palette + data


def outside_round_rect(x, y, x0, y0, x1, y1, r):
    """True when (x, y) lies outside the rectangle [x0, x1) x [y0, y1) with corners rounded by radius r."""
    if x < x0 or x >= x1 or y < y0 or y >= y1:
        return True
    cx = min(max(x, x0 + r), x1 - 1 - r)
    cy = min(max(y, y0 + r), y1 - 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 > r * r


def mask_white(x, y):
    # The body below row 30 with rounded corners, and a tab on top of it in the middle.
    body = not outside_round_rect(x, y, 0, 30, W, H, 24)
    tab = not outside_round_rect(x, y, 300, 0, 700, 60, 12)
    return not (body or tab)


def background(x, y):
    # A dark blue gradient with lighter frames where the news pane and the progress bars sit.
    t = y / H
    r, g, b = int(20 + 30 * t), int(30 + 40 * t), int(70 + 60 * t)
    if 75 <= x < 918 and 120 <= y < 499 and not (79 <= x < 914 and 124 <= y < 495):
        return (180, 160, 90)
    if (x // 40 + y // 40) % 2 == 0:
        r, g, b = r + 6, g + 6, b + 6
    return (r, g, b)


def button(width, height, colour):
    def pixel(x, y):
        if outside_round_rect(x, y, 0, 0, width, height, 5):
            return (10, 10, 10)
        shade = 1.0 - 0.35 * y / height
        return tuple(int(c * shade) for c in colour)
    return bmp24(width, height, pixel)


# The four pictures of a button: normal, pressed, highlighted, disabled (distinct colours, so a look tells them apart).
STATES = {"U": (70, 110, 200), "D": (30, 60, 140), "F": (240, 200, 60), "X": (128, 128, 128)}
BUTTONS = {"STARTGAME": (127, 35), "SET": (127, 35), "REG": (127, 35), "MANPATCH": (84, 25), "BBS": (84, 25),
           "WEB": (84, 25), "CLOSE": (84, 25), "Cancel": (30, 28)}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    pictures = {
        "150": bmp24(W, H, background),
        "151": bmp1(W, H, mask_white),
        "185": bmp24(769, 11, lambda x, y: (40 + int(200 * x / 768), 200 - int(60 * abs(y - 5) / 5), 40)),
        "128": bmp24(32, 32, lambda x, y: (200, 160, 40) if (x - 16) ** 2 + (y - 16) ** 2 < 200 else (20, 30, 70)),
    }
    for name, size in BUTTONS.items():
        for state, colour in STATES.items():
            pictures[name + state] = button(size[0], size[1], colour)
    for name, data in pictures.items():
        with open(os.path.join(out, name + ".bmp"), "wb") as f:
            f.write(data)
    lines = ["// Made by make_skin.py: the launcher's placeholder pictures as embedded BMP resources.",
             '#include "skin_resources.h"', "", "namespace {"]
    for i, (name, data) in enumerate(pictures.items()):
        lines.append("const unsigned char kData%d[] = {" % i)
        for k in range(0, len(data), 32):
            lines.append("".join("%d," % b for b in data[k:k + 32]))
        lines.append("};")
    lines.append("}  // namespace")
    lines.append("")
    lines.append("const SkinResource kSkinResources[] = {")
    for i, name in enumerate(pictures):
        lines.append('    {"%s", kData%d, sizeof(kData%d)},' % (name, i, i))
    lines.append("};")
    lines.append("const size_t kSkinResourceCount = %d;" % len(pictures))
    with open(os.path.join(out, "skin_resources.cpp"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
