"""The face picture (palette-image block): a dark, photographic-looking face.

Drawn, not photographed: the head is a height field (a rounded volume with
brow, sockets, nose, cheekbones, lips and chin modelled as soft bumps and
dents), lit by one hard, cold light from the upper left and shaded with a
little scattering under the skin. Eyes, brows and hair are painted on top,
the whole is mapped through a cold gradient, grained like film and quantised
to the 6-bit DAC palette with error diffusion. The person does not exist.
A line of text sits in the lower right.

The eyes lie near row 72, so that the scene's zoom on the top of the picture
shows them first.
"""

import numpy as np

import common

W, H = 320, 200
BITMAP_BYTES = 63880   # 199 full rows and 200 bytes of row 199

S = 2                  # supersampling of the modelled head
CX = 165.0             # the face's axis
EYE_Y = 72.0
EYE_DX = 31.0          # half the distance between the pupils


def gauss(xx, yy, x0, y0, sx, sy):
    return np.exp(-(((xx - x0) / sx) ** 2 + ((yy - y0) / sy) ** 2))


def height_field(xx, yy):
    """The face's relief in pixels of depth, and the mask of the head."""
    u = (xx - CX) / 66.0
    # the head narrows towards the jaw
    v = (yy - 92.0) / 92.0
    u = u / np.clip(1.0 - 0.22 * np.clip(v, 0, 1) ** 2.2, 0.3, 1)
    r2 = u ** 2 + v ** 2
    head = np.clip(1 - r2, 0, 1)
    z = 60.0 * np.sqrt(head)
    for side in (-1, 1):
        ex = CX + side * EYE_DX
        z -= 9.0 * gauss(xx, yy, ex, EYE_Y + 1, 17, 11)            # socket
        z += 5.5 * gauss(xx, yy, ex, EYE_Y + 1, 9, 6)              # eyeball
        z += 4.0 * gauss(xx, yy, ex + side * 4, EYE_Y - 13, 20, 5)  # brow ridge
        z += 5.0 * gauss(xx, yy, CX + side * 40, 98, 16, 13)        # cheekbone
        z -= 3.0 * gauss(xx, yy, CX + side * 44, 122, 14, 16)       # hollow cheek
        z -= 2.0 * gauss(xx, yy, CX + side * 8, 112, 3.5, 2.5)      # nostril
        z += 2.0 * gauss(xx, yy, CX + side * 9, 109, 5, 4)          # wing of the nose
    # nose: a ridge growing towards its tip
    t = np.clip((yy - 68.0) / 42.0, 0, 1)
    z += (3.0 + 8.0 * t ** 1.5) * np.exp(-((xx - CX) / (6.5 + 3.5 * t)) ** 2) * \
        np.clip((113 - yy) / 6.0, 0, 1)
    z += 7.0 * gauss(xx, yy, CX, 107, 7, 6)                         # tip
    z -= 2.5 * gauss(xx, yy, CX, 120, 4, 4)                         # groove above the lip
    # lips, parted by a thin dark line
    z += 3.5 * gauss(xx, yy, CX, 129, 18, 3.5)
    z += 4.0 * gauss(xx, yy, CX, 136, 15, 4.5)
    z -= 2.5 * gauss(xx, yy, CX, 132.5, 19, 1.2)
    z -= 3.0 * gauss(xx, yy, CX, 146, 14, 4)                        # under the lip
    z += 5.0 * gauss(xx, yy, CX, 160, 17, 9)                        # chin
    return z, head


def shade(z, head):
    gy, gx = np.gradient(z)
    n = np.stack([-gx, -gy, np.ones_like(z) * 1.6], axis=-1)
    n /= np.linalg.norm(n, axis=-1, keepdims=True)
    light = np.array([-0.62, -0.42, 0.66])
    light /= np.linalg.norm(light)
    diffuse = np.clip(n @ light, 0, 1)
    # light scattered under the skin softens the terminator
    soft = common.blur(diffuse, 3.0 * S)
    lit = 0.4 * diffuse + 0.6 * soft
    half = (light + np.array([0, 0, 1.0]))
    half /= np.linalg.norm(half)
    shine = np.clip(n @ half, 0, 1) ** 30 * 0.35
    return lit, shine


