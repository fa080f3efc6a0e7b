#!/usr/bin/env python3
"""Draws the report-list pictures and the program icon as 16-colour PNGs.

The program icon (the disc) is drawn for each size it is used at: 16 and 32
for the window, and 16 to 256 for the desktop's icon theme, each from the
same geometry with lines as thick as the size calls for, never scaled.

The pictures are drawn here, pixel by pixel, in the classic 16-colour
palette; light grey (#C0C0C0) is transparent. Run it to write the PNG files
beside it:  python3 draw_icons.py
"""

import math
import os
import struct
import zlib

# The classic 16-colour palette.
PALETTE = [
    (0x00, 0x00, 0x00),  # 0 black
    (0x80, 0x00, 0x00),  # 1 maroon
    (0x00, 0x80, 0x00),  # 2 green
    (0x80, 0x80, 0x00),  # 3 olive
    (0x00, 0x00, 0x80),  # 4 navy
    (0x80, 0x00, 0x80),  # 5 purple
    (0x00, 0x80, 0x80),  # 6 teal
    (0xC0, 0xC0, 0xC0),  # 7 light grey: transparent
    (0x80, 0x80, 0x80),  # 8 grey
    (0xFF, 0x00, 0x00),  # 9 red
    (0x00, 0xFF, 0x00),  # 10 lime
    (0xFF, 0xFF, 0x00),  # 11 yellow
    (0x00, 0x00, 0xFF),  # 12 blue
    (0xFF, 0x00, 0xFF),  # 13 fuchsia
    (0x00, 0xFF, 0xFF),  # 14 aqua
    (0xFF, 0xFF, 0xFF),  # 15 white
]
BLACK, NAVY, GREEN, TEAL = 0, 4, 2, 6
CLEAR, GREY, RED, LIME, YELLOW, BLUE = 7, 8, 9, 10, 11, 12
FUCHSIA, AQUA, WHITE = 13, 14, 15


class Canvas:
    def __init__(self, size):
        self.size = size
        self.px = [[CLEAR] * size for _ in range(size)]

    def dot(self, x, y, c):
        if 0 <= x < self.size and 0 <= y < self.size:
            self.px[y][x] = c

    def fill(self, x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.dot(x, y, c)

    def frame(self, x0, y0, x1, y1, c):
        self.fill(x0, y0, x1, y0, c)
        self.fill(x0, y1, x1, y1, c)
        self.fill(x0, y0, x0, y1, c)
        self.fill(x1, y0, x1, y1, c)


def server(c):
    # The tower: black outline, grey face lit from the top left.
    c.frame(4, 0, 11, 11, BLACK)
    c.fill(5, 1, 10, 10, GREY)
    c.fill(5, 1, 10, 1, WHITE)
    c.fill(5, 1, 5, 10, WHITE)
    # Two drive bays, a power light.
    c.fill(7, 3, 9, 3, BLACK)
    c.fill(7, 5, 9, 5, BLACK)
    c.dot(9, 8, LIME)
    # The cable down to the network bar.
    c.fill(7, 12, 8, 12, BLACK)
    c.fill(0, 13, 15, 13, BLUE)
    c.fill(0, 14, 15, 14, NAVY)


def server_disabled(c):
    server(c)
    # A red X, two pixels thick, across the whole picture.
    for i in range(1, 15):
        for x in (i, i + 1, 15 - i, 14 - i):
            c.dot(x, i, RED)


def drive(c):
    # A hard-disk box seen from the front and above.
    c.frame(1, 4, 14, 11, BLACK)
    c.fill(2, 5, 13, 6, WHITE)
    c.fill(2, 7, 13, 10, GREY)
    c.fill(2, 7, 13, 7, BLACK)
    c.fill(3, 9, 7, 9, BLACK)
    c.dot(12, 9, LIME)


def console(c):
    # A small console window: title bar, white characters on black.
    c.frame(0, 1, 15, 14, GREY)
    c.fill(1, 2, 14, 3, NAVY)
    c.dot(13, 2, WHITE)
    c.fill(1, 4, 14, 13, BLACK)
    for x, y in ((2, 5), (3, 6), (2, 7), (5, 7), (6, 7)):  # the prompt ">_"
        c.dot(x, y, WHITE)
    for x in (2, 3, 5, 6, 7, 9, 10):
        c.dot(x, 10, WHITE)
    for x in (2, 3, 4, 6, 7):
        c.dot(x, 12, WHITE)


def disc(c):
    # A shining disc with a hole through its middle.
    n = c.size
    centre = n / 2.0
    radius = n / 2.0 - 0.25
    hole = n / 10.0
    hub = n / 5.0
    # One pixel up to 32; thicker above so the rims still show at 256.
    line = max(1.0, n / 32.0)
    for y in range(n):
        for x in range(n):
            dx, dy = x + 0.5 - centre, y + 0.5 - centre
            d = math.hypot(dx, dy)
            if d > radius:
                continue
            angle = math.degrees(math.atan2(-dy, dx)) % 360
            if d > radius - line:
                colour = BLACK
            elif d <= hole:
                colour = CLEAR
            elif d <= hole + line:
                colour = GREY
            elif d <= hub:
                colour = WHITE
            elif d <= hub + 0.8 * line:
                colour = GREY
            elif 20 <= angle < 50 or 200 <= angle < 230:
                colour = AQUA
            elif 50 <= angle < 70 or 230 <= angle < 250:
                colour = FUCHSIA
            elif 70 <= angle < 85 or 250 <= angle < 265:
                colour = YELLOW
            else:
                colour = WHITE if d < radius - 2.0 * line or angle < 180 else GREY
            c.dot(x, y, colour)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(canvas):
    n = canvas.size
    header = struct.pack(">IIBBBBB", n, n, 4, 3, 0, 0, 0)  # 4-bit palette
    palette = b"".join(bytes(rgb) for rgb in PALETTE)
    alpha = bytes(0 if i == CLEAR else 255 for i in range(len(PALETTE)))
    raw = bytearray()
    for row in canvas.px:
        raw.append(0)
        for i in range(0, n, 2):
            raw.append((row[i] << 4) | row[i + 1])
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"PLTE", palette) +
            chunk(b"tRNS", alpha) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) +
            chunk(b"IEND", b""))


PICTURES = [
    ("SVR.png", 16, server),
    ("IP.png", 16, console),
    ("DRV.png", 16, drive),
    ("SVR_DIS.png", 16, server_disabled),
    ("disc16.png", 16, disc),
    ("disc32.png", 32, disc),
    ("disc48.png", 48, disc),
    ("disc64.png", 64, disc),
    ("disc128.png", 128, disc),
    ("disc256.png", 256, disc),
]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, size, draw in PICTURES:
        canvas = Canvas(size)
        draw(canvas)
        with open(os.path.join(here, name), "wb") as out:
            out.write(png(canvas))


if __name__ == "__main__":
    main()
