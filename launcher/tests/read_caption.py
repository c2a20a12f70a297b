#!/usr/bin/env python3
"""Reads the caption of button pictures as a person would, with the Tesseract OCR engine.

  read_caption.py <picture.bmp> ...    one line per picture: "<file name> <text read>"

The caption is taken as the most frequent colour that stands out from the button's face (the face colour of each
row is read at its left edge); it is put black on white, enlarged and softened, then read as one line (a picture under
40 pixels wide as one character)."""
import collections
import os
import subprocess
import sys
import tempfile

from PIL import Image, ImageFilter, ImageOps


def caption_image(path):
    im = Image.open(path).convert("RGB")
    w, h = im.size
    far = collections.Counter()
    for y in range(3, h - 3):
        face = im.getpixel((3, min(max(y, 6), h - 7)))
        for x in range(3, w - 3):
            p = im.getpixel((x, y))
            if sum(abs(a - b) for a, b in zip(p, face)) > 150:
                far[p] += 1
    if not far:
        return None
    ink = far.most_common(1)[0][0]
    out = Image.new("L", (w, h), 255)
    out.putdata([0 if p == ink else 255 for p in im.getdata()])
    out = out.resize((w * 4, h * 4), Image.NEAREST)
    return ImageOps.expand(out, border=40, fill=255).filter(ImageFilter.GaussianBlur(2))


def main():
    with tempfile.TemporaryDirectory() as folder:
        scratch = os.path.join(folder, "caption.png")
        for path in sys.argv[1:]:
            image = caption_image(path)
            text = ""
            if image is not None:
                image.save(scratch)
                psm = "10" if Image.open(path).width < 40 else "7"
                text = subprocess.run(["tesseract", scratch, "-", "--psm", psm], capture_output=True,
                                      text=True).stdout.strip()
            print(os.path.basename(path), text)


if __name__ == "__main__":
    main()