def hair_mask(xx, yy):
    """The hair: a mass over the crown falling to the jaw, a parting on the left."""
    top = gauss(xx, yy, CX - 4, 24, 92, 48)
    sides = np.zeros_like(xx)
    for side in (-1, 1):
        sides += gauss(xx, yy, CX + side * 72, 92, 20, 62)
    mass = np.clip(top * 1.35 + sides * 1.1, 0, 1)
    # the hairline: forehead free below a curve, temples a little higher
    hairline = 40.0 + 0.0022 * (xx - CX + 12) ** 2 + 6.0 * np.sin((xx - CX) / 23.0)
    forehead = np.clip((yy - hairline) / 5.0, 0, 1) * np.clip(1 - ((xx - CX) / 62.0) ** 6, 0, 1)
    return np.clip(mass - forehead * 1.4, 0, 1) ** 0.7


def build():
    yy, xx = np.mgrid[0:H * S, 0:W * S].astype(np.float64) / S
    z, head = height_field(xx, yy)
    lit, shine = shade(z, head)
    edge = common.blur(np.clip(head * 5, 0, 1), 1.5 * S)

    # skin: a hard light from the left, the right side sinking into shadow
    fall = np.clip(1.15 - (xx - 120) / 330, 0.35, 1.15)
    skin = (0.05 + 0.8 * lit) * fall + shine
    # faint mottling of the skin
    mott = common.smooth_noise(H * S, W * S, 5 * S, 31, octaves=3)
    skin *= 0.93 + 0.14 * mott
    lum = skin * edge

    # neck and shoulders under the jaw, in shadow, a dark collar
    neck = np.clip(1 - np.abs(xx - CX + 4) / 34, 0, 1) ** 0.3 * np.clip((yy - 150) / 10, 0, 1)
    neck *= np.clip(1 - head * 8, 0, 1)
    lum = np.maximum(lum, neck * 0.22 * np.clip(1.1 - (xx - 130) / 120, 0.2, 1))
    coat = np.clip((yy - 178 - 0.004 * (xx - CX) ** 2 * -1) / 6, 0, 1) * \
        np.clip(1 - np.abs(xx - CX) / 150, 0, 1)
    coat_l = 0.10 + 0.06 * common.smooth_noise(H * S, W * S, 8 * S, 37, octaves=2)
    lum = lum * (1 - coat) + coat_l * coat

    # eyes: the opening between the lids, sclera, iris, pupil, a catchlight
    eyes_open = np.zeros_like(lum)
    for side in (-1, 1):
        ex = CX + side * EYE_DX
        # almond: the upper lid arches more than the lower one
        du = (xx - ex) / 14.0
        upper = EYE_Y - 6.0 * np.clip(1 - du ** 2, 0, 1) ** 0.8 + 0.6 * side * du
        lower = EYE_Y + 4.2 * np.clip(1 - du ** 2, 0, 1) ** 0.9
        opening = np.clip((yy - upper) * 1.5, 0, 1) * np.clip((lower - yy) * 1.5, 0, 1) * \
            (np.abs(du) < 1)
        eyes_open = np.maximum(eyes_open, opening)
        gaze = ex - side * 0.5
        d = np.hypot(xx - gaze, yy - EYE_Y + 0.6)
        sclera = 0.42 * lit * fall + 0.12
        iris = np.clip(5.4 - d, 0, 1)
        ring = np.clip(d - 4.5, 0, 1) * iris
        pupil = np.clip(2.4 - d, 0, 1)
        eye = sclera * (1 - iris) + iris * (0.30 + 0.12 * np.cos(np.arctan2(yy - EYE_Y, xx - gaze) * 9)
                                            - 0.18 * ring)
        eye = eye * (1 - pupil) + 0.02 * pupil
        glint = np.clip(1.3 - np.hypot(xx - gaze + 1.6, yy - EYE_Y + 2.0) * 1.2, 0, 1)
        eye = np.maximum(eye, glint * 1.1)
        # the upper lid's shadow and lashes on the eye
        eye *= np.clip((yy - upper) / 2.2, 0.25, 1)
        lum = lum * (1 - opening) + eye * opening
        lash = np.exp(-((yy - upper + 0.4) / 0.9) ** 2) * (np.abs(du) < 1.1)
        lum *= 1 - 0.75 * lash
        crease = np.exp(-((yy - (upper - 4.5 + 1.5 * du ** 2)) / 1.2) ** 2) * np.clip(1 - du ** 2, 0, 1)
        lum *= 1 - 0.35 * crease
        # brows: short strokes of hair along an arch
        brow_y = EYE_Y - 14.0 - 2.6 * np.clip(1 - ((xx - ex - side * 3) / 17.0) ** 2, 0, 1)
        bu = (xx - ex - side * 2) / 17.0
        brow = np.exp(-((yy - brow_y) / (2.2 - 0.9 * np.clip(side * bu, 0, 1))) ** 2) * \
            np.clip(1 - bu ** 4, 0, 1)
        strands = common.smooth_noise(H * S, W * S, 0.8 * S, 41 + side, octaves=1)
        lum *= 1 - 0.8 * brow * (0.6 + 0.4 * strands)

    # the parting of the lips
    lip_line = np.exp(-((yy - 132.5 - 0.012 * (xx - CX) ** 2) / 0.8) ** 2) * \
        np.clip(1 - ((xx - CX) / 19.0) ** 2, 0, 1)
    lum *= 1 - 0.6 * lip_line
    lips = gauss(xx, yy, CX, 133, 17, 5.5)
    lum *= 1 - 0.35 * lips
    for side in (-1, 1):
        lum *= 1 - 0.22 * gauss(xx, yy, CX + side * (EYE_DX + 2), EYE_Y + 9, 12, 4)

    # hair: strands follow the fall from the crown, lit on the left
    hm = hair_mask(xx, yy)
    ang = np.arctan2(yy - 10, xx - CX + 8)
    rad = np.hypot(yy - 10, xx - CX + 8)
    wave = ang + 0.035 * np.sin(rad / 11.0) + 0.05 * common.smooth_noise(H * S, W * S, 9 * S, 53, octaves=2)
    r = common.rng(57)
    locks = common.blur(r.rand(1, 4096), 1.5)[0]
    locks = (locks - locks.min()) / (locks.max() - locks.min())
    strand = locks[(wave * 650).astype(np.int64) % 4096]
    sheen = np.clip(1.1 - np.hypot(xx - 118, yy - 26) / 95, 0, 1) ** 1.3 + \
        0.55 * gauss(xx, yy, CX - 70, 90, 16, 50)
    hair = 0.06 + 0.75 * sheen * (0.35 + 0.65 * strand) + 0.05 * common.smooth_noise(
        H * S, W * S, 2 * S, 59, octaves=2)
    # a cold rim light on the hair's right edge
    rim = np.clip(hm - common.blur(hm, 2.0 * S), 0, 1) * np.clip((xx - CX) / 60, 0, 1)
    hair += 0.9 * rim
    lum = lum * (1 - hm) + hair * hm

    # a dark ground with a cold glow behind the head
    ground = 0.06 * gauss(xx, yy, CX - 30, 70, 190, 150) + 0.015
    body = np.clip(edge + hm + coat + neck * 4, 0, 1)
    lum = lum * body + ground * (1 - body)

    lum = common.downsample(lum, S)
    yy, xx = np.mgrid[0:H, 0:W].astype(np.float64)
    # vignette centred on the face
    d = np.sqrt(((xx - 168) / 175) ** 2 + ((yy - 88) / 120) ** 2)
    lum *= np.clip(1.15 - d ** 2 * 0.9, 0, 1)
    lum = np.clip(lum * 0.85, 0, 1) ** 1.25

    # gradient map: black, deep blue, bruised violet, cold skin, pale highlight
    out = common.gradient_map(lum, [(0.00, (0, 0, 0)), (0.18, (10, 14, 40)), (0.38, (60, 32, 74)),
                                    (0.62, (140, 96, 100)), (0.85, (210, 186, 178)),
                                    (1.00, (245, 240, 236))])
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
