"""Writers for the two picture formats the intro links in.

PCX: version 5, run-length encoded, 8 bits, one plane, 320 bytes a line; runs
never cross a row end and never have count 0; the 0Ch marker and a 768-byte
8-bit palette follow the image data.

Palette-image block: FDh, segment 0000h, offset 0000h, length 0300h, the
768-byte 6-bit palette, 1Ah, then the raw bitmap (320 bytes a row).
"""

import struct

import numpy as np

WIDTH = 320
HEIGHT = 200


def encode_pcx(pixels, palette8):
    """pixels: (200, 320) uint8 indices; palette8: (256, 3) 8-bit components."""
    pixels = np.asarray(pixels, dtype=np.uint8)
    palette8 = np.asarray(palette8, dtype=np.uint8)
    assert pixels.shape == (HEIGHT, WIDTH)
    assert palette8.shape == (256, 3)
    header = bytearray(128)
    header[0] = 0x0A          # manufacturer
    header[1] = 5             # version: 256-colour palette at the end
    header[2] = 1             # run-length encoding
    header[3] = 8             # bits per pixel
    struct.pack_into("<HHHH", header, 4, 0, 0, WIDTH - 1, HEIGHT - 1)
    struct.pack_into("<HH", header, 12, 320, 200)   # resolution fields
    header[65] = 1            # planes
    struct.pack_into("<HH", header, 66, WIDTH, 1)   # bytes per line, colour palette
    struct.pack_into("<HH", header, 70, WIDTH, HEIGHT)  # screen size
    out = bytearray(header)
    for row in pixels:
        row = row.tolist()
        x = 0
        while x < WIDTH:
            c = row[x]
            n = 1
            while x + n < WIDTH and n < 63 and row[x + n] == c:
                n += 1
            if n == 1 and c < 0xC0:
                out.append(c)
            else:
                out.append(0xC0 + n)
                out.append(c)
            x += n
    out.append(0x0C)
    out += bytes(palette8.reshape(-1).tolist())
    return bytes(out)


def encode_palette_image(bitmap_bytes, palette6):
    """bitmap_bytes: raw bitmap bytes; palette6: (256, 3) components 0..63."""
    palette6 = np.asarray(palette6, dtype=np.uint8)
    assert palette6.shape == (256, 3) and int(palette6.max()) <= 63
    out = bytearray(b"\xFD")
    out += struct.pack("<HHH", 0, 0, 0x300)
    out += bytes(palette6.reshape(-1).tolist())
    out.append(0x1A)
    out += bytes(bitmap_bytes)
    return bytes(out)


def decode_pcx(data):
    """Reads back a picture written by encode_pcx (for previews and checks)."""
    xmax, ymax = struct.unpack_from("<HH", data, 8)
    w, h = xmax + 1, ymax + 1
    pix = bytearray()
    pos = 128
    for _ in range(h):
        row = bytearray()
        while len(row) < w:
            b = data[pos]
            pos += 1
            if b >= 0xC0:
                row += bytes([data[pos]]) * (b - 0xC0)
                pos += 1
            else:
                row.append(b)
        pix += row
    assert data[pos] == 0x0C
    pal = np.frombuffer(data[pos + 1:pos + 769], dtype=np.uint8).reshape(256, 3)
    return np.frombuffer(bytes(pix), dtype=np.uint8).reshape(h, w), pal


def to_6bit(palette8):
    return (np.asarray(palette8, dtype=np.uint8) >> 2).astype(np.uint8)


def to_8bit(palette6):
    """6-bit components to 8-bit ones whose >> 2 gives the 6-bit value back."""
    p = np.asarray(palette6, dtype=np.int32)
    return ((p << 2) | (p >> 4)).astype(np.uint8)
