#!/usr/bin/python3
"""Writes the small pictures the decoder tests read, into this directory.

Pillow writes what it can; PNG variants it cannot write (2- and 4-bit grey, 16-bit colour,
Adam7) and every BMP variant are written here by hand. A BMP that Pillow cannot read (V2/V3
headers, alpha bit fields, 4-4-4-4 masks, RLE with deltas) has a sibling holding the same
pixels in a form it can read; the tests compare the two decodings.

Run it with /usr/bin/python3 from anywhere; the output is the same on every run.
"""
import io
import os
import struct
import zlib

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))


def save(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def pillow_bytes(im, fmt, **options):
    out = io.BytesIO()
    im.save(out, fmt, **options)
    return out.getvalue()


# ----------------------------------------------------------------------------------- sources

def gradient(w, h, seed):
    """A smooth colour picture with a little noise: what photographs look like to a codec."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:h, 0:w]
    rgb = np.stack([x * 255 // max(w - 1, 1), y * 255 // max(h - 1, 1),
                    (x + y) * 255 // (w + h - 2)], axis=-1)
    rgb = rgb + rng.integers(-12, 13, rgb.shape)
    return np.clip(rgb, 0, 255).astype(np.uint8)


def indices(w, h, colors, seed):
    return np.random.default_rng(seed).integers(0, colors, (h, w)).astype(np.uint8)


PALETTE16 = [(0, 0, 0), (255, 255, 255), (255, 0, 0), (0, 255, 0), (0, 0, 255),
             (255, 255, 0), (0, 255, 255), (255, 0, 255), (128, 128, 128), (64, 32, 16),
             (16, 64, 200), (200, 100, 50), (10, 20, 30), (250, 240, 230), (99, 1, 180),
             (33, 166, 77)]


# ---------------------------------------------------------------------------------------- PNG

def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png_rows(samples, depth):
    """Packs an (h, w, c) array of samples into PNG scan lines."""
    rows = []
    for line in samples:
        flat = line.reshape(-1).astype(np.uint32)
        if depth == 16:
            rows.append(flat.astype(">u2").tobytes())
        elif depth == 8:
            rows.append(flat.astype(np.uint8).tobytes())
        else:
            per = 8 // depth
            padded = np.concatenate([flat, np.zeros((-len(flat)) % per, np.uint32)])
            groups = padded.reshape(-1, per)
            shifts = np.arange(per - 1, -1, -1) * depth
            rows.append((groups << shifts).sum(axis=1).astype(np.uint8).tobytes())
    return rows


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
         (0, 1, 1, 2)]


def png_file(samples, depth, color_type, interlace=False, extra=b""):
    h, w = samples.shape[:2]
    raw = b""
    images = [samples[y0::dy, x0::dx] for x0, y0, dx, dy in ADAM7] if interlace else [samples]
    for part in images:
        if part.size:
            raw += b"".join(b"\0" + r for r in png_rows(part, depth))
    ihdr = struct.pack(">IIBBBBB", w, h, depth, color_type, 0, 0, 1 if interlace else 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + extra +
            png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))


def make_png():
    w, h = 19, 13
    rgb = gradient(w, h, 1)
    grey = rgb[..., 1]
    alpha = indices(w, h, 256, 2)
    save("png_grey8.png", pillow_bytes(Image.fromarray(grey, "L"), "PNG"))
    save("png_grey1.png", pillow_bytes(Image.fromarray(grey > 127).convert("1"), "PNG"))
    for depth in (2, 4):
        save(f"png_grey{depth}.png",
             png_file((grey >> (8 - depth))[..., None], depth, 0))
    grey16 = (grey.astype(np.uint32) * 257 + indices(w, h, 200, 3)).astype(np.uint16)
    save("png_grey16.png", pillow_bytes(Image.fromarray(grey16, "I;16"), "PNG"))
    grey_trns = Image.fromarray(grey, "L")
    save("png_grey_trns.png", pillow_bytes(grey_trns, "PNG", transparency=int(grey[0, 0])))
    save("png_la.png", pillow_bytes(Image.fromarray(np.dstack([grey, alpha]), "LA"), "PNG"))
    save("png_rgb.png", pillow_bytes(Image.fromarray(rgb, "RGB"), "PNG"))
    save("png_rgb_trns.png", pillow_bytes(Image.fromarray(rgb, "RGB"), "PNG",
                                          transparency=tuple(int(v) for v in rgb[2, 3])))
    save("png_rgba.png", pillow_bytes(Image.fromarray(np.dstack([rgb, alpha]), "RGBA"), "PNG"))
    pal = Image.fromarray(indices(w, h, 16, 4), "P")
    pal.putpalette([c for rgb3 in PALETTE16 for c in rgb3])
    save("png_palette8.png", pillow_bytes(pal, "PNG"))
    save("png_palette4.png", pillow_bytes(pal, "PNG", bits=4))
    save("png_palette_trns.png", pillow_bytes(pal, "PNG", transparency=5))
    wide = rgb.astype(np.uint32) * 257 + indices(w, h, 256, 5)[..., None]
    save("png_rgb16.png", png_file(wide.astype(np.uint16), 16, 2))
    save("png_rgba16.png", png_file(np.dstack([wide, alpha.astype(np.uint32) * 257]), 16, 6))
    save("png_rgba_adam7.png", png_file(np.dstack([rgb, alpha]), 8, 6, interlace=True))


# ---------------------------------------------------------------------------------------- GIF

def make_gif():
    w, h = 23, 17
    frame = Image.fromarray(indices(w, h, 8, 6), "P")
    frame.putpalette([c for rgb3 in PALETTE16[:8] for c in rgb3])
    save("gif_trans.gif", pillow_bytes(frame, "GIF", transparency=3, interlace=False))
    save("gif_interlaced.gif", pillow_bytes(frame, "GIF", interlace=True))
    second = Image.fromarray(indices(w, h, 8, 7), "P")
    second.putpalette([c for rgb3 in PALETTE16[8:] for c in rgb3])
    save("gif_anim.gif", pillow_bytes(frame, "GIF", save_all=True, append_images=[second],
                                      duration=100, loop=0))
    # The same frame at (5, 3) on a larger screen: the screen around it is left uncovered.
    data = bytearray(pillow_bytes(frame, "GIF"))
    data[6:10] = struct.pack("<HH", w + 9, h + 4)
    desc = data.index(b",")  # the image descriptor
    data[desc + 1:desc + 5] = struct.pack("<HH", 5, 3)
    save("gif_offset.gif", bytes(data))


# --------------------------------------------------------------------------------------- WebP

def make_webp():
    w, h = 40, 30
    rgb = gradient(w, h, 8)
    alpha = np.tile(np.linspace(0, 255, w).astype(np.uint8), (h, 1))
    rgba = Image.fromarray(np.dstack([rgb, alpha]), "RGBA")
    save("webp_lossy.webp", pillow_bytes(Image.fromarray(rgb), "WEBP", quality=80))
    save("webp_lossless.webp", pillow_bytes(Image.fromarray(rgb), "WEBP", lossless=True))
    save("webp_lossy_alpha.webp", pillow_bytes(rgba, "WEBP", quality=80))
    save("webp_lossless_alpha.webp", pillow_bytes(rgba, "WEBP", lossless=True, exact=True))
    second = Image.fromarray(gradient(w, h, 9))
    save("webp_anim.webp", pillow_bytes(Image.fromarray(rgb), "WEBP", save_all=True,
                                        append_images=[second], lossless=True, duration=100))


# --------------------------------------------------------------------------------------- JPEG

def without_adobe_marker(data):
    """The file with its APP14 segments removed: CMYK that readers take as not inverted."""
    out, i = bytearray(data[:2]), 2
    while data[i] == 0xFF and data[i + 1] not in (0xDA, 0xD9):
        length = struct.unpack(">H", data[i + 2:i + 4])[0]
        if data[i + 1] != 0xEE:
            out += data[i:i + 2 + length]
        i += 2 + length
    return bytes(out + data[i:])


def make_jpeg():
    w, h = 48, 32
    rgb = Image.fromarray(gradient(w, h, 10))
    save("jpeg_grey.jpg", pillow_bytes(rgb.convert("L"), "JPEG", quality=85))
    save("jpeg_420.jpg", pillow_bytes(rgb, "JPEG", quality=85, subsampling=2))
    save("jpeg_422.jpg", pillow_bytes(rgb, "JPEG", quality=85, subsampling=1))
    save("jpeg_444.jpg", pillow_bytes(rgb, "JPEG", quality=85, subsampling=0))
    save("jpeg_progressive.jpg", pillow_bytes(rgb, "JPEG", quality=85, progressive=True))
    cmyk = pillow_bytes(rgb.convert("CMYK"), "JPEG", quality=90)
    save("jpeg_cmyk_adobe.jpg", cmyk)
    save("jpeg_cmyk_plain.jpg", without_adobe_marker(cmyk))


# ---------------------------------------------------------------------------------------- BMP

def bmp_rows(pixels, bits):
    """Bottom-up scan lines padded to 4 bytes: pixels is (h, w) of indices or raw words, or
    (h, w, 3) of B, G, R bytes."""
    rows = []
    for line in pixels[::-1]:
        if bits == 24:
            raw = line.astype(np.uint8).tobytes()
        elif bits in (16, 32):
            raw = line.astype("<u2" if bits == 16 else "<u4").tobytes()
        else:
            raw = png_rows(line[None, :, None], bits)[0]
        rows.append(raw + b"\0" * ((-len(raw)) % 4))
    return rows


def bmp_file(w, h, bits, body, header=40, compression=0, palette=None, masks=None,
             top_down=False, colors_used=None):
    """A BMP with the header version given by its size (12, 40, 52, 56, 64, 108, 124). With a
    40-byte header the masks follow it; later versions hold them."""
    entry = 3 if header == 12 else 4
    table = b""
    for r, g, b in palette or []:
        table += bytes([b, g, r]) + (b"\0" if entry == 4 else b"")
    if header == 12:
        info = struct.pack("<IHHHH", 12, w, h, 1, bits)
    else:
        used = len(palette or []) if colors_used is None else colors_used
        info = struct.pack("<IiiHHIIiiII", header, w, -h if top_down else h, 1, bits,
                           compression, len(body), 2835, 2835, used, 0)
        if header >= 52:
            m = list(masks or [0, 0, 0, 0]) + [0]
            info += struct.pack("<III", *m[:3])
            if header >= 56:
                info += struct.pack("<I", m[3])
            if header >= 108:
                info += b"BGRs" + b"\0" * 48
            if header == 124:
                info += b"\0" * 16
            if header == 64:  # OS/2 2.x: its extra fields, all zero here
                info = info[:40] + b"\0" * 24
        elif masks:
            table = struct.pack(f"<{len(masks)}I", *masks) + table
    info = info[:header] + b"\0" * (header - len(info[:header]))
    offset = 14 + header + len(table)
    return b"BM" + struct.pack("<IHHI", offset + len(body), 0, 0, offset) + info + table + body


def pack555(rgb, masks):
    """Raw 16- or 32-bit words for B, G, R bytes under masks (r, g, b[, a]) and alpha."""
    out = np.zeros(rgb.shape[:2], np.uint64)
    for channel, mask in zip((rgb[..., 2], rgb[..., 1], rgb[..., 0], rgb[..., 3]), masks):
        if mask:
            shift = (mask & -mask).bit_length() - 1
            top = mask >> shift
            out |= ((channel.astype(np.uint64) * top + 127) // 255) << shift
    return out.astype(np.uint32)


def rle_encode(pixels, four, skips):
    """RLE8 / RLE4 of an (h, w) index array, bottom row first. With skips, spans of index 0
    are jumped over with deltas, rows are ended early and the bitmap ends at its last row
    that is not all 0; without, every pixel is coded by runs."""
    h, w = pixels.shape
    rows = pixels[::-1]
    out = bytearray()
    last = max([y for y in range(h) if rows[y].any()], default=-1) if skips else h - 1
    y = 0
    while y <= last:
        row = rows[y]
        x = 0
        end = (int(np.nonzero(row)[0].max()) + 1 if row.any() else 0) if skips else w
        while x < end:
            if skips and row[x] == 0:
                gap = x
                while gap < end and row[gap] == 0:
                    gap += 1
                out += bytes([0, 2, gap - x, 0])
                x = gap
                continue
            stop = x
            while stop < end and (not skips or row[stop] != 0):
                stop += 1
            span = [int(v) for v in row[x:stop]]
            if skips and len(span) >= 3:  # an absolute run, padded to 16 bits
                out += bytes([0, len(span)])
                if four:
                    span += [0] * (len(span) % 2)
                    lit = bytes(span[i] << 4 | span[i + 1] for i in range(0, len(span), 2))
                else:
                    lit = bytes(span)
                out += lit + b"\0" * (len(lit) % 2)
            else:
                i = 0
                while i < len(span):
                    n = 1
                    while i + n < len(span) and span[i + n] == span[i] and n < 255:
                        n += 1
                    out += bytes([n, span[i] * 17 if four else span[i]])
                    i += n
            x = stop
        if y == last:
            break
        out += b"\0\0"
        y += 1
        if skips:  # whole rows of 0 are jumped over from the start of the next row
            blank = y
            while blank < last and not rows[blank].any():
                blank += 1
            if blank > y:
                out += bytes([0, 2, 0, blank - y])
                y = blank
    return bytes(out + b"\0\1")


def make_bmp():
    w, h = 11, 6
    idx16 = indices(w, h, 16, 11)
    idx2 = indices(w, h, 2, 12)
    rgb = np.array(PALETTE16, np.uint8)[idx16][..., ::-1]  # B, G, R
    alpha = indices(w, h, 256, 13)
    bgra = np.dstack([rgb, alpha])
    mono = [(0, 0, 0), (255, 255, 255)]

    save("bmp1.bmp", bmp_file(w, h, 1, b"".join(bmp_rows(idx2, 1)), palette=[(20, 40, 60),
                                                                          (250, 200, 150)]))
    save("bmp1_core.bmp", bmp_file(w, h, 1, b"".join(bmp_rows(idx2, 1)), header=12,
                                   palette=mono))
    save("bmp4.bmp", bmp_file(w, h, 4, b"".join(bmp_rows(idx16, 4)), palette=PALETTE16))
    save("bmp4_short_table.bmp", bmp_file(w, h, 4, b"".join(bmp_rows(idx16 % 6, 4)),
                                          palette=PALETTE16[:6]))
    save("bmp8.bmp", bmp_file(w, h, 8, b"".join(bmp_rows(idx16, 8)), palette=PALETTE16))
    save("bmp8_full_table.bmp", bmp_file(w, h, 8, b"".join(bmp_rows(idx16, 8)),
                                         palette=PALETTE16 * 16, colors_used=0))
    save("bmp8_top_down.bmp", bmp_file(w, h, 8, b"".join(bmp_rows(idx16[::-1], 8)),
                                       palette=PALETTE16, top_down=True))
    save("bmp8_core.bmp", bmp_file(w, h, 8, b"".join(bmp_rows(idx16, 8)), header=12,
                                   palette=(PALETTE16 * 16)))
    save("bmp8_os2.bmp", bmp_file(w, h, 8, b"".join(bmp_rows(idx16, 8)), header=64,
                                  palette=PALETTE16))
    save("bmp24.bmp", bmp_file(w, h, 24, b"".join(bmp_rows(rgb, 24))))
    save("bmp24_v4.bmp", bmp_file(w, h, 24, b"".join(bmp_rows(rgb, 24)), header=108))
    save("bmp24_top_down.bmp", bmp_file(w, h, 24, b"".join(bmp_rows(rgb[::-1], 24)),
                                        top_down=True))
    # 16 bits: the layer rounds 5- and 6-bit values to 8 bits where Pillow truncates.
    m555, m565 = (0x7C00, 0x3E0, 0x1F, 0), (0xF800, 0x7E0, 0x1F, 0)
    save("bmp16_555.bmp", bmp_file(w, h, 16, b"".join(bmp_rows(pack555(bgra, m555), 16))))
    save("bmp16_565.bmp", bmp_file(w, h, 16, b"".join(bmp_rows(pack555(bgra, m565), 16)),
                                   compression=3, masks=m565[:3]))
    # 32 bits: the pad byte of plain 32-bit rows carries noise that must be ignored.
    save("bmp32.bmp", bmp_file(w, h, 32, b"".join(bmp_rows(pack555(bgra, (0xFF0000, 0xFF00,
                                                                          0xFF, 0xFF000000)),
                                                           32))))
    argb = (0xFF0000, 0xFF00, 0xFF, 0xFF000000)
    words = b"".join(bmp_rows(pack555(bgra, argb), 32))
    save("bmp32_v5_alpha.bmp", bmp_file(w, h, 32, words, header=124, compression=3,
                                        masks=argb))
    save("bmp32_v3_alpha.bmp", bmp_file(w, h, 32, words, header=56, compression=3,
                                        masks=argb))
    save("bmp32_alpha_fields.bmp", bmp_file(w, h, 32, words, compression=6, masks=argb))
    xbgr = (0xFF000000, 0xFF0000, 0xFF00, 0)
    save("bmp32_v2_fields.bmp", bmp_file(w, h, 32, b"".join(bmp_rows(pack555(bgra, xbgr), 32)),
                                         header=52, compression=3, masks=xbgr))
    opaque_zero = np.dstack([rgb, np.zeros_like(alpha)])
    save("bmp32_zero_alpha.bmp", bmp_file(w, h, 32,
                                          b"".join(bmp_rows(pack555(opaque_zero, argb), 32)),
                                          header=124, compression=3, masks=argb))
    # 4-4-4-4: every 4-bit value v is exactly v * 17 in 8 bits.
    nibbles = (np.dstack([rgb, alpha]) // 17 * 17).astype(np.uint8)
    m4444 = (0x0F00, 0x00F0, 0x000F, 0xF000)
    save("bmp16_4444_v3.bmp", bmp_file(w, h, 16, b"".join(bmp_rows(pack555(nibbles, m4444), 16)),
                                       header=56, compression=3, masks=m4444))
    save("bmp16_4444_v3.ref.bmp", bmp_file(w, h, 32,
                                           b"".join(bmp_rows(pack555(nibbles, argb), 32)),
                                           header=124, compression=3, masks=argb))

    # RLE: plain runs Pillow reads itself; deltas, early row ends and odd literal runs are
    # compared with the same indices written uncompressed.
    rw, rh = 37, 9
    runs = np.repeat(indices(rw // 4 + 1, rh, 16, 14), 4, axis=1)[:, :rw]
    sparse = runs.copy()
    sparse[:, 5:13] = 0
    sparse[3:5] = 0
    sparse[:, 30:] = 0
    sparse[0] = 0
    sparse[1, 2:7] = [3, 9, 4, 1, 7]
    for name, bits, comp in (("rle8", 8, 1), ("rle4", 4, 2)):
        four = bits == 4
        save(f"bmp_{name}.bmp", bmp_file(rw, rh, bits, rle_encode(runs, four, False),
                                         compression=comp, palette=PALETTE16))
        save(f"bmp_{name}_skips.bmp", bmp_file(rw, rh, bits, rle_encode(sparse, four, True),
                                               compression=comp, palette=PALETTE16))
        save(f"bmp_{name}_skips.ref.bmp", bmp_file(rw, rh, bits,
                                                   b"".join(bmp_rows(sparse, bits)),
                                                   palette=PALETTE16))


if __name__ == "__main__":
    make_png()
    make_gif()
    make_webp()
    make_jpeg()
    make_bmp()
