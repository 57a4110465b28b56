"""The face picture (palette-image block): a dark, photographic-looking face.

Source: the portrait "astronaut" (Eileen Collins, NASA) from scikit-image's
data set, public domain. Cropped to the face, darkened under a vignette,
recoloured to cold shadows and warm highlights, quantised to the 6-bit DAC
palette with error diffusion. A line of text sits in the lower right.
"""

import numpy as np
from PIL import Image

import common

W, H = 320, 200
BITMAP_BYTES = 63880   # 199 full rows and 200 bytes of row 199


# SHA-256 of the photograph's file as shipped with scikit-image
SOURCE_SHA256 = "88431cd9653ccd539741b555fb0a46b61558b301d4110412b5bc28b5e3ea6cb5"


def source():
    import hashlib
    import os
    import sys

    import skimage.data
    path = os.path.join(os.path.dirname(skimage.data.__file__), "astronaut.png")
    with open(path, "rb") as f:
        if hashlib.sha256(f.read()).hexdigest() != SOURCE_SHA256:
            print("face: warning: astronaut.png differs from the one the face was made from",
                  file=sys.stderr)
    return np.asarray(Image.open(path).convert("RGB"))


def build():
    src = Image.fromarray(source())
    # eyes near row 70 of the picture, so the zoom shows them first
    box = (105, 46, 345, 196)
    crop = src.crop(box).resize((W, H), Image.LANCZOS)
    rgb = np.asarray(crop, np.float64) / 255.0

    lum = rgb @ np.array([0.30, 0.59, 0.11])
    lum = np.clip((lum - 0.08) / 0.85, 0, 1)
    lum = lum ** 1.7
    yy, xx = np.mgrid[0:H, 0:W].astype(np.float64)
    # vignette centred on the face
    d = np.sqrt(((xx - 168) / 175) ** 2 + ((yy - 88) / 120) ** 2)
    vig = np.clip(1.15 - d ** 2 * 0.9, 0, 1)
    lum = lum * vig
    # a hard light from the left: the right side sinks into shadow
    lum *= np.clip(1.1 - (xx - 120) / 420, 0.45, 1.1)
    lum = np.clip(lum * 0.92, 0, 1)

    # gradient map: black, deep blue, bruised violet, muted skin, pale highlight
    stops = [(0.00, (0, 0, 0)), (0.18, (10, 14, 40)), (0.38, (60, 30, 70)),
             (0.62, (150, 90, 80)), (0.85, (225, 180, 150)), (1.00, (255, 240, 220))]
    out = np.zeros((H, W, 3))
    for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
        m = (lum >= t0) & (lum <= t1)
        t = (lum[m] - t0) / (t1 - t0)
        out[m] = np.array(c0) + (np.array(c1) - np.array(c0)) * t[:, None]
    # keep a trace of the photo's own colour in the light parts
    sat = np.clip(lum * 1.3, 0, 1)[..., None] * 0.25
    out = out * (1 - sat) + (rgb * 255) * lum[..., None] * sat
    # film grain
    r = common.rng(776)
    out += (r.rand(H, W, 1) - 0.5) * 10 * (0.3 + lum[..., None])

    # the line of text, lower right, in a cold grey with a soft shadow
    text = common.text_mask((W, H), "HALVEX", common.SANS_BOLD, 13, (310, 186),
                            factor=6, anchor="rs", spacing=3)
    sh = common.blur(np.roll(np.roll(text, 1, 0), 1, 1), 0.8)
    out = common.over(out, (0, 0, 0), np.clip(sh * 1.5, 0, 1))
    out = common.over(out, (170, 190, 230), text)
    rule = np.zeros((H, W))
    rule[190, 232:311] = 1
    out = common.over(out, (90, 110, 160), rule * 0.8)

    idx, pal6 = common.quantise(np.clip(out, 0, 255), 256)
    idx, pal6 = common.compact(idx, pal6)
    full = np.zeros((256, 3), np.int32)
    full[:len(pal6)] = pal6
    return idx, full
