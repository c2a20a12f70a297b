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


# A 5 x 9 pixel font for the captions: seven rows above the base line, two below it (for "g").
GLYPHS = {
    "E": ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
    "F": ["#####", "#....", "#....", "####.", "#....", "#....", "#...."],
    "H": ["#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "M": ["#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"],
    "Q": [".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"],
    "R": ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    "S": [".####", "#....", "#....", ".###.", "....#", "....#", "####."],
    "a": [".....", ".....", ".###.", "....#", ".####", "#...#", ".####"],
    "e": [".....", ".....", ".###.", "#...#", "#####", "#....", ".###."],
    "g": [".....", ".....", ".####", "#...#", "#...#", ".####", "....#", "#...#", ".###."],
    "i": ["..#..", ".....", ".##..", "..#..", "..#..", "..#..", "..#.."],
    "l": [".##..", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."],
    "m": [".....", ".....", "##.#.", "#.#.#", "#.#.#", "#.#.#", "#.#.#"],
    "n": [".....", ".....", "####.", "#...#", "#...#", "#...#", "#...#"],
    "o": [".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###."],
    "r": [".....", ".....", "#.##.", "##..#", "#....", "#....", "#...."],
    "s": [".....", ".....", ".####", "#....", ".###.", "....#", "####."],
    "t": [".#...", ".#...", "####.", ".#...", ".#...", ".#..#", "..##."],
    "u": [".....", ".....", "#...#", "#...#", "#...#", "#..##", ".##.#"],
}
SCALE = 2  # each font pixel is 2 x 2 picture pixels


def caption_pixels(text, width, height, dx=0, dy=0):
    """The picture pixels of text centred in a width x height button (on the capitals), moved by (dx, dy)."""
    advance = 6 * SCALE
    left = (width - (len(text) * advance - SCALE)) // 2 + dx
    top = (height - 7 * SCALE) // 2 + dy
    pixels = set()
    for i, ch in enumerate(text):
        for row, bits in enumerate(GLYPHS[ch]):
            for col, bit in enumerate(bits):
                if bit == "#":
                    for sy in range(SCALE):
                        for sx in range(SCALE):
                            pixels.add((left + i * advance + col * SCALE + sx, top + row * SCALE + sy))
    return pixels


def cross_pixels(width, height, dx=0, dy=0, size=14, thickness=3):
    """A diagonal cross of size x size pixels, lines thickness wide, centred and moved by (dx, dy)."""
    left, top = (width - size) // 2 + dx, (height - size) // 2 + dy
    pixels = set()
    for i in range(size):
        for t in range(thickness):
            pixels.add((left + i + t - thickness // 2, top + i))
            pixels.add((left + size - 1 - i + t - thickness // 2, top + i))
    return pixels


def button(width, height, colour, caption, ink, shadow, dx):
    """A rounded button with a top-lit gradient and its caption in ink over a shadow one pixel right and down; dx
    moves the caption (the pressed picture shows it one pixel right and down)."""
    text = cross_pixels(width, height, dx, dx) if caption is None else caption_pixels(caption, width, height, dx, dx)
    below = {(x + 1, y + 1) for x, y in text}

    def pixel(x, y):
        if outside_round_rect(x, y, 0, 0, width, height, 5):
            return (10, 10, 10)
        if (x, y) in text:
            return ink
        if (x, y) in below:
            return shadow
        shade = 1.0 - 0.35 * y / height
        return tuple(int(c * shade) for c in colour)
    return bmp24(width, height, pixel)


# The four pictures of a button: normal, pressed, highlighted, disabled (distinct colours, so a look tells them apart):
# the face colour, the caption's ink and shadow, and the caption's offset.
STATES = {"U": ((70, 110, 200), (255, 255, 255), (20, 30, 60), 0),
          "D": ((30, 60, 140), (225, 225, 240), (10, 20, 50), 1),
          "F": ((240, 200, 60), (30, 20, 0), (250, 235, 160), 0),
          "X": ((128, 128, 128), (215, 215, 215), (90, 90, 90), 0)}
# The picture names, sizes and the captions the buttons show (None: a cross, for "Cancel", which closes the window).
BUTTONS = {"STARTGAME": (127, 35, "Enter"), "SET": (127, 35, "Settings"), "REG": (127, 35, "Register"),
           "MANPATCH": (84, 25, "Manual"), "BBS": (84, 25, "Forum"), "WEB": (84, 25, "Home"),
           "CLOSE": (84, 25, "Quit"), "Cancel": (30, 28, None)}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    pictures = {
        "150": bmp24(W, H, background),
        "151": bmp1(W, H, mask_white),
        "185": bmp24(769, 11, lambda x, y: (40 + int(200 * x / 768), 200 - int(60 * abs(y - 5) / 5), 40)),
        "128": bmp24(32, 32, lambda x, y: (200, 160, 40) if (x - 16) ** 2 + (y - 16) ** 2 < 200 else (20, 30, 70)),
    }
    for name, (width, height, caption) in BUTTONS.items():
        for state, (colour, ink, shadow, dx) in STATES.items():
            pictures[name + state] = button(width, height, colour, caption, ink, shadow, dx)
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
