"""The graffiti picture: a white shirt covered in spray-paint graffiti, a name
banner across it, on black.

The shirt is a supersampled outline lit as a soft cloth volume with noise
folds; the graffiti are seeded random spray strokes, drips and tags; the
banner is a ribbon with folded ends. Quantised to 192 colours.
"""

import numpy as np

import common
from common import ellipse, poly, thick_line, volume_light, paint

W, H = 320, 200
SPRAY = [(230, 30, 40), (30, 90, 230), (40, 200, 70), (250, 210, 30), (240, 60, 190),
         (20, 20, 24), (250, 120, 20), (30, 200, 220)]
# word, centre, angle, size: above and below the banner, where they show
TAGS = [("VORLO", (120, 58), 14, 22), ("THEY SAY", (202, 76), -8, 14),
        ("LISTEN", (196, 44), 6, 15), ("WE LEAVE", (150, 158), -12, 18),
        ("HALVEX", (196, 182), 4, 14), ("NICE", (104, 178), 22, 18),
        ("VORLO", (226, 146), -24, 12)]


def shirt_mask():
    body = poly([(126, 22), (194, 22), (252, 40), (296, 88), (266, 110), (242, 96),
                 (244, 196), (76, 196), (78, 96), (54, 110), (24, 88), (68, 40)])
    collar = ellipse(160, 18, 30, 15)
    return np.clip(body - collar, 0, 1), body


def spline(points, n=40):
    """Catmull-Rom through the points."""
    p = [points[0]] + list(points) + [points[-1]]
    out = []
    for i in range(1, len(p) - 2):
        p0, p1, p2, p3 = (np.array(q, np.float64) for q in p[i - 1:i + 3])
        for t in np.linspace(0, 1, n, endpoint=False):
            out.append(0.5 * ((2 * p1) + (-p0 + p2) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t * t
                              + (-p0 + 3 * p1 - 3 * p2 + p3) * t ** 3))
    out.append(np.array(points[-1], np.float64))
    return [tuple(q) for q in out]


