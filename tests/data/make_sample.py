#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Draws tests/data/sample.pbm: a page-like bi-level image with text in a
small built-in 5x7 font, rules, a form grid, a diagonal and a circle.

Run from anywhere: python3 tests/data/make_sample.py
"""
import os

FONT = {
    'A': ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    'B': ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    'C': ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    'D': ["11100", "10010", "10001", "10001", "10001", "10010", "11100"],
    'E': ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    'F': ["11111", "10000", "10000", "11110", "10000", "10000", "10000"],
    'G': ["01110", "10001", "10000", "10111", "10001", "10001", "01111"],
    'H': ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    'I': ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    'J': ["00111", "00010", "00010", "00010", "00010", "10010", "01100"],
    'K': ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    'L': ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    'M': ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    'N': ["10001", "10001", "11001", "10101", "10011", "10001", "10001"],
    'O': ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    'P': ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    'Q': ["01110", "10001", "10001", "10001", "10101", "10010", "01101"],
    'R': ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    'S': ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    'T': ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    'U': ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    'V': ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    'W': ["10001", "10001", "10001", "10101", "10101", "10101", "01010"],
    'X': ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    'Y': ["10001", "10001", "01010", "00100", "00100", "00100", "00100"],
    'Z': ["11111", "00001", "00010", "00100", "01000", "10000", "11111"],
    '0': ["01110", "10001", "10011", "10101", "11001", "10001", "01110"],
    '1': ["00100", "01100", "00100", "00100", "00100", "00100", "01110"],
    '2': ["01110", "10001", "00001", "00010", "00100", "01000", "11111"],
    '3': ["11111", "00010", "00100", "00010", "00001", "10001", "01110"],
    '4': ["00010", "00110", "01010", "10010", "11111", "00010", "00010"],
    '5': ["11111", "10000", "11110", "00001", "00001", "10001", "01110"],
    '6': ["00110", "01000", "10000", "11110", "10001", "10001", "01110"],
    '7': ["11111", "00001", "00010", "00100", "01000", "01000", "01000"],
    '8': ["01110", "10001", "10001", "01110", "10001", "10001", "01110"],
    '9': ["01110", "10001", "10001", "01111", "00001", "00010", "01100"],
    '.': ["00000", "00000", "00000", "00000", "00000", "01100", "01100"],
    ',': ["00000", "00000", "00000", "00000", "01100", "00100", "01000"],
    ':': ["00000", "01100", "01100", "00000", "01100", "01100", "00000"],
    '-': ["00000", "00000", "00000", "11111", "00000", "00000", "00000"],
    '/': ["00001", "00010", "00010", "00100", "01000", "01000", "10000"],
    ' ': ["00000"] * 7,
}

WIDTH, HEIGHT = 496, 400


def main():
    img = [[0] * WIDTH for _ in range(HEIGHT)]

    def dot(x, y):
        if 0 <= x < WIDTH and 0 <= y < HEIGHT:
            img[y][x] = 1

    def box(x0, y0, x1, y1, thick=1):
        for t in range(thick):
            for x in range(x0, x1 + 1):
                dot(x, y0 + t)
                dot(x, y1 - t)
            for y in range(y0, y1 + 1):
                dot(x0 + t, y)
                dot(x1 - t, y)

    def text(x, y, s, scale):
        for ch in s:
            for row, bits in enumerate(FONT[ch]):
                for col, bit in enumerate(bits):
                    if bit == '1':
                        for dy in range(scale):
                            for dx in range(scale):
                                dot(x + col * scale + dx, y + row * scale + dy)
            x += 6 * scale

    box(8, 8, WIDTH - 9, HEIGHT - 9, 3)
    text(24, 22, "BIFAX SAMPLE PAGE", 4)
    for x in range(24, WIDTH - 24):
        dot(x, 60)
        dot(x, 61)
    lines = [
        "BI-LEVEL IMAGES IN THE FAX PROFILE OF JBIG.",
        "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG.",
        "PACK MY BOX WITH FIVE DOZEN LIQUOR JUGS,",
        "SPHINX OF BLACK QUARTZ: JUDGE MY VOW.",
        "0123456789 - 1/2 - 3.14159 - 2718281828",
    ]
    text(24, 72, "FACSIMILE TEST", 2)
    for i, line in enumerate(lines):
        text(24, 96 + i * 14, line, 1)
    # a form: grid with labels and a few filled fields
    gx, gy, cw, ch = 24, 176, 112, 24
    for r in range(5):
        for c in range(4):
            box(gx + c * cw, gy + r * ch, gx + (c + 1) * cw, gy + (r + 1) * ch)
    labels = ["NAME", "DATE", "PAGES", "SIGNED"]
    for c, label in enumerate(labels):
        text(gx + c * cw + 6, gy + 8, label, 1)
    for r in range(1, 5):
        text(gx + 6, gy + r * ch + 8, "FAX %d" % (100 + r * 7), 1)
        text(gx + cw + 6, gy + r * ch + 8, "2024-0%d-1%d" % (r, r), 1)
        text(gx + 2 * cw + 6, gy + r * ch + 8, str(r * 3), 1)
    # a signature-like diagonal scribble and a circle stamp
    for t in range(0, 200):
        x = 40 + t
        y = 370 - (t * 3) // 20 + (6 if (t // 12) % 2 else 0)
        dot(x, y)
        dot(x, y + 1)
    cx, cy, rad = 400, 342, 30
    for y in range(cy - rad - 2, cy + rad + 3):
        for x in range(cx - rad - 2, cx + rad + 3):
            d = (x - cx) ** 2 + (y - cy) ** 2
            if (rad - 2) ** 2 <= d <= rad ** 2:
                dot(x, y)
    text(cx - 17, cy - 3, "SENT", 1)

    # The header has the layout bifaxdec writes, so a round trip gives the
    # same file byte for byte.
    out = bytearray(b"P4\n%10d\n%10d\n" % (WIDTH, HEIGHT))
    for row in img:
        for i in range(0, WIDTH, 8):
            byte = 0
            for b in range(8):
                x = i + b
                byte = (byte << 1) | (row[x] if x < WIDTH else 0)
            out.append(byte)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sample.pbm")
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
