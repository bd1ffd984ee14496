#!/usr/bin/env python3
"""Draws the window icon, icon.png (256x256 RGBA), at the repository root.

Standard library only: shapes are signed-distance fields sampled at pixel centres, which gives
smooth edges without supersampling, and the PNG is written with zlib. The same drawing exists as
app/www/logo.svg for the page; keep the two in step when changing either.

The drawing is laid out on a 256-unit square; --size N samples it at N x N pixels, so the small
menu icons are drawn at their own size rather than shrunk from the large one (a shrunk bitmap
blurs the thin cut line away).

Usage: scripts/make_icon.py [--size N] [OUTPUT]   (default: 256, icon.png beside scripts/)
"""
import math
import os
import struct
import sys
import zlib

SIZE = 256
CORNER = 56
TOP_LEFT = (0x14, 0xB8, 0xA6)      # teal
BOTTOM_RIGHT = (0x4F, 0x46, 0xE5)  # indigo
BAR_WIDTH = 20
# (centre x, height) of the waveform bars; the gap in the middle is where the cut falls.
BARS = [(44, 64), (72, 124), (100, 88), (156, 108), (184, 150), (212, 60)]
CUT_X = 128
CUT_DASH, CUT_GAP, CUT_WIDTH = 16, 10, 6
CUT_TOP, CUT_BOTTOM = 40, 212


def rounded_rect_sdf(px, py, cx, cy, half_w, half_h, radius):
    """Signed distance from (px, py) to a rounded rectangle centred on (cx, cy)."""
    qx = abs(px - cx) - half_w + radius
    qy = abs(py - cy) - half_h + radius
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - radius


def coverage(distance):
    return min(1.0, max(0.0, 0.5 - distance))


def shapes():
    """White shapes drawn over the background: (cx, cy, half_w, half_h, radius, opacity)."""
    out = []
    for x, h in BARS:
        out.append((x, SIZE / 2, BAR_WIDTH / 2, h / 2, BAR_WIDTH / 2, 1.0))
    y = CUT_TOP
    while y < CUT_BOTTOM:
        end = min(y + CUT_DASH, CUT_BOTTOM)
        out.append((CUT_X, (y + end) / 2, CUT_WIDTH / 2, (end - y) / 2, CUT_WIDTH / 2, 0.72))
        y += CUT_DASH + CUT_GAP
    return out


def render(pixels=SIZE):
    items = shapes()
    # Units of the drawing per output pixel; distances are measured in output pixels so that
    # every size gets edges one pixel soft.
    unit = SIZE / pixels
    rows = []
    for j in range(pixels):
        py = (j + 0.5) * unit
        row = bytearray([0])  # PNG filter type 0 (None) for this row
        for i in range(pixels):
            px = (i + 0.5) * unit
            alpha = coverage(
                rounded_rect_sdf(px, py, SIZE / 2, SIZE / 2, SIZE / 2, SIZE / 2, CORNER) / unit)
            t = (px + py) / (2 * SIZE)
            rgb = [a + (b - a) * t for a, b in zip(TOP_LEFT, BOTTOM_RIGHT)]
            # A soft light from the top left keeps the square from looking flat.
            glow = max(0.0, 1.0 - math.hypot(px - 60, py - 40) / 220) * 0.18
            rgb = [c + (255 - c) * glow for c in rgb]
            for cx, cy, hw, hh, r, opacity in items:
                if abs(px - cx) > hw + unit or abs(py - cy) > hh + unit:
                    continue
                a = coverage(rounded_rect_sdf(px, py, cx, cy, hw, hh, r) / unit) * opacity
                rgb = [c + (255 - c) * a for c in rgb]
            row += bytes([round(rgb[0]), round(rgb[1]), round(rgb[2]), round(alpha * 255)])
        rows.append(bytes(row))
    return b"".join(rows)


def png(width, height, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    args = sys.argv[1:]
    pixels = SIZE
    if len(args) >= 2 and args[0] == "--size":
        if not args[1].isdigit() or not 1 <= int(args[1]) <= 1024:
            sys.exit(f"make_icon.py: --size wants a whole number from 1 to 1024, not {args[1]!r}")
        pixels = int(args[1])
        args = args[2:]
    if len(args) > 1 or (args and args[0].startswith("-")):
        sys.exit("usage: make_icon.py [--size N] [OUTPUT]")
    target = args[0] if args else os.path.join(here, "..", "icon.png")
    data = png(pixels, pixels, render(pixels))
    tmp = target + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, target)
    print(f"wrote {os.path.normpath(target)} ({len(data)} bytes)")


if __name__ == "__main__":
    main()
