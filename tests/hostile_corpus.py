#!/usr/bin/env python3
"""Makes a corpus of hostile inputs: pictures whose headers claim far more than their coded
data holds (each padded with a comment, text chunk or metadata so that the file is not tiny),
a progressive JPEG of hundreds of scans, marker floods, a sparse 4 GiB file and a FIFO.

    hostile_corpus.py OUTDIR      writes the files and prints one line per file

Standard library only. make(outdir) returns a list of Entry records, used by the tests and
by bench/hostile.py."""
import os
import struct
import sys
import zlib
from dataclasses import dataclass

DEFAULT_PIXELS = 268402689  # the component's default picture limit (16383 x 16383)


@dataclass
class Entry:
    name: str
    path: str
    pixels: int          # what the header claims (0: not a picture)
    what: str
    refusal: str = ""    # part of the cause given under the default limits ("": admitted)
    decode_only: bool = False  # the header is sound: only decoding it meets the limit

    @property
    def beyond_default(self):
        return bool(self.refusal)


# --- PNG ----------------------------------------------------------------------------------

def png_chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def zeros_deflated(row_bytes, rows):
    """zlib stream of rows of filter byte 0 and zero pixels, compressed without holding it."""
    c = zlib.compressobj(9)
    row = bytes(row_bytes + 1)
    out = []
    block = row * max(1, (1 << 20) // len(row))
    per_block = len(block) // len(row)
    left = rows
    while left:
        n = min(left, per_block)
        out.append(c.compress(block[:n * len(row)]))
        left -= n
    out.append(c.flush())
    return b"".join(out)


def png(width, height, bit_depth, colour_type, channels, padding, flood=0):
    row_bytes = (width * channels * bit_depth + 7) // 8
    ihdr = struct.pack(">IIBBBBB", width, height, bit_depth, colour_type, 0, 0, 0)
    parts = [b"\x89PNG\r\n\x1a\n", png_chunk(b"IHDR", ihdr)]
    if padding:
        parts.append(png_chunk(b"tEXt", b"Comment\0" + b"p" * padding))
    for i in range(flood):
        parts.append(png_chunk(b"tEXt", b"k\0" + str(i).encode()))
    parts.append(png_chunk(b"IDAT", zeros_deflated(row_bytes, height)))
    parts.append(png_chunk(b"IEND", b""))
    return b"".join(parts)


# --- JPEG ---------------------------------------------------------------------------------

def segment(marker, data):
    return b"\xFF" + bytes([marker]) + struct.pack(">H", len(data) + 2) + data


def comments(total):
    out = []
    while total > 0:
        n = min(total, 65000)
        out.append(segment(0xFE, b"c" * n))
        total -= n
    return b"".join(out)


DQT = segment(0xDB, b"\x00" + bytes([1] * 64))


def sof(marker, width, height, components):
    data = struct.pack(">BHHB", 8, height, width, components)
    for c in range(components):
        data += bytes([c + 1, 0x11, 0])
    return segment(marker, data)


def sos(components, ss, se, ah_al, tables=0x00):
    data = bytes([components]) + b"".join(bytes([c + 1, tables]) for c in range(components))
    return segment(0xDA, data + bytes([ss, se, ah_al]))


def arithmetic_jpeg(width, height, padding):
    """Arithmetic-coded baseline frame with almost no coded data."""
    return (b"\xFF\xD8" + comments(padding) + DQT + sof(0xC9, width, height, 3) +
            sos(3, 0, 63, 0) + bytes(64) + b"\xFF\xD9")


class Bits:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, count):
        for i in range(count - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> i) & 1)
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                if self.acc == 0xFF:
                    self.out.append(0)
                self.acc = 0
                self.n = 0

    def done(self):
        if self.n:
            self.put((1 << (8 - self.n)) - 1, 8 - self.n)
        return bytes(self.out)


