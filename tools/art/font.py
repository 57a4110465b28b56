"""The caption font sheet: 320 x 37.5 rows of letters A-Z in the writer's cells.

Colours: background 254, ink 255, anti-aliased edges 248 (dark) to 252 (light).
Letters are DejaVu Sans Bold, each glyph fitted to its cell less one
background column at the right (T's bar alone spans its whole cell), 16 rows
of cap height in the 18-row band.
"""

import numpy as np
from PIL import Image, ImageDraw, ImageFont

import common

BITMAP_BYTES = 12008
BACKGROUND, INK = 254, 255
EDGES = [248, 249, 250, 251, 252]


def letter_cell(ch):
    code = ord(ch)
    width = 10
    if ch in "IT":
        width = 5
    elif ch in "JLR":
        width = 7
    elif ch in "GS":
        width = 9
    column = 1 + 10 * (code - 65)
    if ch > "J":
        column -= 5
    if ch > "L":
        column -= 3
    if ch > "R":
        column -= 2
    if ch > "T":
        column -= 5
    return column, width


# extra outline, in sixteenths of the em, for letters that get very narrow cells
BOLDNESS = {"J": 0.0, "L": 0.8, "R": 0.8, "I": 0.0}


def own_columns(ch, cells):
    """Where a letter's ink may go: the columns of its cell that no other cell
    shares (J's cell runs two columns into K's), less the background column at
    the cell's right. Returns (first column, glyph width)."""
    col, width = cells[ch]
    mine = set(range(col, col + width))
    for other, (c, w) in cells.items():
        if other != ch:
            mine -= set(range(c, c + w))
    first, last = min(mine), max(mine)
    assert mine == set(range(first, last + 1))
    glyph_w = last - first + 1
    if last == col + width - 1:
        glyph_w -= 1
    return first, glyph_w


def palette():
    pal = np.zeros((256, 3), np.int32)
    pal[248] = (8, 2, 0)
    pal[249] = (21, 10, 4)
    pal[250] = (35, 23, 17)
    pal[251] = (49, 40, 36)
    pal[252] = (63, 63, 63)
    pal[254] = (8, 2, 0)
    pal[255] = (63, 63, 63)
    return pal


def glyph_coverage(ch, width, height, font_path, boldness=0.0):
    """Renders one character large, crops its ink and fits it to width x height."""
    big = 256
    f = ImageFont.truetype(font_path, big)
    img = Image.new("L", (big * 2, big * 2), 0)
    d = ImageDraw.Draw(img)
    d.text((big // 2, big // 2), ch, font=f, fill=255,
           stroke_width=int(boldness * big / 16), stroke_fill=255)
    a = np.asarray(img)
    ys, xs = np.nonzero(a > 0)
    crop = img.crop((xs.min(), ys.min(), xs.max() + 1, ys.max() + 1))
    # supersample 8x, box filter down: a true area coverage
    s = 8
    crop = crop.resize((width * s, height * s), Image.LANCZOS)
    cov = common.downsample(np.asarray(crop, np.float64) / 255.0, s)
    return np.clip(cov, 0, 1)


def narrow_t(width, height):
    """T across its whole 5-pixel cell: the bar as thick as the font's and as
    wide as the cell, over a one-pixel stem with soft edges, so that two
    pixels of bar stand out on each side. (Within four pixels the arms were
    one pixel each and the letter read as an I.) Below the bar the cell's
    last column stays background, as every letter's does."""
    ref = glyph_coverage("T", 9, height, common.SANS_BOLD, 0.0)
    bar = ref[:, 0]                          # the bar's profile, row by row
    stem = ref[:, 4]                         # the stem's, down the middle
    mid = width // 2
    cov = np.zeros((height, width))
    cov[:, :] = bar[:, None]
    cov[:, mid] = np.maximum(cov[:, mid], stem)
    for side in (mid - 1, mid + 1):
        cov[:, side] = np.maximum(cov[:, side], 0.55 * stem)
    return cov


def narrow_i(width, height):
    """I in a 4-pixel cell: a 3-pixel stem with a free column each side."""
    cov = np.zeros((height, width))
    cov[:, 1:4] = glyph_coverage("I", 3, height, common.SANS_BOLD, 0.0)
    return cov


def shade(cov):
    """Coverage to the sheet's colours."""
    out = np.full(cov.shape, BACKGROUND, np.uint8)
    levels = [(0.12, 248), (0.30, 249), (0.48, 250), (0.66, 251), (0.84, 252)]
    for lo, c in levels:
        out[cov >= lo] = c
    out[cov >= 0.93] = INK
    return out


def build():
    bitmap = np.full(38 * 320, BACKGROUND, np.uint8)
    sheet = bitmap.reshape(38, 320)
    top, cap = 1, 16
    cells = {chr(c): letter_cell(chr(c)) for c in range(65, 91)}
    for code in range(65, 91):
        ch = chr(code)
        col, glyph_w = own_columns(ch, cells)
        if ch == "T":
            glyph_w = cells[ch][1]  # the bar takes the whole cell
        path = common.SANS_BOLD
        if glyph_w <= 6 and ch not in "I":
            path = common.SANS_COND_BOLD
        if ch == "T":
            cov = narrow_t(glyph_w, cap)
        elif ch == "I":
            cov = narrow_i(glyph_w, cap)
        else:
            cov = glyph_coverage(ch, glyph_w, cap, path, BOLDNESS.get(ch, 0.5))
        sheet[top:top + cap, col:col + glyph_w] = shade(cov)
    # Punctuation after Z and a band of digits below: present, never drawn.
    x = 247
    for ch in ".,!?-:'":
        w = 4 if ch in ".,:'!" else 7
        f_h = {"-": 3, ".": 3, ",": 5, ":": 11, "'": 6}.get(ch, cap)
        cov = glyph_coverage(ch, w - 1, f_h, common.SANS_BOLD)
        y0 = {"-": 8, ".": top + cap - 3, ",": top + cap - 3, ":": top + 5, "'": top}.get(ch, top)
        region = sheet[y0:y0 + f_h, x:x + w - 1]
        region[...] = shade(cov)
        x += w
    x = 1
    for ch in "0123456789":
        cov = glyph_coverage(ch, 8, 15, common.SANS_BOLD)
        sheet[19:34, x:x + 8] = shade(cov)
        x += 10
    # the blank's cell stays background
    assert (sheet[20:38, 151:161] == BACKGROUND).all()
    return bitmap[:BITMAP_BYTES], palette()


def preview(bitmap, pal, blacken=True):
    pal = pal.copy()
    if blacken:
        pal[254] = (0, 0, 0)
    rows = np.zeros(38 * 320, np.uint8)
    rows[:len(bitmap)] = bitmap
    rgb8 = ((pal << 2) | (pal >> 4)).astype(np.uint8)
    return rgb8[rows.reshape(38, 320)]


def caption(bitmap, text):
    """Draws a caption the way the writer does, for looking at the result."""
    widths = sum((10 if c == " " else letter_cell(c)[1]) for c in text)
    out = np.full((18, widths), BACKGROUND, np.uint8)
    sheet = np.full(38 * 320, BACKGROUND, np.uint8)
    sheet[:len(bitmap)] = bitmap
    sheet = sheet.reshape(38, 320)
    x = 0
    for c in text:
        if c == " ":
            out[:, x:x + 10] = sheet[20:38, 151:161]
            x += 10
        else:
            col, w = letter_cell(c)
            out[:, x:x + w] = sheet[0:18, col:col + w]
            x += w
    return out
