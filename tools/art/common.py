"""Shared drawing helpers: supersampled rendering, quantising to VGA palettes."""

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

FONT_DIR = "/usr/share/fonts/truetype/dejavu/"
SANS_BOLD = FONT_DIR + "DejaVuSans-Bold.ttf"
SANS_COND_BOLD = FONT_DIR + "DejaVuSansCondensed-Bold.ttf"
SERIF_BOLD = FONT_DIR + "DejaVuSerif-Bold.ttf"
SERIF_COND_BOLD = FONT_DIR + "DejaVuSerifCondensed-Bold.ttf"


def font(path, size):
    return ImageFont.truetype(path, size)


def rng(seed):
    return np.random.RandomState(seed)


def smooth_noise(h, w, scale, seed, octaves=3):
    """Value noise in 0..1, smooth at the given feature size in pixels."""
    r = rng(seed)
    out = np.zeros((h, w), np.float64)
    amp, total = 1.0, 0.0
    s = float(scale)
    for _ in range(octaves):
        gh, gw = int(h / s) + 2, int(w / s) + 2
        grid = r.rand(gh, gw)
        img = Image.fromarray((grid * 255).astype(np.uint8), "L").resize(
            (int(gw * s), int(gh * s)), Image.BICUBIC)
        out += amp * (np.asarray(img, np.float64)[:h, :w] / 255.0)
        total += amp
        amp *= 0.5
        s /= 2.0
        if s < 1:
            break
    return out / total


def downsample(rgb, factor):
    """Box-filter a float RGB (or grey) array by an integer factor."""
    a = np.asarray(rgb, np.float64)
    h, w = a.shape[0] // factor, a.shape[1] // factor
    a = a[:h * factor, :w * factor]
    if a.ndim == 3:
        return a.reshape(h, factor, w, factor, a.shape[2]).mean(axis=(1, 3))
    return a.reshape(h, factor, w, factor).mean(axis=(1, 3))


def mask_from_draw(size, draw_fn, factor=1):
    """Anti-aliased coverage 0..1 of shapes drawn at factor x size."""
    w, h = size
    img = Image.new("L", (w * factor, h * factor), 0)
    draw_fn(ImageDraw.Draw(img), factor)
    return downsample(np.asarray(img, np.float64) / 255.0, factor) if factor > 1 else \
        np.asarray(img, np.float64) / 255.0


def text_mask(size, text, font_path, px, xy, factor=4, anchor="la", stroke=0, spacing=0):
    """Coverage of a line of text, drawn supersampled."""
    w, h = size
    img = Image.new("L", (w * factor, h * factor), 0)
    d = ImageDraw.Draw(img)
    f = ImageFont.truetype(font_path, int(px * factor))
    x, y = xy
    if spacing:
        # letter by letter with extra tracking; anchor's first letter says
        # where x is: l(eft), m(iddle) or r(ight) of the whole line
        adv = [f.getlength(ch) + spacing * factor for ch in text]
        total = sum(adv) - spacing * factor
        cx = x * factor - {"l": 0, "m": total / 2, "r": total}[anchor[0]]
        for ch, a in zip(text, adv):
            d.text((cx, y * factor), ch, font=f, fill=255, anchor="l" + anchor[1],
                   stroke_width=int(stroke * factor), stroke_fill=255)
            cx += a
    else:
        d.text((x * factor, y * factor), text, font=f, fill=255, anchor=anchor,
               stroke_width=int(stroke * factor), stroke_fill=255)
    return downsample(np.asarray(img, np.float64) / 255.0, factor)


def blur(a, radius):
    """Separable Gaussian blur of a float array (grey or RGB), edges clamped."""
    a = np.asarray(a, np.float64)
    if radius <= 0:
        return a.copy()
    r = int(np.ceil(radius * 3))
    k = np.exp(-0.5 * (np.arange(-r, r + 1) / radius) ** 2)
    k /= k.sum()

    def along(x, axis):
        pad = [(0, 0)] * x.ndim
        pad[axis] = (r, r)
        p = np.pad(x, pad, mode="edge")
        out = np.zeros_like(x)
        for i, kv in enumerate(k):
            sl = [slice(None)] * x.ndim
            sl[axis] = slice(i, i + x.shape[axis])
            out += kv * p[tuple(sl)]
        return out

    return along(along(a, 0), 1)


def lerp(a, b, t):
    t = np.asarray(t, np.float64)
    a = np.asarray(a, np.float64)
    b = np.asarray(b, np.float64)
    if t.ndim == 2:
        t = t[..., None]
    return a + (b - a) * t


def over(base, colour, alpha):
    """Composites colour (array or triple) over base with coverage alpha."""
    return lerp(base, colour, np.clip(alpha, 0, 1))


def six_bit(c8):
    """Rounds 8-bit components to values a 6-bit DAC can show exactly."""
    v = np.clip(np.rint(np.asarray(c8, np.float64) / 255.0 * 63.0), 0, 63).astype(np.int32)
    return v


