#!/usr/bin/env python3
"""Draws the client's icon set into resources/icons/<id>.png (32x32 RGBA images, the form
WinLoadPointer reads). Run from the source tree: scripts/make_icons.py"""
import os
import struct
import sys
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "icons")

# Colours (r, g, b)
YELLOW = (230, 190, 60)
DARK_YELLOW = (170, 130, 30)
BLUE = (50, 90, 200)
RED = (210, 40, 40)
GREEN = (40, 160, 60)
GREY = (150, 150, 150)
WHITE = (250, 250, 250)
BLACK = (20, 20, 20)
ORANGE = (240, 140, 20)
PURPLE = (140, 60, 170)


def canvas(n):
    return [[None] * n for _ in range(n)]


def rect(c, x0, y0, x1, y1, col):
    n = len(c)
    for y in range(max(0, y0), min(n, y1)):
        for x in range(max(0, x0), min(n, x1)):
            c[y][x] = col


def frame(c, x0, y0, x1, y1, col):
    rect(c, x0, y0, x1, y0 + 1, col)
    rect(c, x0, y1 - 1, x1, y1, col)
    rect(c, x0, y0, x0 + 1, y1, col)
    rect(c, x1 - 1, y0, x1, y1, col)


def disc(c, cx, cy, r, col):
    n = len(c)
    for y in range(n):
        for x in range(n):
            if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                c[y][x] = col


def s(v, n):
    return v * n // 32


def folder(c, n, body, open_=False):
    rect(c, s(2, n), s(8, n), s(14, n), s(12, n), body)
    rect(c, s(2, n), s(11, n), s(30, n), s(28, n), body)
    frame(c, s(2, n), s(11, n), s(30, n), s(28, n), DARK_YELLOW)
    if open_:
        rect(c, s(6, n), s(16, n), s(31, n), s(28, n), WHITE)
        frame(c, s(6, n), s(16, n), s(31, n), s(28, n), DARK_YELLOW)


def envelope(c, n, body=WHITE, edge=BLACK):
    rect(c, s(3, n), s(8, n), s(29, n), s(25, n), body)
    frame(c, s(3, n), s(8, n), s(29, n), s(25, n), edge)
    for i in range(s(13, n)):
        x = s(3, n) + i
        y = s(8, n) + i * s(8, n) // max(1, s(13, n))
        if 0 <= y < n:
            c[y][x] = edge
            c[y][n - 1 - x] = edge


def person(c, n, col):
    disc(c, s(16, n), s(10, n), s(6, n), col)
    rect(c, s(7, n), s(18, n), s(25, n), s(30, n), col)


def badge(c, n, col):
    disc(c, s(25, n), s(25, n), s(5, n), col)


def paperclip(c, n, col):
    frame(c, s(10, n), s(4, n), s(22, n), s(28, n), col)
    frame(c, s(13, n), s(8, n), s(19, n), s(24, n), col)


