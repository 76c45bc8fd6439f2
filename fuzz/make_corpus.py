#!/usr/bin/env python3
"""Writes the harnesses' seed corpora into fuzz/corpus/<harness>/ from the decoder test
fixtures and a few parameter blocks. Run again after a fixture or a harness's input layout
changes; the seeds are kept to a few KB per harness. A corpus directory needs a harness
fuzz_<name> of that name: scripts/check-fuzz runs each one on its own."""
import hashlib
import pathlib
import struct

ROOT = pathlib.Path(__file__).resolve().parent
FIXTURES = ROOT.parent / "tests" / "data" / "decode"


def fixture(name):
    return (FIXTURES / name).read_bytes()


def by_format(suffix, limit=5000):
    """The format's fixtures, smallest first, within limit bytes in all."""
    out, total = [], 0
    for p in sorted(FIXTURES.glob("*" + suffix), key=lambda p: p.stat().st_size):
        if ".ref." in p.name:
            continue
        if total + p.stat().st_size > limit:
            continue
        out.append(p.read_bytes())
        total += p.stat().st_size
    return out


MIXED = ["jpeg_420.jpg", "jpeg_progressive.jpg", "jpeg_grey.jpg", "png_palette_trns.png",
         "png_grey2.png", "gif_anim.gif", "gif_interlaced.gif",
         "bmp_rle8.bmp", "bmp_rle4_skips.bmp", "bmp32_v5_alpha.bmp", "bmp16_565.bmp",
         "bmp1_core.bmp", "webp_lossy_alpha.webp", "avif_tiny.avif", "heif_tiny.heic",
         "tiff_lzw.tif"]
SMALL = ["jpeg_420.jpg", "png_rgb.png", "gif_trans.gif", "bmp8.bmp", "webp_lossy.webp",
         "tiff_lzw.tif", "avif_tiny.avif"]
MARKS = ["png_rgba.png", "gif_trans.gif", "bmp32_v5_alpha.bmp", "webp_lossy_alpha.webp",
         "jpeg_grey.jpg", "tiff_rgba.tif", "avif_alpha.avif"]
PALETTED = ["bmp1.bmp", "bmp4.bmp", "bmp8.bmp", "png_palette4.png", "jpeg_grey.jpg",
            "png_rgb.png"]


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def i16(v):
    return struct.pack("<h", v)


def text_mark(w, h, flags, face, height, text, blur=0, outline=0, angle=45, place=2):
    return (bytes([w, h, flags, face, height, 0, 0, outline]) + u32(0x0000FF) + bytes([75]) +
            u32(0x00FFFFFF) + u32(0x404040) + bytes([place, 3, place, 5, 0, 3]) + i16(angle) +
            bytes([24, blur, len(text)]) + text + bytes(range(0, 256, 7)))


def marks_header(how):
    """The image marks' fixed 48-byte block: source size, how, four lays, quality, pixels."""
    lays = bytes([1, 2, 3, 4, 1, 0, 0, 5, 2, 0, 0, 2, 6, 1, 0, 7, 3, 0, 0, 1, 1, 1, 0, 0])
    block = bytes([40, 30, how]) + lays + bytes([60])
    return block + bytes(range(48 - len(block)))


def seeds():
    s = {
        "decode": [fixture(n) for n in MIXED],
        "thumbnail": [bytes([k * 37 & 0xFF]) + fixture(n) for k, n in enumerate(SMALL)],
        "image_marks": [marks_header(how) + fixture(n)
                        for how, n in zip([0x80, 1, 2, 0x81, 3, 0x82, 1], MARKS)],
        "image_transforms": [bytes([0, k, k * 7, k * 13, 3 + k * 8, 4 + k * 40, 2, depth]) +
                             fixture(n)
                             for k, (n, depth) in enumerate(zip(PALETTED, [0, 1, 2, 3, 0, 4]))] +
                            [bytes([1, 0, 3, 1, 2, 8 * 2 + 3, 5, 4, 4, 3])],
        "rotate": [bytes([12, 9, 1]) + i16(33) + u32(0xFFFFFF) + bytes([80]) + bytes(range(120)),
                   bytes([5, 17, 6, 90]) + bytes(range(0, 255, 3)),
                   bytes([30, 2, 8, 11, 0, 0, 0, 75]) + bytes(range(200))],
        "jpeg_encode": [bytes([15, 8, 2, 2, 1, 1, 1, 1, 75, 3]) + b"hi!" + bytes(range(256)),
                        bytes([2, 30, 1, 1, 1, 1, 1, 1, 100, 0]) + bytes(range(200)),
                        bytes([40, 3, 4, 4, 2, 2, 4, 4, 10, 7]) + b"comment" + bytes(range(255))],
        "text_mark": [text_mark(60, 30, 0, 1, 5, b"Tavrine"),
                      text_mark(50, 40, 8 | 16, 2, 4, "宋体 Song".encode(), outline=2, blur=2),
                      text_mark(30, 20, 1 | 2 | 4, 0, 3, b"\xff\xfe bad \xc3", angle=-135),
                      text_mark(40, 30, 16, 1, 6, "e\u0301 \U0001F600 ﬁ".encode(), blur=3,
                                outline=1, place=3)],
    }
    for fmt, suffix in [("jpeg", ".jpg"), ("png", ".png"), ("gif", ".gif"), ("bmp", ".bmp"),
                        ("webp", ".webp"), ("heif", ".heic"), ("avif", ".avif"),
                        ("tiff", ".tif")]:
        s["decode_" + fmt] = by_format(suffix)
    return s


def main():
    """Adds the seeds a corpus lacks; files already there (found by runs, or added by hand)
    stay."""
    for name, items in seeds().items():
        d = ROOT / "corpus" / name
        d.mkdir(parents=True, exist_ok=True)
        have = {p.read_bytes() for p in d.iterdir()}
        for item in items:
            if item not in have:
                (d / hashlib.sha1(item).hexdigest()[:16]).write_bytes(item)


if __name__ == "__main__":
    main()
