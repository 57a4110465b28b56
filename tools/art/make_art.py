#!/usr/bin/python3
"""Builds the intro's pictures and caption font into assets/.

    /usr/bin/python3 tools/art/make_art.py [--preview DIR] [--only NAME ...]

Deterministic: the same run writes the same bytes. --preview also writes a PNG
of each asset (doubled in size) for looking at the results.
"""

import argparse
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import artfile  # noqa: E402
import common  # noqa: E402
import face  # noqa: E402
import font  # noqa: E402
import graffiti  # noqa: E402
import logo  # noqa: E402
import poster  # noqa: E402
import soldier  # noqa: E402

ASSETS = os.path.normpath(os.path.join(HERE, "..", "..", "assets"))


def pcx_asset(module):
    def make():
        idx, pal6 = module.build()
        data = artfile.encode_pcx(idx, artfile.to_8bit(pal6))
        assert len(data) <= 65535, f"{module.__name__} is {len(data)} bytes"
        return data, common.palette_image_rgb(idx, pal6)
    return make


def face_asset():
    idx, pal6 = face.build()
    data = artfile.encode_palette_image(idx.reshape(-1)[:face.BITMAP_BYTES].tobytes(), pal6)
    return data, common.palette_image_rgb(idx, pal6)


def font_asset():
    bitmap, pal6 = font.build()
    data = artfile.encode_palette_image(bitmap.tobytes(), pal6)
    return data, font.preview(bitmap, pal6)


ASSET_TABLE = {
    "logo.pcx": pcx_asset(logo),
    "soldier.pcx": pcx_asset(soldier),
    "graffiti.pcx": pcx_asset(graffiti),
    "poster.pcx": pcx_asset(poster),
    "face.pib": face_asset,
    "font.pib": font_asset,
}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--preview", help="directory for PNG previews")
    ap.add_argument("--only", nargs="*", help="asset file names to build")
    ap.add_argument("--out", default=ASSETS, help="output directory (default: assets/)")
    args = ap.parse_args()
    for name, make in ASSET_TABLE.items():
        if args.only and name not in args.only and name.split(".")[0] not in args.only:
            continue
        data, rgb = make()
        with open(os.path.join(args.out, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")
        if args.preview:
            os.makedirs(args.preview, exist_ok=True)
            common.save_png(os.path.join(args.preview, name.split(".")[0] + ".png"), rgb, 2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