def draw(res, n):
    c = canvas(n)
    # accounts
    if res in (203, 256):
        person(c, n, BLUE)
        if res == 256:
            badge(c, n, RED)
    # folders: closed 204 211 212 234, open 205 209 210 235, with unread below 305 306 307
    elif res in (204, 211, 212, 234, 205, 209, 210, 235, 305, 306, 307):
        open_ = res in (205, 209, 210, 235)
        folder(c, n, YELLOW, open_)
        if res in (211, 209, 307):
            rect(c, s(8, n), s(18, n), s(24, n), s(22, n), GREY)  # holds mail
        if res in (212, 210, 306):
            badge(c, n, RED)  # unread mail
        if res in (234, 235):
            badge(c, n, GREEN)  # re-indexing
        if res in (305, 306, 307):
            rect(c, s(2, n), s(28, n), s(10, n), s(31, n), RED)  # unread below
    # message states
    elif res in (201, 220, 213, 207, 236, 237, 208, 214, 215, 230, 231, 232, 233, 240, 241, 238, 239):
        closed = res in (201, 230, 232, 240, 238)
        envelope(c, n, WHITE if not closed else (255, 250, 200))
        marks = {220: PURPLE, 213: ORANGE, 207: GREEN, 236: GREEN, 237: GREEN, 208: BLUE, 214: BLUE,
                 215: BLUE, 230: RED, 231: RED, 232: YELLOW, 233: YELLOW, 240: GREEN, 241: GREEN,
                 238: BLUE, 239: BLUE}
        if res in marks:
            badge(c, n, marks[res])
        if res in (236, 214, 230, 231, 240, 241):
            rect(c, s(4, n), s(26, n), s(10, n), s(31, n), RED)  # high / low priority bar
    # attachments and PGP states
    elif res in (202, 222, 223, 224, 225):
        paperclip(c, n, GREY)
        if res != 202:
            badge(c, n, {222: GREEN, 223: BLUE, 224: ORANGE, 225: RED}[res])
    elif res in (130, 129):
        rect(c, s(4, n), s(4, n), s(28, n), s(28, n), GREY if res == 130 else BLUE)
    elif res == 206:
        envelope(c, n, (220, 220, 255))
    elif res in (221, 250, 227):
        envelope(c, n, WHITE, {221: GREEN, 250: BLUE, 227: RED}[res])
    elif res in (300, 301, 302, 303):
        person(c, n, {300: GREEN, 301: BLUE, 302: ORANGE, 303: PURPLE}[res])
    elif res in (404, 405):
        disc(c, s(16, n), s(16, n), s(12, n), GREEN if res == 404 else RED)
    elif res in (9201, 9202, 9203):
        rect(c, s(6, n), s(6, n), s(26, n), s(26, n), {9201: BLUE, 9202: GREEN, 9203: RED}[res])
    elif res in (1, 2):
        envelope(c, n, WHITE, BLUE if res == 1 else RED)
    elif res == 9000:  # the server view: a server with a letter in front of it
        rect(c, s(2, n), s(2, n), s(18, n), s(30, n), GREY)
        frame(c, s(2, n), s(2, n), s(18, n), s(30, n), BLACK)
        for y in (7, 12, 17):
            rect(c, s(5, n), s(y, n), s(15, n), s(y + 2, n), BLACK)
        rect(c, s(12, n), s(16, n), s(31, n), s(29, n), WHITE)
        frame(c, s(12, n), s(16, n), s(31, n), s(29, n), BLUE)
        for i in range(s(10, n)):
            c[s(16, n) + i * s(6, n) // max(1, s(10, n))][s(12, n) + i] = BLUE
            c[s(16, n) + i * s(6, n) // max(1, s(10, n))][s(30, n) - i] = BLUE
    else:
        rect(c, 0, 0, n, n, GREY)
    return c


def png(pixels):
    """A PNG image (8-bit RGBA) of rows of (r, g, b) or None (transparent), top row first."""
    n = len(pixels)
    raw = b""
    for row in pixels:
        raw += b"\0" + b"".join(bytes(p) + b"\xff" if p else b"\0\0\0\0" for p in row)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


IDS = [203, 256, 204, 211, 212, 234, 205, 209, 210, 235, 305, 306, 307, 130, 129, 201, 220, 213, 207,
       236, 237, 208, 214, 215, 230, 231, 232, 233, 240, 241, 238, 239, 202, 222, 223, 224, 225, 206,
       221, 250, 227, 300, 301, 302, 303, 404, 405, 9201, 9202, 9203, 2, 1, 9000]


def main():
    os.makedirs(OUT, exist_ok=True)
    for res in IDS:
        with open(os.path.join(OUT, "%d.png" % res), "wb") as f:
            f.write(png(draw(res, 32)))
    print("wrote %d icons to %s" % (len(IDS), os.path.normpath(OUT)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
