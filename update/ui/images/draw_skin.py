#!/usr/bin/env python3
"""Draws the update panel's skin images as PNG files into this folder.

Run it after changing a drawing; the PNG files are kept in the repository and
embedded into the program at build time. Standard library only: shapes are
signed-distance functions sampled 4 x 4 per pixel.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = 4


def write_png(path, width, height, pixels):
    """pixels: rows of (r, g, b, a) tuples, 0..255."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                  + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def render(width, height, shade):
    """shade(x, y) -> (r, g, b, a) floats for a sample point; averaged per pixel."""
    rows = []
    for py in range(height):
        row = []
        for px in range(width):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    r, g, b, a = shade(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = SAMPLES * SAMPLES
            alpha = acc[3] / n
            if alpha > 0:
                color = [c / acc[3] for c in acc[:3]]
            else:
                color = [0, 0, 0]
            row.append(tuple(int(round(max(0, min(255, v)))) for v in color) + (int(round(alpha * 255)),))
        rows.append(row)
    return rows


def rounded_box(x, y, left, top, right, bottom, radius):
    """Signed distance to a rounded rectangle (negative inside)."""
    cx, cy = (left + right) / 2, (top + bottom) / 2
    hx, hy = (right - left) / 2 - radius, (bottom - top) / 2 - radius
    dx, dy = abs(x - cx) - hx, abs(y - cy) - hy
    outside = math.hypot(max(dx, 0), max(dy, 0))
    return outside + min(max(dx, dy), 0) - radius


def segment(x, y, ax, ay, bx, by):
    px, py, vx, vy = x - ax, y - ay, bx - ax, by - ay
    t = max(0.0, min(1.0, (px * vx + py * vy) / (vx * vx + vy * vy)))
    return math.hypot(px - vx * t, py - vy * t)


def mix(c1, c2, t):
    return tuple(a + (b - a) * t for a, b in zip(c1, c2))


TEAL = (18, 150, 136)
TEAL_DARK = (10, 104, 120)
LEAF = (120, 200, 110)


def logo(x, y):
    """A rounded tile with an arrow rising out of a tray: 'newer version'."""
    size = 44
    if rounded_box(x, y, 1, 1, size - 1, size - 1, 10) > 0:
        return (0, 0, 0, 0)
    base = mix(TEAL, TEAL_DARK, y / size)
    shaft = segment(x, y, 22, 30, 22, 13) - 2.6
    head = min(segment(x, y, 22, 11, 14.5, 18.5), segment(x, y, 22, 11, 29.5, 18.5)) - 2.6
    tray = min(segment(x, y, 11, 28, 11, 33), segment(x, y, 11, 33, 33, 33),
               segment(x, y, 33, 33, 33, 28)) - 2.2
    if min(shaft, head, tray) < 0:
        return (255, 255, 255, 1)
    return base + (1,)


def decoration(x, y):
    """Three soft waves fading to the left, drawn behind the texts."""
    width = 120
    fade = min(1.0, x / width * 1.6)
    best = None
    for i, (amp, phase, color) in enumerate(((7, 0.0, TEAL), (5, 1.3, LEAF), (4, 2.4, (90, 170, 220)))):
        wy = 20 + i * 7 + amp * math.sin(x / 17.0 + phase)
        d = abs(y - wy) - 1.1
        if d < 0.8 and (best is None or d < best[0]):
            best = (d, color)
    if best is None:
        return (0, 0, 0, 0)
    coverage = max(0.0, min(1.0, 0.8 - best[0]))
    return best[1] + (coverage * 0.55 * fade,)


def bar(fill):
    def shade(x, y):
        d = rounded_box(x, y, 0.5, 0.5, 242.5, 17.5, 8.5)
        if d > 0:
            return (0, 0, 0, 0)
        if fill:
            color = mix((52, 196, 120), (16, 140, 110), y / 18)
            if y < 7:
                color = mix((255, 255, 255), color, 0.7 + y / 23)
            return color + (1,)
        edge = d > -1.2
        return ((200, 206, 210) if edge else mix((236, 240, 242), (224, 229, 232), y / 18)) + (1,)
    return shade


def close_button(x, y):
    """Three 20 x 20 frames: normal, hover (red disc), pressed (darker disc)."""
    frame, fx = divmod(x, 20)
    frame = int(frame)
    cx, cy = 10, 10
    cross = min(segment(fx, y, 6, 6, 14, 14), segment(fx, y, 14, 6, 6, 14)) - 1.2
    disc = math.hypot(fx - cx, y - cy) - 9
    if frame == 0:
        return (120, 120, 120, 1) if cross < 0 else (0, 0, 0, 0)
    disc_color = (214, 64, 54) if frame == 1 else (168, 40, 34)
    if cross < 0 and disc < 0:
        return (255, 255, 255, 1)
    return disc_color + (1,) if disc < 0 else (0, 0, 0, 0)


IMAGES = {
    "logo_142.png": (44, 44, logo),
    "decoration_160.png": (120, 48, decoration),
    "progress_back_153.png": (243, 18, bar(False)),
    "progress_fill_152.png": (243, 18, bar(True)),
    "close_138.png": (60, 20, close_button),
}

if __name__ == "__main__":
    for name, (w, h, shade) in IMAGES.items():
        write_png(os.path.join(HERE, name), w, h, render(w, h, shade))
        print(name)
