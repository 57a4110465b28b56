"""The soldier picture: a figure in woodland camouflage with a heavy gun,
against a burning dusk sky, a line of text in the lower part.

Painted from shapes: every part is a supersampled mask lit as a soft volume,
the camouflage is thresholded value noise, and the result is quantised to
192 colours with error diffusion.
"""

import numpy as np

import common
from common import ellipse, poly, thick_line, volume_light, paint

W, H = 320, 200


def camo(seed, scale=9.0):
    n1 = common.smooth_noise(H, W, scale, seed, octaves=2)
    n2 = common.smooth_noise(H, W, scale * 0.7, seed + 1, octaves=2)
    n3 = common.smooth_noise(H, W, scale * 0.5, seed + 2, octaves=2)
    out = np.zeros((H, W, 3)) + (104, 100, 58)       # olive
    out[n1 > 0.55] = (58, 72, 38)                     # leaf green
    out[(n2 > 0.6) & (n1 <= 0.55)] = (98, 70, 44)     # earth brown
    out[n3 > 0.66] = (26, 26, 20)                     # black
    return out


def build():
    yy, xx = np.mgrid[0:H, 0:W].astype(np.float64)
    # sky: night purple high up, burning orange at the horizon
    t = np.clip(yy / 150.0, 0, 1)
    img = common.gradient_map(t, [(0, (18, 6, 30)), (0.45, (90, 20, 40)),
                                  (0.8, (210, 80, 30)), (1.0, (250, 170, 70))])
    sun = np.exp(-(((xx - 250) / 38) ** 2 + ((yy - 132) / 38) ** 2))
    img = common.over(img, (255, 220, 140), sun * 0.8)
    clouds = common.smooth_noise(H, W, 24, 5, octaves=3)
    streak = np.clip((clouds - 0.5) * 3, 0, 1) * np.clip(1 - np.abs(yy - 70) / 60, 0, 1)
    img = common.over(img, (40, 10, 30), streak * 0.7)
    # ruined skyline and ground
    r = common.rng(16)
    sky_h = np.zeros(W)
    x = 0
    while x < W:
        w = r.randint(8, 30)
        sky_h[x:x + w] = r.randint(118, 146)
        x += w
    skyline = (yy >= sky_h[None, :]).astype(np.float64)
    img = common.over(img, (34, 16, 22), common.blur(skyline, 0.5))
    ground = np.clip((yy - 150) / 6, 0, 1)
    img = common.over(img, (20, 10, 12), ground)
    # smoke rising behind
    smoke = common.smooth_noise(H, W, 14, 9, octaves=3)
    smoke = np.clip((smoke - 0.45) * 2.2, 0, 1) * np.exp(-((xx - 60) / 50) ** 2) \
        * np.clip((150 - yy) / 120, 0, 1)
    img = common.over(img, (60, 40, 50), smoke * 0.6)

    pattern = camo(31, 18.0)
    light = (-0.5, -0.85)

    # torso and shoulders
    torso = poly([(104, 92), (196, 92), (232, 116), (236, 200), (64, 200), (68, 116)])
    img = paint(img, torso, pattern, volume_light(torso, 14, light, 0.55, 1.8, rim=0.0))
    # webbing straps and pouches
    strap = thick_line([(112, 96), (176, 200)], 7) + thick_line([(190, 96), (130, 200)], 7)
    strap = np.clip(strap, 0, 1) * torso
    img = paint(img, strap, (60, 54, 36), volume_light(strap, 3, light, 0.6, 1.5))
    pouch = np.clip(poly([(150, 168), (186, 168), (188, 196), (148, 196)]) +
                    poly([(196, 150), (222, 150), (224, 176), (196, 176)]), 0, 1)
    img = paint(img, pouch, (84, 80, 46), volume_light(pouch, 4, light, 0.55, 1.6))
    # upper arms
    arm_l = thick_line([(78, 112), (62, 160)], 30)
    img = paint(img, arm_l, pattern, volume_light(arm_l, 9, light, 0.5, 1.7))
    arm_r = thick_line([(222, 112), (244, 150)], 28)
    img = paint(img, arm_r, pattern, volume_light(arm_r, 9, light, 0.5, 1.7))

    # the gun: stock, receiver, cooling jacket, barrel, a belt of cartridges
    metal = (70, 74, 82)
    stock = poly([(34, 186), (70, 160), (84, 176), (48, 200), (30, 200)])
    img = paint(img, stock, (60, 40, 28), volume_light(stock, 5, light, 0.5, 1.8))
    receiver = poly([(70, 158), (168, 118), (182, 146), (86, 188)])
    img = paint(img, receiver, metal, volume_light(receiver, 6, light, 0.45, 2.0))
    jacket = thick_line([(172, 128), (268, 88)], 16)
    holes = np.zeros((H, W))
    for k in range(7):
        u = 0.12 + k * 0.12
        hx, hy = 172 + (268 - 172) * u, 128 + (88 - 128) * u
        holes = np.maximum(holes, ellipse(hx, hy, 3.2, 2.6))
    img = paint(img, jacket, metal, volume_light(jacket, 5, light, 0.45, 2.2))
    img = paint(img, holes * jacket, (10, 10, 14), np.ones((H, W)))
    barrel = thick_line([(260, 92), (314, 70)], 6)
    img = paint(img, barrel, (60, 62, 70), volume_light(barrel, 2, light, 0.5, 2.0))
    muzzle = thick_line([(306, 73), (316, 69)], 10)
    img = paint(img, muzzle, (50, 52, 58), volume_light(muzzle, 2, light, 0.5, 2.0))
    # carry handle
    handle = thick_line([(112, 132), (124, 116), (146, 108), (152, 118)], 4)
    img = paint(img, handle, (40, 42, 48), volume_light(handle, 2, light, 0.5, 2.0))
    # ammunition belt hanging down from the receiver
    belt = np.zeros((H, W))
    brass = np.zeros((H, W))
    for k in range(9):
        bx = 100 + k * 3.5 + 2 * np.sin(k * 0.7)
        by = 182 + k * 2.2
        brass = np.maximum(brass, thick_line([(bx - 3, by - 4), (bx + 4, by + 7)], 3.2))
        belt = np.maximum(belt, thick_line([(bx - 2, by + 1), (bx + 2, by + 3)], 3.5))
    img = paint(img, brass, (230, 170, 60), volume_light(brass, 1.2, light, 0.5, 2.4))
    img = paint(img, belt, (40, 36, 30), np.ones((H, W)))

    # forearms and gloved hands over the gun
    fore_l = thick_line([(62, 160), (104, 170)], 22)
    img = paint(img, fore_l, pattern, volume_light(fore_l, 7, light, 0.5, 1.7))
    hand_l = ellipse(112, 166, 13, 11)
    img = paint(img, hand_l, (40, 34, 28), volume_light(hand_l, 4, light, 0.5, 2.0))
    fore_r = thick_line([(244, 150), (214, 114)], 20)
    img = paint(img, fore_r, pattern, volume_light(fore_r, 7, light, 0.5, 1.7))
    hand_r = ellipse(210, 110, 12, 11)
    img = paint(img, hand_r, (40, 34, 28), volume_light(hand_r, 4, light, 0.5, 2.0))

    # neck, face in the helmet's shadow, goggles, helmet with a camo cover
    neck = poly([(136, 70), (164, 70), (170, 98), (130, 98)])
    img = paint(img, neck, (120, 82, 62), volume_light(neck, 5, light, 0.35, 1.4))
    face = np.clip(ellipse(150, 64, 21, 25) + poly([(132, 64), (168, 64), (162, 86),
                                                        (150, 91), (138, 86)]), 0, 1)
    img = paint(img, face, (160, 110, 84), volume_light(face, 8, light, 0.45, 1.8))
    # the far cheek turns away from the light
    img = common.over(img, (24, 12, 10), np.clip((xx - 152) / 18, 0, 1) * face * 0.5)
    # camouflage paint: dark stripes over the cheeks and the nose
    paint_m = np.clip(thick_line([(131, 72), (146, 66)], 4) + thick_line([(154, 66), (169, 72)], 4)
                      + thick_line([(134, 80), (144, 77)], 3) + thick_line([(156, 77), (166, 80)], 3)
                      + thick_line([(146, 62), (154, 62)], 3), 0, 1) * face
    img = common.over(img, (34, 46, 24), paint_m * 0.85)
    # nose: a lit bridge, a shadow beside it and under the tip
    img = common.over(img, (220, 160, 120), thick_line([(149, 60), (149, 72)], 1.6) * face * 0.6)
    img = common.over(img, (50, 26, 20), thick_line([(153, 62), (154, 73)], 1.6) * face * 0.5)
    img = common.over(img, (40, 20, 16), thick_line([(145, 75), (155, 75)], 1.6) * face * 0.7)
    # a hard mouth and the chin below it
    img = common.over(img, (30, 12, 10), thick_line([(142, 82), (158, 81)], 1.5) * face * 0.9)
    img = common.over(img, (200, 140, 104), thick_line([(145, 84.5), (155, 84.5)], 1.2) * face * 0.4)
    # the helmet's shadow across the brow, the eyes glinting in it
    shade = np.clip((62 - yy) / 10, 0, 1) * face
    img = common.over(img, (16, 8, 8), shade * 0.85)
    eyes = np.clip(ellipse(141, 58, 3.5, 1.6) + ellipse(159, 58, 3.5, 1.6), 0, 1)
    img = common.over(img, (240, 230, 200), eyes * 0.85)
    pupils = np.clip(ellipse(142, 58, 1.3, 1.3) + ellipse(160, 58, 1.3, 1.3), 0, 1)
    img = common.over(img, (20, 14, 10), pupils)
    # chin strap from the rim round the jaw
    strap = thick_line([(129, 52), (133, 76), (140, 87), (150, 92), (160, 87), (167, 76),
                        (171, 52)], 2.2)
    img = paint(img, strap, (56, 50, 32), volume_light(strap, 1, light, 0.6, 1.5))
    helmet = np.clip(ellipse(150, 40, 34, 26) * (yy < 52) + poly([(112, 44), (188, 44),
                                                                  (194, 54), (106, 54)]), 0, 1)
    img = paint(img, helmet, camo(57, 12.0), volume_light(helmet, 10, light, 0.55, 1.8))
    net = (np.sin(xx * 1.6 + yy * 1.6) > 0.85) | (np.sin(xx * 1.6 - yy * 1.6) > 0.85)
    img = common.over(img, (24, 22, 14), net * helmet * 0.5)
    # rim light from the sunset on the right side of the figure
    figure = np.clip(torso + arm_r + fore_r + helmet + face, 0, 1)
    edge = np.clip(figure - np.roll(figure, -3, axis=1), 0, 1)
    img = common.over(img, (255, 150, 70), edge * 0.55)

    # the line of text in the lower part: a dark band, khaki stencil capitals
    band = np.clip(1 - np.abs(yy - 187) / 12, 0, 1) ** 0.7
    img = common.over(img, (10, 8, 6), band * 0.75)
    text = common.text_mask((W, H), "HALVEX WANTS YOU", common.SANS_COND_BOLD, 15,
                            (160, 193), factor=6, anchor="ms", spacing=2)
    glow = common.blur(text, 1.5)
    img = common.over(img, (0, 0, 0), np.clip(glow * 2, 0, 1) * 0.8)
    fill = common.gradient_map(np.clip((yy - 180) / 14, 0, 1),
                               [(0, (250, 230, 150)), (1, (180, 150, 70))])
    img = common.over(img, fill, text)

    return common.finish_pcx(img)
