#!/usr/bin/env python3
"""Renders the console's seven logo images (our own artwork) into assets/images/.

The mark is a rounded tile with a handset-like arc and three signal waves; the
"with text" variants add the product name in a small built-in pixel font. Pure
standard library (zlib), so it runs anywhere; the PNGs are committed and the build
never runs this script.
Usage: tools/logo/render_logos.py [output-dir]
"""
import math
import os
import struct
import sys
import zlib

FONT = {  # 5x7 glyphs, one string per row
    "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    "E": ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
    "L": ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
    "O": [".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "V": ["#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."],
    "A": [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "R": ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    "I": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "#####"],
    "X": ["#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"],
}

BLUE = (37, 99, 235)
SKY = (147, 197, 253)
WHITE = (255, 255, 255)
INK = (15, 23, 42)


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[(0, 0, 0, 0)] * w for _ in range(h)]

    def blend(self, x, y, rgb, a):
        if not (0 <= x < self.w and 0 <= y < self.h) or a <= 0:
            return
        r0, g0, b0, a0 = self.px[y][x]
        a = min(1.0, a)
        out_a = a + a0 / 255 * (1 - a)
        if out_a == 0:
            return
        mix = [(c * a + c0 * (a0 / 255) * (1 - a)) / out_a for c, c0 in zip(rgb, (r0, g0, b0))]
        self.px[y][x] = (*(round(c) for c in mix), round(out_a * 255))

    def png(self):
        raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in self.px)
        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def coverage(f, x, y, n=3):
    """Anti-aliased coverage of the pixel (x, y) by the shape test f."""
    hits = sum(f(x + (i + 0.5) / n, y + (j + 0.5) / n) for i in range(n) for j in range(n))
    return hits / (n * n)


def draw_mark(c, ox, oy, size, tile=BLUE, fg=WHITE, mono=False):
    r = size * 0.22
    def in_tile(x, y):
        dx = max(abs(x - (ox + size / 2)) - (size / 2 - r), 0)
        dy = max(abs(y - (oy + size / 2)) - (size / 2 - r), 0)
        return dx * dx + dy * dy <= r * r
    cx, cy = ox + size * 0.36, oy + size * 0.64
    def in_waves(x, y):
        d = math.hypot(x - cx, y - cy)
        if d <= size * 0.09:
            return True
        ang = math.atan2(cy - y, x - cx)
        return 0.05 < ang < math.pi / 2 - 0.05 and any(abs(d - size * k) <= size * 0.045 for k in (0.2, 0.34, 0.48))
    for y in range(oy, oy + size):
        for x in range(ox, ox + size):
            a = coverage(in_tile, x, y)
            if a:
                col = tile
                if not mono:
                    t = (x - ox + y - oy) / (2 * size)  # diagonal gradient toward sky blue
                    col = tuple(round(b + (s - b) * t * 0.6) for b, s in zip(tile, SKY))
                c.blend(x, y, col, a)
            w = coverage(in_waves, x, y)
            if w and a:
                c.blend(x, y, fg, w)


def draw_text(c, text, ox, oy, scale, rgb):
    x = ox
    for ch in text:
        for row, bits in enumerate(FONT[ch]):
            for col, bit in enumerate(bits):
                if bit == "#":
                    for yy in range(scale):
                        for xx in range(scale):
                            c.blend(x + col * scale + xx, oy + row * scale + yy, rgb, 1)
        x += 6 * scale


def text_width(text, scale):
    return len(text) * 6 * scale - scale


def render(out):
    os.makedirs(out, exist_ok=True)
    def save(name, canvas):
        with open(os.path.join(out, name), "wb") as f:
            f.write(canvas.png())

    c = Canvas(256, 256); draw_mark(c, 8, 8, 240); save("Tellovarix-icon-only.png", c)
    c = Canvas(256, 256); draw_mark(c, 8, 8, 240); save("Tellovarix-Cloud-Logo.png", c)
    c = Canvas(256, 256); draw_mark(c, 8, 8, 240, tile=INK, fg=SKY); save("Tellovarix-Cloud-LogoB.png", c)
    c = Canvas(256, 256); draw_mark(c, 8, 8, 240, tile=INK, fg=WHITE, mono=True)
    save("Tellovarix-Cloud-LogoBW1.png", c)
    c = Canvas(512, 256)
    draw_mark(c, 8, 8, 240); draw_mark(c, 264, 8, 240, tile=INK, fg=SKY)
    save("Tellovarix-Dual-Logo.png", c)
    name, scale = "TELLOVARIX", 8
    width = 128 + 24 + text_width(name, scale) + 16
    for file, ink in (("Tellovarix-horizontal-with-text.png", INK),
                      ("Tellovarix-horizontal-with-text-cloud.png", BLUE)):
        c = Canvas(width, 128)
        draw_mark(c, 4, 4, 120)
        draw_text(c, name, 128 + 24, (128 - 7 * scale) // 2, scale, ink)
        save(file, c)


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    render(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "assets", "images"))
