"""The logo picture: HALVEX in large purple lettering on a dark purple ground.

Fixed by the opening: the ground is colour 188, (33, 0, 33) on the DAC, and the
lighter blocks are colour 186, (45, 0, 45), covering exactly three rectangles
(rows 0-109 x columns 29-97, columns 228-319 x rows 165-195, columns 293-319 x
rows 4-15). The lettering and its glow stay off the blocks, so the picture can
replace the drawn backdrop without a jump.
"""

import numpy as np

import common

GROUND, BLOCK = 188, 186
GROUND_RGB6 = (33, 0, 33)
BLOCK_RGB6 = (45, 0, 45)
W, H = 320, 200


def block_mask():
    m = np.zeros((H, W), bool)
    m[0:110, 29:98] = True
    m[165:196, 228:320] = True
    m[4:16, 293:320] = True
    return m


def build():
    ground = np.array(GROUND_RGB6, np.float64) * 255 / 63
    blocks = block_mask()

    # The lettering: a wide bold face, spaced, across the free band under the
    # tall block, with a thin second line of the name in the top right field.
    letters = common.text_mask((W, H), "HALVEX", common.SANS_BOLD, 58, (160, 137),
                               factor=6, anchor="mm", spacing=2)
    outline = np.clip(common.blur(letters, 1.2) * 3.0, 0, 1)
    shadow = np.roll(np.roll(letters, 3, axis=0), 4, axis=1)
    shadow = np.clip(common.blur(shadow, 1.5) * 1.4, 0, 1)
    glow = np.clip(common.blur(letters, 7.0) * 1.6, 0, 1)

    yy, xx = np.mgrid[0:H, 0:W].astype(np.float64)
    # vertical chrome-like gradient over the letters' height
    top, bottom = 112.0, 162.0
    t = np.clip((yy - top) / (bottom - top), 0, 1)
    light = np.array([236, 150, 255], np.float64)
    mid = np.array([170, 40, 204], np.float64)
    horizon = np.array([96, 8, 128], np.float64)
    low = np.array([206, 96, 236], np.float64)
    fill = np.where((t < 0.5)[..., None], common.lerp(light, mid, t / 0.5),
                    common.lerp(horizon, low, (t - 0.5) / 0.5))
    # a horizontal sheen line across the middle, as in a chrome logo
    fill = common.over(fill, np.array([255, 230, 255]), np.exp(-((t - 0.5) * 28) ** 2) * 0.6)

    img = np.zeros((H, W, 3)) + ground
    img = common.over(img, np.array([150, 40, 170]), glow * 0.35)
    img = common.over(img, np.array([20, 0, 24]), shadow * 0.9)
    img = common.over(img, np.array([60, 0, 80]), outline)
    img = common.over(img, fill, letters)

    # raster bars in the top right field, away from the blocks: each bar dark
    # at its rims and bright in its middle, fading out towards both ends
    field = np.clip((xx - 104) / 30, 0, 1) * np.clip((300 - xx) / 30, 0, 1)
    for k, y0 in enumerate(range(28, 100, 12)):
        prof = np.clip(1 - np.abs(yy - y0) / 5.0, 0, 1)
        hue = [(255, 120, 255), (200, 90, 255), (255, 90, 200)][k % 3]
        depth = 0.35 + 0.5 * np.sin(np.pi * (y0 - 20) / 86)
        img = common.over(img, (40, 0, 50), np.clip(prof * 3, 0, 1) * field * depth * 0.5)
        img = common.over(img, hue, prof ** 1.5 * field * depth)
    # a few sparkles
    r = common.rng(188)
    stars = np.zeros((H, W))
    for _ in range(18):
        x, y = r.randint(104, 316), r.randint(20, 104)
        stars[y, x] = r.uniform(0.5, 1.0)
        if r.rand() < 0.4:
            stars[y - 1:y + 2, x] = stars[y, x] * 0.6
            stars[y, x - 1:x + 2] = stars[y, x] * 0.6
            stars[y, x] = 1.0
    img = common.over(img, np.array([255, 220, 255]), np.clip(stars, 0, 1))
    for y0, a in ((106, 0.55), (166, 0.35)):
        band = np.exp(-((yy - y0) / 0.7) ** 2) * a
        band *= np.clip(1 - np.abs(xx - 160) / 170, 0, 1)
        img = common.over(img, np.array([200, 80, 220]), band)

    # what differs visibly from the ground gets quantised; the rest is ground
    diff = np.abs(img - ground).max(axis=2)
    art = (diff > 3) & ~blocks
    idx_art, pal_art = common.quantise(img * art[..., None] + ground * (~art[..., None]), 120)
    idx_art, pal_art = common.compact(idx_art, pal_art)

    pal6 = np.zeros((256, 3), np.int32)
    pal6[:len(pal_art)] = pal_art
    # slot the picture's colours around the two fixed entries
    assert len(pal_art) <= 186
    idx = np.full((H, W), GROUND, np.uint8)
    idx[art] = idx_art[art]
    # any art pixel that came out as the ground colour is the ground
    g = np.all(pal6[idx] == np.array(GROUND_RGB6), axis=2) & art
    idx[g] = GROUND
    idx[blocks] = BLOCK
    pal6[GROUND] = GROUND_RGB6
    pal6[BLOCK] = BLOCK_RGB6
    # never let an art colour equal the block's, so 186 means block only
    return idx, pal6