def scan_bomb(width, height, scans):
    """Progressive greyscale JPEG: a DC scan, then scans of nothing but end-of-band runs."""
    blocks = ((width + 7) // 8) * ((height + 7) // 8)
    # DC: one symbol (difference category 0), code '0'. AC: the 15 EOB-run symbols, 4 bits each.
    dht = segment(0xC4, b"\x00" + bytes([1] + [0] * 15) + b"\x00" +
                  b"\x10" + bytes([0, 0, 0, 15] + [0] * 12) + bytes(r << 4 for r in range(15)))
    dc = Bits()
    for _ in range(blocks):
        dc.put(0, 1)
    ac = Bits()
    left = blocks
    while left:
        n = min(left, 32767)
        r = n.bit_length() - 1
        ac.put(r, 4)
        ac.put(n - (1 << r), r)
        left -= n
    ac_data = ac.done()
    parts = [b"\xFF\xD8", DQT, sof(0xC2, width, height, 1), dht, sos(1, 0, 0, 0), dc.done()]
    for _ in range(scans - 1):
        parts += [sos(1, 1, 63, 0), ac_data]
    parts.append(b"\xFF\xD9")
    return b"".join(parts)


def marker_flood_jpeg(count):
    """A small picture behind a flood of empty application segments."""
    tiny = scan_bomb(16, 16, 2)
    flood = segment(0xE5, b"") * count
    return tiny[:2] + flood + tiny[2:]


# --- GIF, BMP, TIFF -----------------------------------------------------------------------

def gif_screen(width, height, padding):
    """A huge logical screen with one 1 x 1 frame and a comment of padding."""
    out = [b"GIF89a", struct.pack("<HHBBB", width, height, 0x80, 0, 0), bytes(6)]
    while padding > 0:
        n = min(padding, 255)
        out.append(b"\x21\xFE" + bytes([n]) + b"g" * n + b"\x00")
        padding -= n
    out.append(b"\x2C" + struct.pack("<HHHHB", 0, 0, 1, 1, 0) + b"\x02\x02\x44\x01\x00")
    out.append(b"\x3B")
    return b"".join(out)


def bmp_rle(width, height, padding):
    """8-bit run-length BMP that ends its bitmap at once, padded after its colour table."""
    table = bytes(1024) + b"b" * padding
    data = b"\x00\x01"  # end of bitmap
    offset = 14 + 40 + len(table)
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 1, len(data), 0, 0, 256, 0)
    return header + info + table + data


def tiff_deflate(width, height, padding):
    """Greyscale TIFF, one deflated strip of zeros; padding in an ImageDescription."""
    strip = zlib.compressobj(9)
    pieces = []
    row = bytes(width)
    block = row * max(1, (1 << 20) // width)
    left = height
    per = len(block) // width
    while left:
        n = min(left, per)
        pieces.append(strip.compress(block[:n * width]))
        left -= n
    pieces.append(strip.flush())
    data = b"".join(pieces)
    desc = b"t" * padding + b"\0"
    entries = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, 8), (259, 3, 1, 8),
               (262, 3, 1, 1), (270, 2, len(desc), None), (273, 4, 1, None), (277, 3, 1, 1),
               (278, 4, 1, height), (279, 4, 1, len(data))]
    ifd_at = 8
    ifd_len = 2 + 12 * len(entries) + 4
    desc_at = ifd_at + ifd_len
    data_at = desc_at + len(desc)
    ifd = struct.pack("<H", len(entries))
    for tag, typ, count, value in entries:
        if tag == 270:
            value = desc_at
        elif tag == 273:
            value = data_at
        if typ == 3:
            ifd += struct.pack("<HHIHH", tag, typ, count, value, 0)
        else:
            ifd += struct.pack("<HHII", tag, typ, count, value)
    ifd += struct.pack("<I", 0)
    return b"II*\0" + struct.pack("<I", ifd_at) + ifd + desc + data


# --- WebP ---------------------------------------------------------------------------------

class LsbBits:
    def __init__(self):
        self.v = 0
        self.n = 0

    def put(self, value, count):
        self.v |= value << self.n
        self.n += count

    def done(self):
        return self.v.to_bytes((self.n + 7) // 8, "little")


def vp8l_one_colour(width, height):
    """Lossless bitstream of one colour: five one-symbol prefix codes, so every pixel takes
    no bits at all and the stream is a few bytes whatever the size."""
    b = LsbBits()
    b.put(0x2F, 8)
    b.put(width - 1, 14)
    b.put(height - 1, 14)
    b.put(0, 1)  # no alpha
    b.put(0, 3)  # version
    b.put(0, 1)  # no transform
    b.put(0, 1)  # no colour cache
    b.put(0, 1)  # no meta prefix codes
    for symbol in (0x40, 0x80, 0xC0, 0xFF):  # green, red, blue, alpha: one 8-bit symbol each
        b.put(1, 1)
        b.put(0, 1)
        b.put(1, 1)
        b.put(symbol, 8)
    b.put(1, 1)  # distance: one 1-bit symbol, 0
    b.put(0, 1)
    b.put(0, 1)
    b.put(0, 1)
    return b.done()


def riff_chunk(kind, data):
    return kind + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b"")


def webp_lossless(width, height, padding):
    vp8x = struct.pack("<B3x", 0x08) + (width - 1).to_bytes(3, "little") + \
        (height - 1).to_bytes(3, "little")  # EXIF flag
    body = (b"WEBP" + riff_chunk(b"VP8X", vp8x) +
            riff_chunk(b"VP8L", vp8l_one_colour(width, height)) +
            riff_chunk(b"EXIF", b"MM\0*\0\0\0\x08\0\0" + b"e" * padding))
    return b"RIFF" + struct.pack("<I", len(body)) + body