def quantise(rgb, colours, dither=True, seed_palette=None):
    """Float RGB 0..255 -> (indices, palette6) with at most `colours` entries.

    The palette is chosen by median cut, rounded to 6-bit DAC values, and the
    picture is then mapped onto it with Floyd-Steinberg dithering.
    """
    img = Image.fromarray(np.clip(np.rint(rgb), 0, 255).astype(np.uint8), "RGB")
    q = img.quantize(colors=colours, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
    pal = np.asarray(q.getpalette()[:colours * 3], np.int32).reshape(-1, 3)
    if seed_palette is not None:
        pal = np.concatenate([np.asarray(seed_palette, np.int32).reshape(-1, 3), pal])[:colours]
    pal6 = six_bit(pal)
    pal8 = (pal6 << 2) | (pal6 >> 4)
    palimg = Image.new("P", (1, 1))
    flat = pal8.reshape(-1).tolist()
    # pad with copies of the first entry so unused slots are never chosen
    flat += flat[:3] * (256 - len(pal8))
    palimg.putpalette(flat)
    out = img.quantize(palette=palimg,
                       dither=Image.Dither.FLOYDSTEINBERG if dither else Image.Dither.NONE)
    idx = np.asarray(out, np.uint8).copy()
    idx[idx >= len(pal8)] = 0
    return idx, pal6


def compact(idx, pal6):
    """Merges duplicate palette entries and sorts by use, most used first."""
    pal6 = np.asarray(pal6, np.int32)
    keys = [tuple(p) for p in pal6]
    first = {}
    remap = np.zeros(len(pal6), np.int32)
    for i, k in enumerate(keys):
        if k not in first:
            first[k] = i
        remap[i] = first[k]
    idx = remap[idx]
    counts = np.bincount(idx.reshape(-1), minlength=len(pal6))
    order = [i for i in np.argsort(-counts, kind="stable") if counts[i] > 0]
    new = np.zeros(len(pal6), np.int32)
    for n, i in enumerate(order):
        new[i] = n
    return new[idx].astype(np.uint8), pal6[order]


def palette_image_rgb(idx, pal6):
    pal6 = np.asarray(pal6, np.int32)
    full = np.zeros((256, 3), np.int32)
    full[:len(pal6)] = pal6
    return ((full << 2) | (full >> 4)).astype(np.uint8)[idx]


def save_png(path, rgb, scale=2):
    img = Image.fromarray(np.asarray(rgb, np.uint8), "RGB")
    if scale > 1:
        img = img.resize((img.width * scale, img.height * scale), Image.NEAREST)
    img.save(path)


# --- painting: shapes drawn supersampled, shaded as soft volumes ------------

SS = 4  # supersampling factor for shapes


def poly(points, size=(320, 200)):
    return mask_from_draw(size, lambda d, f: d.polygon([(x * f, y * f) for x, y in points],
                                                       fill=255), SS)


def ellipse(cx, cy, rx, ry, size=(320, 200)):
    return mask_from_draw(size, lambda d, f: d.ellipse(
        ((cx - rx) * f, (cy - ry) * f, (cx + rx) * f, (cy + ry) * f), fill=255), SS)


def thick_line(points, width, size=(320, 200)):
    def draw(d, f):
        pts = [(x * f, y * f) for x, y in points]
        d.line(pts, fill=255, width=int(width * f), joint="curve")
        r = width * f / 2
        for x, y in pts:
            d.ellipse((x - r, y - r, x + r, y + r), fill=255)
    return mask_from_draw(size, draw, SS)


def volume_light(mask, radius, light=(-0.6, -0.8), ambient=0.45, strength=1.6, rim=0.0):
    """Lighting 0..~1.3 of a shape treated as a soft, rounded volume."""
    h = blur(mask, radius)
    gy, gx = np.gradient(h)
    lx, ly = light
    # the surface faces away from the inside: normals follow -gradient;
    # light points towards the lamp
    lit = ambient + strength * radius * (-gx * lx - gy * ly)
    lit = lit + 0.35 * h
    if rim:
        lit += rim * np.clip(1 - h * 2.0, 0, 1)
    return np.clip(lit, 0, 1.4)


def paint(img, mask, colour, light):
    """Composites a shaded colour (triple or RGB array) through mask."""
    c = np.asarray(colour, np.float64)
    if c.ndim == 1:
        c = np.broadcast_to(c, img.shape)
    shaded = c * np.asarray(light)[..., None]
    return over(img, np.clip(shaded, 0, 255), mask)


def gradient_map(t, stops):
    """Maps 0..1 through colour stops [(t, (r, g, b)), ...]."""
    t = np.clip(np.asarray(t, np.float64), 0, 1)
    out = np.zeros(t.shape + (3,))
    for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
        m = (t >= t0) & (t <= t1)
        u = (t[m] - t0) / max(t1 - t0, 1e-9)
        out[m] = np.array(c0, np.float64) + (np.array(c1, np.float64) - np.array(c0)) * u[:, None]
    return out


def finish_pcx(img, colours=192):
    """Quantises a painted RGB picture for a PCX: at most 192 colours, in
    entries 0-191, so that every lone pixel is one byte and the file stays
    under 64 KiB."""
    idx, pal6 = quantise(np.clip(img, 0, 255), colours)
    idx, pal6 = compact(idx, pal6)
    full = np.zeros((256, 3), np.int32)
    full[:len(pal6)] = pal6
    return idx, full


def rotated_text(size, text, font_path, px, centre, angle, factor=4, spacing=0):
    """Coverage of a line of text centred on `centre`, turned by `angle` degrees."""
    w, h = size
    f = ImageFont.truetype(font_path, int(px * factor))
    tw = int(f.getlength(text) + spacing * factor * len(text)) + 4 * factor
    th = int(px * factor * 1.6)
    img = Image.new("L", (tw, th), 0)
    d = ImageDraw.Draw(img)
    cx = 2 * factor
    for ch in text:
        d.text((cx, th // 2), ch, font=f, fill=255, anchor="lm")
        cx += f.getlength(ch) + spacing * factor
    img = img.rotate(angle, resample=Image.BICUBIC, expand=True)
    canvas = Image.new("L", (w * factor, h * factor), 0)
    canvas.paste(img, (int(centre[0] * factor - img.width / 2),
                       int(centre[1] * factor - img.height / 2)))
    return downsample(np.asarray(canvas, np.float64) / 255.0, factor)
