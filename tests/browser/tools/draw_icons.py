#!/usr/bin/env python3
"""Draws the QUORVEX mark into web/: brand-mark.png, apple-touch-icon.png and favicon.ico.

Standard library only, so that the icons can be redrawn on any machine. The mark is a dark
rounded tile holding a light ring with a short tail at the lower right (a Q that is also a
plug seen end-on). Shapes are sampled on a sub-pixel grid for smooth edges.

Usage: tests/browser/tools/draw_icons.py [web-dir]
"""
import math
import os
import struct
import sys
import zlib

INK = (43, 42, 40)      # the page's dark grey
PAPER = (238, 235, 230)  # the page's warm light grey
SAMPLES = 4              # sub-pixel grid per axis


def coverage(size, inside):
    """Returns a size x size grid of 0..1: how much of each pixel `inside(x, y)` covers.

    x and y are in the unit square, (0, 0) top left.
    """
    grid = []
    step = 1.0 / (size * SAMPLES)
    for py in range(size):
        row = []
        for px in range(size):
            hits = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px * SAMPLES + sx + 0.5) * step
                    y = (py * SAMPLES + sy + 0.5) * step
                    hits += inside(x, y)
            row.append(hits / (SAMPLES * SAMPLES))
        grid.append(row)
    return grid


def in_tile(x, y, radius=0.22):
    # Rounded square filling the unit square.
    cx = min(max(x, radius), 1 - radius)
    cy = min(max(y, radius), 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def in_square(x, y):
    return True


def in_ring(x, y):
    d = math.hypot(x - 0.47, y - 0.47)
    if 0.17 <= d <= 0.29:
        return True
    # The tail: a short bar leaving the ring towards the lower right.
    u = ((x - 0.47) + (y - 0.47)) / math.sqrt(2)  # along the diagonal
    v = ((x - 0.47) - (y - 0.47)) / math.sqrt(2)  # across it
    return 0.18 <= u <= 0.41 and abs(v) <= 0.06


def draw(size, tile=True, shape=in_tile):
    """RGBA rows of the mark at `size` pixels, the tile cut to `shape`."""
    bg = coverage(size, shape) if tile else None
    fg = coverage(size, lambda x, y: shape(x, y) and in_ring(x, y))
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            a_bg = bg[py][px] if tile else 0.0
            a_fg = fg[py][px]
            if tile:
                # Ring painted over the tile; alpha comes from the tile's edge.
                rgb = [round(INK[i] * (1 - a_fg) + PAPER[i] * a_fg) for i in range(3)]
                alpha = round(255 * max(a_bg, a_fg))
            else:
                rgb, alpha = list(INK), round(255 * a_fg)
            row += bytes(rgb + [alpha])
        rows.append(bytes(row))
    return rows


def png(rows, size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\x00" + r for r in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    """An ICO file whose entries are PNG images, as every current browser reads them."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def main():
    web = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), "..", "..", "..", "web")
    outputs = {
        "brand-mark.png": png(draw(64), 64),
        # iOS rounds the corners itself and shows transparency as black: fill the square.
        "apple-touch-icon.png": png(draw(180, shape=in_square), 180),
        "favicon.ico": ico([(s, png(draw(s), s)) for s in (16, 32, 48)]),
    }
    for name, data in outputs.items():
        with open(os.path.join(web, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
