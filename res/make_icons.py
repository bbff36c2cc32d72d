#!/usr/bin/env python3
"""Draws the toolbar images, the zoom cursor and the program icon as PNG files.

Run from anywhere; writes into the folder of this script. Only the standard library is used.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

BLACK = (0, 0, 0, 255)
WHITE = (255, 255, 255, 255)
GREY = (128, 128, 128, 255)
LIGHT = (200, 200, 200, 255)
DARK = (64, 64, 64, 255)
BLUE = (0, 0, 255, 255)
NAVY = (0, 0, 128, 255)
RED = (220, 0, 0, 255)
GREEN = (0, 160, 0, 255)
YELLOW = (240, 200, 0, 255)
TEAL = (0, 128, 128, 255)


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[(0, 0, 0, 0)] * w for _ in range(h)]

    def set(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def fill(self, x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.set(x, y, c)

    def rect(self, x0, y0, x1, y1, c):
        self.line(x0, y0, x1, y0, c)
        self.line(x1, y0, x1, y1, c)
        self.line(x1, y1, x0, y1, c)
        self.line(x0, y1, x0, y0, c)

    def line(self, x0, y0, x1, y1, c):
        dx, dy = abs(x1 - x0), -abs(y1 - y0)
        sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
        err = dx + dy
        while True:
            self.set(x0, y0, c)
            if x0 == x1 and y0 == y1:
                return
            e2 = 2 * err
            if e2 >= dy:
                err += dy
                x0 += sx
            if e2 <= dx:
                err += dx
                y0 += sy

    def circle(self, cx, cy, r, c, width=1.0):
        for y in range(self.h):
            for x in range(self.w):
                d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                if abs(d - r) <= width / 2:
                    self.set(x, y, c)

    def disc(self, cx, cy, r, c):
        for y in range(self.h):
            for x in range(self.w):
                if math.hypot(x + 0.5 - cx, y + 0.5 - cy) <= r:
                    self.set(x, y, c)

    def polygon(self, pts, c):
        for y in range(self.h):
            for x in range(self.w):
                if inside(pts, x + 0.5, y + 0.5):
                    self.set(x, y, c)

    def save(self, name):
        raw = b"".join(b"\0" + b"".join(struct.pack("BBBB", *p) for p in row) for row in self.px)

        def chunk(tag, data):
            body = tag + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

        png = b"\x89PNG\r\n\x1a\n"
        png += chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(raw, 9))
        png += chunk(b"IEND", b"")
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(png)


def inside(pts, x, y):
    result = False
    j = len(pts) - 1
    for i in range(len(pts)):
        xi, yi = pts[i]
        xj, yj = pts[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            result = not result
        j = i
    return result


def page(c, x0, y0, x1, y1):
    c.fill(x0, y0, x1, y1, WHITE)
    c.rect(x0, y0, x1, y1, BLACK)


def icon_new():
    c = Canvas(16, 16)
    c.polygon([(3, 1), (10, 1), (14, 5), (14, 15), (3, 15)], WHITE)
    c.line(3, 1, 9, 1, BLACK)
    c.line(9, 1, 13, 5, BLACK)
    c.line(13, 5, 13, 14, BLACK)
    c.line(13, 14, 3, 14, BLACK)
    c.line(3, 14, 3, 1, BLACK)
    c.line(9, 1, 9, 5, BLACK)
    c.line(9, 5, 13, 5, BLACK)
    return c


def icon_open():
    c = Canvas(16, 16)
    c.fill(1, 4, 12, 13, YELLOW)
    c.rect(1, 4, 12, 13, DARK)
    c.fill(2, 3, 6, 3, YELLOW)
    c.line(2, 3, 6, 3, DARK)
    c.polygon([(3, 8), (15.5, 8), (13, 14), (1, 14)], (255, 230, 120, 255))
    c.line(3, 7, 15, 7, DARK)
    c.line(15, 7, 12, 13, DARK)
    c.line(3, 7, 1, 13, DARK)
    return c


def icon_save_as():
    c = Canvas(16, 16)
    c.fill(1, 1, 14, 14, NAVY)
    c.fill(4, 1, 11, 6, WHITE)
    c.fill(4, 9, 11, 14, LIGHT)
    c.fill(9, 10, 10, 13, NAVY)
    c.rect(1, 1, 14, 14, BLACK)
    c.line(11, 15, 15, 11, RED)
    c.line(12, 15, 15, 12, RED)
    return c


def icon_copy():
    c = Canvas(16, 16)
    page(c, 1, 1, 9, 11)
    for y in (4, 6, 8):
        c.line(3, y, 7, y, GREY)
    page(c, 6, 4, 14, 14)
    for y in (7, 9, 11):
        c.line(8, y, 12, y, GREY)
    return c


def icon_paste():
    c = Canvas(16, 16)
    c.fill(2, 2, 12, 14, (170, 120, 60, 255))
    c.rect(2, 2, 12, 14, DARK)
    c.fill(5, 1, 9, 3, GREY)
    c.rect(5, 1, 9, 3, BLACK)
    page(c, 7, 6, 14, 15)
    for y in (9, 11, 13):
        c.line(9, y, 12, y, GREY)
    return c


def icon_about():
    c = Canvas(16, 16)
    c.disc(8, 8, 7.2, NAVY)
    c.fill(7, 3, 8, 4, WHITE)
    c.fill(7, 6, 8, 12, WHITE)
    c.fill(6, 6, 6, 6, WHITE)
    c.fill(6, 12, 9, 12, WHITE)
    return c


def icon_build():
    c = Canvas(16, 16)
    c.polygon([(4, 2), (14, 8), (4, 14)], GREEN)
    c.line(4, 2, 4, 13, DARK)
    c.line(4, 2, 13, 8, DARK)
    c.line(4, 13, 13, 8, DARK)
    return c


def icon_stop():
    c = Canvas(16, 16)
    r = 7.0
    pts = [(8 + r * math.cos(math.pi / 8 + k * math.pi / 4), 8 + r * math.sin(math.pi / 8 + k * math.pi / 4))
           for k in range(8)]
    c.polygon(pts, RED)
    c.fill(4, 7, 11, 8, WHITE)
    return c


def magnifier(c, sign):
    c.disc(6.5, 6.5, 5, (220, 240, 255, 255))
    c.circle(6.5, 6.5, 5, BLACK, 1.3)
    for k in range(4):
        c.line(10 + k, 11 + k, 11 + k, 10 + k, DARK)
        c.line(10 + k, 10 + k, 11 + k, 11 + k, DARK)
    c.line(4, 6, 9, 6, BLACK)
    if sign == "+":
        c.line(6, 4, 6, 9, BLACK)
        c.line(7, 4, 7, 9, BLACK)
    c.line(4, 7, 9, 7, BLACK)


def icon_zoom_in():
    c = Canvas(16, 16)
    magnifier(c, "+")
    return c


def icon_zoom_out():
    c = Canvas(16, 16)
    magnifier(c, "-")
    return c


def icon_center():
    c = Canvas(16, 16)
    c.rect(1, 1, 14, 14, GREY)
    c.circle(8, 8, 4.5, BLUE, 1.2)
    c.line(8, 2, 8, 13, BLACK)
    c.line(2, 8, 13, 8, BLACK)
    return c


def icon_origin():
    c = Canvas(16, 16)
    c.line(3, 2, 3, 13, BLACK)
    c.line(3, 13, 14, 13, BLACK)
    c.line(2, 3, 3, 2, BLACK)
    c.line(4, 3, 3, 2, BLACK)
    c.line(13, 12, 14, 13, BLACK)
    c.line(13, 14, 14, 13, BLACK)
    c.disc(3.5, 13.5, 2, RED)
    return c


def icon_boundary():
    c = Canvas(16, 16)
    pts = [(8 + 6.5 * math.cos(k * math.pi / 3 + math.pi / 6), 8 + 6.5 * math.sin(k * math.pi / 3 + math.pi / 6))
           for k in range(6)]
    for k in range(6):
        x0, y0 = pts[k]
        x1, y1 = pts[(k + 1) % 6]
        c.line(round(x0), round(y0), round(x1), round(y1), BLUE)
    for k in range(0, 6, 2):
        x0, y0 = pts[k]
        x1, y1 = pts[(k + 1) % 6]
        c.line(round((x0 + x1) / 2), round((y0 + y1) / 2), round((x0 + x1) / 2 * 0.8 + 1.6),
               round((y0 + y1) / 2 * 0.8 + 1.6), RED)
    return c


def icon_options():
    c = Canvas(16, 16)
    for k, y in enumerate((2, 7, 12)):
        c.rect(1, y, 4, y + 3, BLACK)
        c.line(7, y + 1, 14, y + 1, DARK)
        c.line(7, y + 2, 12, y + 2, GREY)
        if k != 1:
            c.line(2, y + 1, 3, y + 2, GREEN)
            c.line(2, y + 2, 3, y + 1, GREEN)
    return c


def icon_graphics():
    c = Canvas(16, 16)
    c.fill(1, 1, 6, 6, BLUE)
    c.fill(9, 1, 14, 6, RED)
    c.fill(1, 9, 6, 14, GREEN)
    c.fill(9, 9, 14, 14, LIGHT)
    c.rect(9, 9, 14, 14, GREY)
    return c


def icon_rotations():
    c = Canvas(16, 16)
    for y in range(16):
        for x in range(16):
            d = math.hypot(x + 0.5 - 8, y + 0.5 - 8)
            a = math.atan2(y + 0.5 - 8, x + 0.5 - 8)
            if abs(d - 5.2) <= 0.8 and not (-0.2 < a < 0.9):
                c.set(x, y, TEAL)
    c.polygon([(10.5, 8.5), (15.5, 8.5), (13, 11.5)], TEAL)
    return c


def icon_edit_bar():
    c = Canvas(16, 16)
    page(c, 1, 1, 12, 14)
    for y in (4, 6, 8, 10, 12):
        c.line(3, y, 10, y, GREY)
    for k in range(6):
        c.set(9 + k, 10 - k, YELLOW)
        c.set(10 + k, 10 - k, (200, 120, 0, 255))
        c.set(9 + k, 9 - k, (200, 120, 0, 255))
    c.set(8, 11, BLACK)
    return c


def arrow(direction):
    c = Canvas(16, 16)
    if direction < 0:
        c.polygon([(1.5, 8), (8, 1.5), (8, 5), (14.5, 5), (14.5, 11), (8, 11), (8, 14.5)], BLUE)
    else:
        c.polygon([(14.5, 8), (8, 1.5), (8, 5), (1.5, 5), (1.5, 11), (8, 11), (8, 14.5)], BLUE)
    return c


def cursor():
    c = Canvas(32, 32)
    c.disc(12, 12, 8.5, (255, 255, 255, 90))
    c.circle(12, 12, 8.5, WHITE, 3.2)
    c.circle(12, 12, 8.5, BLACK, 1.4)
    for k in range(9):
        c.fill(18 + k, 18 + k, 20 + k, 20 + k, BLACK)
    c.line(19, 17, 29, 27, WHITE)
    c.line(17, 19, 27, 29, WHITE)
    c.line(8, 12, 16, 12, BLACK)
    c.line(12, 8, 12, 16, BLACK)
    return c


def app_icon(size):
    c = Canvas(size, size)
    s = size / 32.0
    cx, cy, r = 16 * s, 16 * s, 14.5 * s
    corner = [(cx + r * math.cos(math.radians(90 + 60 * k)), cy - r * math.sin(math.radians(90 + 60 * k)))
              for k in range(6)]
    centre = (cx, cy)
    colours = [(200, 200, 200, 255), (0, 0, 255, 255), (255, 0, 0, 255)]
    for k in range(3):
        c.polygon([centre, corner[2 * k], corner[2 * k + 1], corner[(2 * k + 2) % 6]], colours[k])
    return c


def main():
    out = os.path.join(HERE, "icons")
    os.makedirs(out, exist_ok=True)
    icons = {
        "new": icon_new, "open": icon_open, "save_as": icon_save_as, "copy": icon_copy,
        "paste": icon_paste, "about": icon_about, "build": icon_build, "stop": icon_stop,
        "zoom_in": icon_zoom_in, "zoom_out": icon_zoom_out, "center": icon_center,
        "origin": icon_origin, "boundary": icon_boundary, "options": icon_options,
        "graphics": icon_graphics, "rotations": icon_rotations, "edit_bar": icon_edit_bar,
        "previous": lambda: arrow(-1), "next": lambda: arrow(1),
    }
    for name, draw in icons.items():
        draw().save(os.path.join("icons", name + ".png"))
    cursor().save("zoom_cursor.png")
    for size in (16, 32, 48):
        app_icon(size).save("quiltor%d.png" % size)


if __name__ == "__main__":
    main()
