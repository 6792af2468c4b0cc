#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Average character width of font files, to pick the nearest face for a Word font that has no
free metric-compatible clone (converter/fonts/font_substitutions.tsv).

    python3 tools/font_widths.py FONT_FILE...      (needs python3-fonttools)

The figure is the advance width of the lower-case letters and the space, weighted by how often
each occurs in English text, in em: the weighting the published "xWidthAvg" figures of Microsoft's
fonts use, so the two compare. It prints each file's family, its figure, and for each reference
font the difference (Liberation Sans must be installed:
it anchors the published figures to ours).
"""

import subprocess
import sys

from fontTools.ttLib import TTCollection, TTFont

# Share of each character in English running text.
FREQUENCY = {
    "a": 0.0668, "b": 0.0122, "c": 0.0228, "d": 0.0348, "e": 0.1039, "f": 0.0182, "g": 0.0165,
    "h": 0.0498, "i": 0.0570, "j": 0.0013, "k": 0.0063, "l": 0.0329, "m": 0.0197, "n": 0.0552,
    "o": 0.0614, "p": 0.0158, "q": 0.0008, "r": 0.0490, "s": 0.0518, "t": 0.0741, "u": 0.0226,
    "v": 0.0080, "w": 0.0193, "x": 0.0012, "y": 0.0161, "z": 0.0006, " ": 0.1829,
}

# Word fonts without a free metric-compatible clone and their published "xWidthAvg" (units, units
# per em). Aptos is taken as Source Sans Pro, the face LibreOffice's developers found matching
# Aptos' widths (LibreOffice bug 162872) and which no Debian 12 package ships. Published figures
# weight the whole alphabet, ours the lower case: both are scaled by Arial's published figure
# against our figure for Liberation Sans, which has Arial's advance widths.
PUBLISHED = {"Aptos": (418, 1000), "Segoe UI": (908, 2048), "Georgia": (913, 2048)}
ARIAL = (913, 2048)
# Fixed pitch: every character is as wide as the next, no weighting to scale.
FIXED = {"Consolas": 1126 / 2048}


def faces(path):
    if path.lower().endswith((".ttc", ".otc")):
        return list(TTCollection(path).fonts)
    return [TTFont(path, fontNumber=0)]


def average_width(font):
    cmap = font.getBestCmap()
    advances = font["hmtx"].metrics
    em = font["head"].unitsPerEm
    total = weight = 0.0
    for char, share in FREQUENCY.items():
        glyph = cmap.get(ord(char))
        if glyph is None:
            continue
        total += advances[glyph][0] * share
        weight += share
    return total / weight / em if weight else 0.0


def references():
    found = subprocess.run(["fc-match", "-f", "%{file}", "Liberation Sans"], capture_output=True, text=True)
    anchor = average_width(faces(found.stdout)[0]) / (ARIAL[0] / ARIAL[1])
    scaled = {name: units / em * anchor for name, (units, em) in PUBLISHED.items()}
    return {**scaled, **FIXED}


def main(paths):
    if not paths:
        sys.exit(__doc__)
    refs = references()
    print("family\twidth\t" + "\t".join(f"{name} {width:.4f}" for name, width in refs.items()))
    for path in paths:
        for font in faces(path):
            family = font["name"].getDebugName(1)
            width = average_width(font)
            print(f"{family}\t{width:.4f}\t" + "\t".join(f"{width - ref:+.4f}" for ref in refs.values()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