def build():
    yy, xx = np.mgrid[0:H, 0:W].astype(np.float64)
    img = np.zeros((H, W, 3))
    # a faint spotlight on the black
    spot = np.exp(-(((xx - 160) / 170) ** 2 + ((yy - 100) / 120) ** 2))
    img = common.over(img, (26, 24, 30), spot)

    shirt, body = shirt_mask()
    light = (-0.45, -0.9)
    cloth = volume_light(shirt, 12, light, 0.72, 1.2)
    folds = common.smooth_noise(H, W, 22, 41, octaves=3)
    creases = np.abs(np.sin((xx * 0.9 + yy * 0.35 + folds * 40) * 0.12))
    cloth = cloth * (0.82 + 0.18 * creases) * (0.9 + 0.2 * folds)
    # collar rib and the inside of the neck
    neck_in = ellipse(160, 20, 28, 13) * body
    img = paint(img, neck_in, (120, 116, 118), np.ones((H, W)) * 0.6)
    img = paint(img, shirt, (246, 244, 238), cloth)
    rib = np.clip(ellipse(160, 18, 33, 18) - ellipse(160, 18, 30, 15), 0, 1) * body
    img = paint(img, rib, (230, 228, 224), volume_light(rib, 1.5, light, 0.6, 1.5))

    r = common.rng(1994)
    paint_layer = np.zeros((H, W, 3))
    alpha = np.zeros((H, W))

    def spray(mask, colour, a=1.0):
        nonlocal paint_layer, alpha
        m = np.clip(mask, 0, 1) * a
        paint_layer = common.over(paint_layer, colour, m)
        alpha = np.maximum(alpha, m)

    # big soft spray strokes
    for k in range(11):
        n = r.randint(3, 5)
        cx, cy = r.uniform(90, 230), r.uniform(40, 180)
        pts = [(cx + r.uniform(-60, 60), cy + r.uniform(-35, 35)) for _ in range(n)]
        width = r.uniform(4, 11)
        stroke = thick_line(spline(pts, 12), width)
        halo = common.blur(stroke, width * 0.5) * 0.5
        colour = SPRAY[k % len(SPRAY)]
        spray(np.maximum(stroke, halo), colour, r.uniform(0.75, 1.0))
    # drips under some strokes
    for k in range(26):
        x, y = r.uniform(60, 260), r.uniform(40, 160)
        length = r.uniform(6, 26)
        drip = thick_line([(x, y), (x + r.uniform(-1, 1), y + length)], r.uniform(1.2, 2.2))
        drip = np.maximum(drip, ellipse(x, y + length, 1.5, 2))
        spray(drip, SPRAY[r.randint(len(SPRAY))], 0.9)
    # tags, turned every way
    for k, (word, (cx, cy), angle, px) in enumerate(TAGS):
        fnt = [common.SANS_BOLD, common.SERIF_BOLD, common.SANS_COND_BOLD][k % 3]
        tag = common.rotated_text((W, H), word, fnt, px, (cx, cy), angle, spacing=1)
        outline = np.clip(common.blur(tag, 1.0) * 3, 0, 1)
        c1 = SPRAY[(k * 3 + 1) % len(SPRAY)]
        c2 = SPRAY[(k * 3 + 5) % len(SPRAY)]
        spray(outline, (20, 20, 24), 0.95)
        spray(tag, c1 if c1 != (20, 20, 24) else c2, 1.0)
    # splatter dots
    dots = np.zeros((H, W))
    for _ in range(120):
        x, y = r.randint(30, 290), r.randint(25, 196)
        dots[y, x] = r.uniform(0.5, 1.0)
    spray(np.clip(common.blur(dots, 0.5) * 4, 0, 1), (20, 20, 24), 0.8)

    # paint soaks into the cloth: it follows the shading and stays on the shirt
    a = alpha * shirt
    img = common.over(img, paint_layer * np.clip(cloth, 0.3, 1.05)[..., None], a * 0.92)

    # the banner across the chest: a red ribbon with folded ends and a name
    y0, y1 = 92, 124
    sl = 0.12   # slope
    def band(x0, x1, yt, yb):
        return poly([(x0, yt + (x0 - 160) * sl), (x1, yt + (x1 - 160) * sl),
                     (x1, yb + (x1 - 160) * sl), (x0, yb + (x0 - 160) * sl)])
    tail_l = poly([(14, y0 + 12 + (14 - 160) * sl), (52, y0 + 8 + (52 - 160) * sl),
                   (52, y1 + 8 + (52 - 160) * sl), (14, y1 + 12 + (14 - 160) * sl),
                   (26, (y0 + y1) / 2 + 10 + (26 - 160) * sl)])
    tail_r = poly([(306, y0 + 12 + (306 - 160) * sl), (268, y0 + 8 + (268 - 160) * sl),
                   (268, y1 + 8 + (268 - 160) * sl), (306, y1 + 12 + (306 - 160) * sl),
                   (294, (y0 + y1) / 2 + 10 + (294 - 160) * sl)])
    img = paint(img, tail_l, (130, 10, 20), volume_light(tail_l, 3, light, 0.6, 1.4))
    img = paint(img, tail_r, (130, 10, 20), volume_light(tail_r, 3, light, 0.6, 1.4))
    shadow = common.blur(np.roll(band(44, 276, y0, y1), 4, axis=0), 3)
    img = common.over(img, (0, 0, 0), shadow * 0.5)
    ribbon = band(44, 276, y0, y1)
    rlight = volume_light(ribbon, 4, light, 0.7, 1.3)
    shine = np.exp(-((yy - (y0 + 8 + (xx - 160) * sl)) / 3.0) ** 2) * 0.3
    img = paint(img, ribbon, (210, 20, 30), rlight + shine)
    for dy in (3, y1 - y0 - 3):
        trim = thick_line([(46, y0 + dy + (46 - 160) * sl), (274, y0 + dy + (274 - 160) * sl)], 1.2)
        img = common.over(img, (250, 210, 60), trim * 0.9)
    name = common.rotated_text((W, H), "HALVEX", common.SANS_BOLD, 24, (160, (y0 + y1) / 2),
                               -np.degrees(np.arctan(sl)), spacing=4)
    img = common.over(img, (60, 0, 0), np.clip(common.blur(np.roll(name, 2, axis=0), 1.0) * 2, 0, 1))
    img = common.over(img, (255, 250, 235), name)

    return common.finish_pcx(img)
