#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Draws Tessaline's own pointer images and program icon as pixel art.

Writes HAND-M.CUR (the hand pointer), drag.ico (the row-dragging pointer),
tessaline.png / tessaline.ico (the program icon) and tessaline-<size>.png (the icon at the
icon theme's sizes) into the folder given as argument.
Only the standard library is used, so the images can be rebuilt anywhere.
"""
import math
import struct
import sys
import zlib
from pathlib import Path

# 32x32 pointing hand; '#' outline, '.' fill, anything else transparent. Hot spot at the fingertip.
HAND = """
      ##
     #..#
     #..#
     #..#
     #..#
     #..###
     #..#..###
     #..#..#..##
  ## #..#..#..#.#
 #..##........#..#
 #...#...........#
  #..............#
   #.............#
   #............#
    #...........#
    #..........#
     #.........#
     #.........#
     ###########
"""
HAND_HOTSPOT = (7, 1)

ICON_THEME_SIZES = (48, 128, 256)

# 32x32 two-headed vertical arrow over a row bar: a row being moved up or down.
DRAG = """
       #
      #.#
     #...#
    #.....#
   ####.####
      #.#
      #.#
 #############
 #...........#
 #...........#
 #############
      #.#
      #.#
   ####.####
    #.....#
     #...#
      #.#
       #
"""

OUTLINE = (0, 0, 0, 255)
FILL = (255, 255, 255, 255)
CLEAR = (0, 0, 0, 0)


def pixels_from_art(art, size=32):
    rows = art.strip("\n").split("\n")
    grid = [[CLEAR] * size for _ in range(size)]
    for y, row in enumerate(rows[:size]):
        for x, ch in enumerate(row[:size]):
            if ch == "#":
                grid[y][x] = OUTLINE
            elif ch == ".":
                grid[y][x] = FILL
    return grid


def icon_pixels(size=64):
    """A white page with a folded corner, blue text lines and a red PDF band."""
    grid = [[CLEAR] * size for _ in range(size)]
    left, top, right, bottom, fold = 12, 4, 52, 60, 12
    for y in range(top, bottom):
        for x in range(left, right):
            in_fold = x >= right - fold and y < top + fold and (x - (right - fold)) > (y - top)
            if in_fold:
                continue
            edge = x in (left, right - 1) or y in (top, bottom - 1) or (x - (right - fold)) == (y - top)
            grid[y][x] = (40, 40, 40, 255) if edge else (255, 255, 255, 255)
    for y in range(top + 14, top + 30, 4):
        for x in range(left + 6, right - 6):
            grid[y][x] = (52, 101, 164, 255)
    for y in range(top + 36, top + 50):
        for x in range(left - 4, right + 4):
            grid[y][x] = (204, 0, 0, 255)
    return grid


def scaled(grid, size):
    """The grid at another size: blown up to a size both divide, then each block averaged
    (alpha-weighted), so that no line or edge of the drawing is dropped."""
    n = len(grid)
    common = math.gcd(n, size)
    up, down = size // common, n // common
    out = []
    for ty in range(size):
        row = []
        for tx in range(size):
            total = [0, 0, 0, 0]
            for sy in range(ty * down, ty * down + down):
                for sx in range(tx * down, tx * down + down):
                    r, g, b, a = grid[sy // up][sx // up]
                    total = [total[0] + r * a, total[1] + g * a, total[2] + b * a, total[3] + a]
            alpha = total[3]
            row.append((0, 0, 0, 0) if alpha == 0 else
                       tuple(round(c / alpha) for c in total[:3]) + (round(alpha / (down * down)),))
        out.append(row)
    return out


def png_bytes(grid):
    height, width = len(grid), len(grid[0])
    raw = b"".join(b"\x00" + b"".join(bytes(p) for p in row) for row in grid)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def dib_bytes(grid):
    """A 32-bit BMP image with its AND mask, bottom-up, as icon entries hold it."""
    height, width = len(grid), len(grid[0])
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(bytes((b, g, r, a)) for row in reversed(grid) for (r, g, b, a) in row)
    stride = ((width + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(grid):
        bits = bytearray(stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + colour + bytes(mask)


def icon_file(grid, kind, hotspot=(0, 0)):
    """kind 1 is an icon, 2 a cursor whose entry carries the hot spot."""
    image = dib_bytes(grid)
    size = len(grid)
    planes, bits = (hotspot if kind == 2 else (1, 32))
    entry = struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, planes, bits, len(image), 6 + 16)
    return struct.pack("<HHH", 0, kind, 1) + entry + image


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    out.mkdir(parents=True, exist_ok=True)
    (out / "HAND-M.CUR").write_bytes(icon_file(pixels_from_art(HAND), 2, HAND_HOTSPOT))
    (out / "drag.ico").write_bytes(icon_file(pixels_from_art(DRAG), 1))
    program = icon_pixels()
    (out / "tessaline.png").write_bytes(png_bytes(program))
    # The sizes a desktop's menus, launchers and software centre ask of the icon theme.
    for size in ICON_THEME_SIZES:
        (out / f"tessaline-{size}.png").write_bytes(png_bytes(scaled(program, size)))
    (out / "tessaline.ico").write_bytes(icon_file(program, 1))


if __name__ == "__main__":
    main()
