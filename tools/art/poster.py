"""The poster picture: a painted muscle-man flexing, with an emblem on his
shirt, a party logo in the upper right and a line of text at the bottom.

Poster style: a sunburst ground, the figure built from supersampled shapes lit
as soft volumes with a brush-stroke texture, quantised to 192 colours.
"""

import numpy as np

import common
from common import ellipse, poly, thick_line, volume_light, paint

W, H = 320, 200
SKIN = (222, 150, 104)


def build():
    yy, xx = np.mgrid[0:H, 0:W].astype(np.float64)
    # sunburst: alternating rays round a point behind the figure
    ang = np.arctan2(yy - 70, xx - 150)
    rays = (np.sin(ang * 14) > 0).astype(np.float64)
    rays = common.blur(rays, 0.6)
    dist = np.sqrt((xx - 150) ** 2 + (yy - 70) ** 2)
    ground = common.gradient_map(np.clip(dist / 220, 0, 1),
                                 [(0, (255, 214, 90)), (0.35, (236, 120, 40)),
                                  (0.8, (150, 24, 30)), (1, (70, 8, 26))])
    darker = ground * 0.78
    img = common.lerp(darker, ground, rays)
    brush = common.smooth_noise(H, W, 6, 3, octaves=2)
    streaks = common.smooth_noise(H, W * 4, 10, 4, octaves=2)[:, ::4]
    img *= (0.9 + 0.14 * brush + 0.08 * streaks)[..., None]

    light = (-0.55, -0.8)

    def skin_part(img, mask, radius, ambient=0.5, strength=1.9):
        lit = volume_light(mask, radius, light, ambient, strength, rim=0.0)
        tex = 0.94 + 0.1 * brush
        return paint(img, mask, SKIN, lit * tex)

    # arms in a double-biceps flex
    for s in (-1, 1):
        sx = 150 + s * 62
        ex, ey = 150 + s * 98, 88
        fx, fy = 150 + s * 100, 32
        upper = thick_line([(sx, 84), (ex, ey)], 30)
        img = skin_part(img, upper, 9)
        bicep = ellipse(150 + s * 80, 72, 20, 16)
        img = skin_part(img, bicep, 7, 0.5, 2.1)
        peak = ellipse(150 + s * 78, 66, 8, 4)
        img = common.over(img, (255, 220, 180), common.blur(peak, 2) * 0.45)
        fore = thick_line([(ex, ey), (fx, fy + 8)], 24)
        img = skin_part(img, fore, 8)
        fist = np.clip(ellipse(fx, fy, 15, 14) + poly([(fx - 14, fy - 4), (fx + 14, fy - 4),
                                                       (fx + 13, fy + 10), (fx - 13, fy + 10)]), 0, 1)
        img = skin_part(img, fist, 5)
        thumb = thick_line([(fx - s * 12, fy + 6), (fx + s * 2, fy + 2)], 6)
        img = skin_part(img, thumb, 2, 0.55, 1.8)
        # the forearm's muscle catches the light along its length
        ridge = thick_line([(ex + s * 2, ey - 6), (fx - s * 4, fy + 16)], 3) * fore
        img = common.over(img, (255, 210, 170), common.blur(ridge, 1.2) * 0.35)
        for k in range(3):
            knuckle = thick_line([(fx - 9 + s * 0, fy - 6 + k * 5), (fx + 9, fy - 6 + k * 5)], 0.9)
            img = common.over(img, (110, 50, 30), knuckle * fist * 0.6)
        # a band round the wrist
        band = thick_line([(fx - 13, fy + 16), (fx + 13, fy + 16)], 6)
        img = paint(img, band * np.clip(fore + fist, 0, 1), (40, 60, 180),
                    volume_light(band, 2, light, 0.6, 1.5))
    # trapezius, torso, shoulders, neck
    traps = poly([(126, 64), (174, 64), (206, 80), (94, 80)])
    img = skin_part(img, traps, 6)
    torso = poly([(96, 76), (204, 76), (196, 124), (176, 200), (124, 200), (104, 124)])
    img = skin_part(img, torso, 16, 0.55, 1.7)
    for s in (-1, 1):
        delt = ellipse(150 + s * 56, 90, 20, 18)
        img = skin_part(img, delt, 7, 0.5, 2.0)
    neck = poly([(134, 52), (166, 52), (172, 76), (128, 76)])
    img = skin_part(img, neck, 7, 0.42, 1.6)
    # the shirt: a tight tank top with an emblem
    top = np.clip(poly([(112, 92), (126, 80), (134, 96), (166, 96), (174, 80), (188, 92),
                        (186, 124), (174, 200), (126, 200), (114, 124)]) * torso * 1.0, 0, 1)
    shirt_lit = volume_light(top, 14, light, 0.55, 1.8)
    img = paint(img, top, (40, 70, 200), shirt_lit * (0.95 + 0.08 * brush))
    # pectoral and abdominal shapes under the cloth
    for s in (-1, 1):
        pec = ellipse(150 + s * 20, 112, 22, 14) * top
        img = common.over(img, (255, 255, 255), np.clip(pec - common.blur(pec, 3) * 0.9, 0, 1) * 0.18)
        img = common.over(img, (10, 10, 60), np.clip(np.roll(pec, 3, 0) - pec, 0, 1) * 0.5)
    for k in range(3):
        ab = thick_line([(138, 148 + k * 15), (162, 148 + k * 15)], 1.5) * top
        img = common.over(img, (16, 22, 90), ab * 0.5)
    ab_line = thick_line([(150, 136), (150, 196)], 1.5) * top
    img = common.over(img, (16, 22, 90), ab_line * 0.5)
    # emblem: a gold ring with a red lightning bolt
    ring = np.clip(ellipse(150, 112, 17, 17) - ellipse(150, 112, 13, 13), 0, 1)
    disc = ellipse(150, 112, 13, 13)
    img = paint(img, disc, (250, 240, 220), volume_light(disc, 4, light, 0.7, 1.3))
    img = paint(img, ring, (240, 190, 40), volume_light(ring, 1.5, light, 0.65, 2.0))
    bolt = poly([(153, 99), (142, 114), (150, 114), (146, 126), (159, 109), (151, 109), (156, 99)])
    img = paint(img, bolt, (220, 30, 30), volume_light(bolt, 1.5, light, 0.75, 1.5))
    # head: ears, square jaw, flat-top hair, a grin
    for s in (-1, 1):
        ear = ellipse(150 + s * 21, 38, 4, 6)
        img = skin_part(img, ear, 2, 0.45, 1.8)
    head = np.clip(ellipse(150, 36, 19, 22) + poly([(133, 36), (167, 36), (162, 58), (138, 58)]), 0, 1)
    img = skin_part(img, head, 7, 0.5, 1.8)
    hair = np.clip(poly([(130, 14), (170, 14), (170, 28), (130, 28)]) * ellipse(150, 30, 21, 21), 0, 1)
    img = paint(img, hair, (60, 36, 20), volume_light(hair, 3, light, 0.6, 1.6))
    for s in (-1, 1):
        brow = thick_line([(150 + s * 4, 31), (150 + s * 13, 30)], 2.2)
        img = common.over(img, (60, 30, 16), brow * 0.9)
        eye = ellipse(150 + s * 8, 35, 3.2, 1.6)
        img = common.over(img, (30, 16, 12), eye * 0.9)
        img = common.over(img, (250, 250, 240), ellipse(150 + s * 8 - 1, 34.5, 1, 0.7) * 0.8)
    nose = poly([(150, 34), (146, 44), (154, 44)])
    img = common.over(img, (140, 70, 40), np.clip(np.roll(nose, 1, 1) - nose, 0, 1) * 0.8)
    grin = np.clip(ellipse(150, 48, 8, 4) * (yy >= 48), 0, 1)
    img = common.over(img, (250, 245, 235), grin)
    img = common.over(img, (90, 30, 20), np.clip(common.blur(grin, 0.7) - grin, 0, 1) * 3)
    # dark outline round the whole figure, as a poster painter would ink it
    figure = np.clip(torso + traps + neck + head + hair, 0, 1)
    for s in (-1, 1):
        figure = np.maximum(figure, thick_line([(150 + s * 62, 84), (150 + s * 98, 88)], 30))
        figure = np.maximum(figure, thick_line([(150 + s * 98, 88), (150 + s * 100, 40)], 24))
        figure = np.maximum(figure, ellipse(150 + s * 80, 72, 20, 16))
        figure = np.maximum(figure, ellipse(150 + s * 100, 32, 15, 14))
        figure = np.maximum(figure, ellipse(150 + s * 56, 90, 20, 18))
    ink = np.clip(common.blur(figure, 1.2) * 2.2, 0, 1) - figure
    img = common.over(img, (40, 8, 10), np.clip(ink, 0, 1))

    # party logo, upper right: a round badge with the party's name
    bx, by = 294, 26
    badge = ellipse(bx, by, 24, 21)
    img = common.over(img, (0, 0, 0), common.blur(np.roll(np.roll(badge, 3, 0), 3, 1), 2) * 0.6)
    img = paint(img, badge, (20, 16, 60), volume_light(badge, 6, light, 0.7, 1.5))
    ring = np.clip(ellipse(bx, by, 22, 19) - ellipse(bx, by, 20, 17), 0, 1)
    img = common.over(img, (250, 200, 60), ring)
    word = common.text_mask((W, H), "VORLO", common.SANS_BOLD, 10, (bx, by), anchor="mm",
                            spacing=0.5, factor=6)
    tint = common.gradient_map(np.clip((yy - (by - 6)) / 11, 0, 1),
                               [(0, (120, 240, 255)), (1, (240, 80, 220))])
    img = common.over(img, tint, word)
    sub = common.text_mask((W, H), "PARTY", common.SANS_COND_BOLD, 6, (bx, by + 10),
                           anchor="mm", spacing=1.5, factor=6)
    img = common.over(img, (250, 200, 60), sub)
    # the line of text at the bottom, on a dark strip
    strip = np.clip((yy - 182) / 2, 0, 1)
    img = common.over(img, (24, 6, 14), strip * 0.92)
    text = common.text_mask((W, H), "HALVEX  AT  VORLO", common.SANS_BOLD, 13, (160, 196),
                            anchor="ms", spacing=2, factor=6)
    img = common.over(img, (0, 0, 0), np.clip(common.blur(np.roll(text, 1, 0), 0.8) * 2, 0, 1))
    img = common.over(img, (255, 220, 110), text)

    return common.finish_pcx(img)