def webp_animated(width, height, padding):
    vp8x = struct.pack("<B3x", 0x02 | 0x08) + (width - 1).to_bytes(3, "little") + \
        (height - 1).to_bytes(3, "little")  # animation, EXIF
    frame = (bytes(6) + (0).to_bytes(3, "little") + (0).to_bytes(3, "little") +
             (100).to_bytes(3, "little") + b"\0" + riff_chunk(b"VP8L", vp8l_one_colour(1, 1)))
    body = (b"WEBP" + riff_chunk(b"VP8X", vp8x) +
            riff_chunk(b"ANIM", bytes(4) + struct.pack("<H", 0)) +
            riff_chunk(b"ANMF", frame) +
            riff_chunk(b"EXIF", b"MM\0*\0\0\0\x08\0\0" + b"e" * padding))
    return b"RIFF" + struct.pack("<I", len(body)) + body


# --- the corpus ---------------------------------------------------------------------------

def make(outdir):
    os.makedirs(outdir, exist_ok=True)
    entries = []

    def put(name, data, pixels, what, **kind):
        path = os.path.join(outdir, name)
        with open(path, "wb") as f:
            f.write(data)
        if pixels > DEFAULT_PIXELS:
            kind.setdefault("refusal", "over the pixel limit of %d" % DEFAULT_PIXELS)
        entries.append(Entry(name, path, pixels, what, **kind))

    put("png1_18900.png", png(18900, 18900, 1, 0, 1, 600 << 10), 18900 ** 2,
        "1-bit PNG 18900 x 18900, 600 KB text chunk")
    put("png_rgb_20000.png", png(20000, 20000, 8, 2, 3, 300 << 10), 20000 ** 2,
        "RGB PNG 20000 x 20000, 300 KB text chunk")
    put("png1_6000.png", png(6000, 6000, 1, 0, 1, 64 << 10), 6000 ** 2,
        "1-bit PNG 6000 x 6000, 64 KB text chunk (within a web service's limit)")
    put("jpeg_arith_30000.jpg", arithmetic_jpeg(30000, 30000, 90 << 10), 30000 ** 2,
        "arithmetic JPEG 30000 x 30000, 90 KB comment")
    put("gif_screen_20000.gif", gif_screen(20000, 20000, 200 << 10), 20000 ** 2,
        "GIF screen 20000 x 20000, one 1 x 1 frame, 200 KB comment")
    put("bmp_rle_20000.bmp", bmp_rle(20000, 20000, 200 << 10), 20000 ** 2,
        "RLE8 BMP 20000 x 20000 ended at once, 200 KB padding")
    put("tiff_20000.tif", tiff_deflate(20000, 20000, 100 << 10), 20000 ** 2,
        "deflated greyscale TIFF 20000 x 20000, 100 KB description")
    put("webp_lossless_16383.webp", webp_lossless(16383, 16383, 200 << 10), 16383 ** 2,
        "lossless WebP 16383 x 16383 of one colour, 200 KB EXIF")
    put("webp_anim_16383.webp", webp_animated(16383, 16383, 200 << 10), 16383 ** 2,
        "animated WebP, canvas 16383 x 16383, one 1 x 1 frame, 200 KB EXIF")
    put("jpeg_scans_500.jpg", scan_bomb(4000, 4000, 500), 4000 ** 2,
        "progressive JPEG 4000 x 4000 of 500 scans of end-of-band runs",
        refusal="over the scan limit of 100", decode_only=True)
    put("jpeg_marker_flood.jpg", marker_flood_jpeg(60000), 16 * 16,
        "16 x 16 JPEG behind 60000 empty APP5 segments")
    put("png_chunk_flood.png", png(16, 16, 8, 0, 1, 0, flood=30000), 16 * 16,
        "16 x 16 PNG with 30000 text chunks")

    sparse = os.path.join(outdir, "sparse_4g.jpg")
    with open(sparse, "wb") as f:
        f.write(b"\xFF\xD8\xFF\xE0")
        f.truncate(4 << 30)
    entries.append(Entry("sparse_4g.jpg", sparse, 0, "sparse 4 GiB file starting like a JPEG",
                         "over the input limit of 268435456"))

    fifo = os.path.join(outdir, "fifo.jpg")
    if os.path.lexists(fifo):
        os.unlink(fifo)
    os.mkfifo(fifo)
    entries.append(Entry("fifo.jpg", fifo, 0, "a FIFO with no writer", "not a regular file"))
    return entries


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    for e in make(sys.argv[1]):
        size = os.lstat(e.path).st_size
        print("%-26s %12d bytes  %s" % (e.name, size, e.what))
