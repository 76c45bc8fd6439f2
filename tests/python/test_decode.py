"""Picture decoding through the module and `tavrine info`, checked against Pillow's decoding of
the same files (tests/data/decode, written by make_fixtures.py there)."""
import os
import random
import re
import struct
import subprocess
import sys
import zlib

import numpy as np
import pytest
from PIL import Image

import tavrine
from picture_fixtures import views_of

DATA = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "data", "decode")


def path(name):
    return os.path.join(DATA, name)


def read(name):
    with open(path(name), "rb") as f:
        return f.read()


def ours(picture):
    """(H, W, 3) RGB and (H, W) alpha or None, as the drawing layer reads the bitmap."""
    rgb = np.frombuffer(picture.pixels(), np.uint8).reshape(picture.Height, picture.Width, 3)
    alpha = picture.alpha()
    if alpha is not None:
        alpha = np.frombuffer(alpha, np.uint8).reshape(picture.Height, picture.Width)
    return rgb.astype(np.int16), alpha


def pillow(name):
    """Pillow's RGB and alpha (None when every pixel is opaque) of the first frame."""
    im = Image.open(path(name))
    if im.mode == "I":  # 16-bit grey: libpng rounds to 8 bits
        grey = (np.asarray(im).astype(np.int64) * 255 + 32767) // 65535
        return np.dstack([grey] * 3).astype(np.int16), None
    rgba = np.asarray(im.convert("RGBA"))
    alpha = rgba[..., 3]
    return rgba[..., :3].astype(np.int16), None if (alpha == 255).all() else alpha


# name, format, bits per pixel, the file Pillow decodes (None: the same one), tolerance.
# BMP keeps its own depth; everything else is 24 bits. Lossless formats are exact except
# where noted; JPEG and lossy WebP go through the same libraries as Pillow.
LIKE_PILLOW = [
    ("png_grey1.png", "png", 24, None, 0),
    ("png_grey2.png", "png", 24, None, 0),
    ("png_grey4.png", "png", 24, None, 0),
    ("png_grey8.png", "png", 24, None, 0),
    ("png_grey16.png", "png", 24, None, 0),
    ("png_grey_trns.png", "png", 24, None, 0),
    ("png_la.png", "png", 24, None, 0),
    ("png_palette4.png", "png", 24, None, 0),
    ("png_palette8.png", "png", 24, None, 0),
    ("png_palette_trns.png", "png", 24, None, 0),
    ("png_rgb.png", "png", 24, None, 0),
    ("png_rgb_trns.png", "png", 24, None, 0),
    ("png_rgba.png", "png", 24, None, 0),
    ("png_rgba_adam7.png", "png", 24, None, 0),
    # Pillow keeps the high byte of 16-bit colour; libpng rounds.
    ("png_rgb16.png", "png", 24, None, 1),
    ("png_rgba16.png", "png", 24, None, 1),
    ("gif_trans.gif", "gif", 24, None, 0),
    ("gif_interlaced.gif", "gif", 24, None, 0),
    ("gif_anim.gif", "gif", 24, None, 0),
    ("webp_lossy.webp", "webp", 24, None, 2),
    ("webp_lossy_alpha.webp", "webp", 24, None, 2),
    ("webp_lossless.webp", "webp", 24, None, 0),
    ("webp_lossless_alpha.webp", "webp", 24, None, 0),
    ("webp_anim.webp", "webp", 24, None, 0),
    ("jpeg_grey.jpg", "jpeg", 24, None, 2),
    ("jpeg_420.jpg", "jpeg", 24, None, 2),
    ("jpeg_422.jpg", "jpeg", 24, None, 2),
    ("jpeg_444.jpg", "jpeg", 24, None, 2),
    ("jpeg_progressive.jpg", "jpeg", 24, None, 2),
    ("jpeg_cmyk_adobe.jpg", "jpeg", 24, None, 2),
    ("bmp1.bmp", "bmp", 1, None, 0),
    ("bmp1_core.bmp", "bmp", 1, None, 0),
    ("bmp4.bmp", "bmp", 4, None, 0),
    ("bmp4_short_table.bmp", "bmp", 4, None, 0),
    ("bmp8.bmp", "bmp", 8, None, 0),
    ("bmp8_full_table.bmp", "bmp", 8, None, 0),
    ("bmp8_core.bmp", "bmp", 8, None, 0),
    ("bmp8_os2.bmp", "bmp", 8, None, 0),
    ("bmp8_top_down.bmp", "bmp", 8, None, 0),
    ("bmp_rle8.bmp", "bmp", 8, None, 0),
    ("bmp_rle4.bmp", "bmp", 4, None, 0),
    # Deltas, rows ended early and odd literal runs: Pillow misreads those, so the same
    # indices written uncompressed are the reference.
    ("bmp_rle8_skips.bmp", "bmp", 8, "bmp_rle8_skips.ref.bmp", 0),
    ("bmp_rle4_skips.bmp", "bmp", 4, "bmp_rle4_skips.ref.bmp", 0),
    # 5- and 6-bit channels: the layer rounds to 8 bits where Pillow truncates.
    ("bmp16_555.bmp", "bmp", 16, None, 1),
    ("bmp16_565.bmp", "bmp", 16, None, 1),
    ("bmp16_4444_v3.bmp", "bmp", 16, "bmp16_4444_v3.ref.bmp", 0),
    ("bmp24.bmp", "bmp", 24, None, 0),
    ("bmp24_v4.bmp", "bmp", 24, None, 0),
    ("bmp24_top_down.bmp", "bmp", 24, None, 0),
    ("bmp32.bmp", "bmp", 32, None, 0),
    ("bmp32_v5_alpha.bmp", "bmp", 32, None, 0),
    # Headers and compressions Pillow does not read, holding bmp32_v5_alpha's / bmp24's pixels.
    ("bmp32_v3_alpha.bmp", "bmp", 32, "bmp32_v5_alpha.bmp", 0),
    ("bmp32_alpha_fields.bmp", "bmp", 32, "bmp32_v5_alpha.bmp", 0),
    ("bmp32_v2_fields.bmp", "bmp", 32, "bmp24.bmp", 0),
    ("tiff_lzw.tif", "tiff", 24, None, 0),
    ("tiff_tiled_zip.tif", "tiff", 24, None, 0),
    # libtiff hands over premultiplied colour, taken back to straight alpha.
    ("tiff_rgba.tif", "tiff", 24, None, 2),
]


@pytest.mark.parametrize("name, fmt, bits, reference, tolerance", LIKE_PILLOW,
                         ids=[c[0] for c in LIKE_PILLOW])
def test_decodes_like_pillow(name, fmt, bits, reference, tolerance):
    picture = tavrine.PictureFromBytes(read(name))
    assert picture is not None
    assert (picture.Format, picture.BitCount) == (fmt, bits)
    rgb, alpha = ours(picture)
    want_rgb, want_alpha = pillow(reference or name)
    assert rgb.shape == want_rgb.shape
    assert np.abs(rgb - want_rgb).max() <= tolerance
    if want_alpha is None:
        assert alpha is None
    else:
        assert alpha is not None and np.array_equal(alpha, want_alpha)


def test_cmyk_without_adobe_marker_is_not_inverted():
    # The Adobe file's CMYK bytes, as stored, without the marker that says they are inverted.
    stored = 255 - np.asarray(Image.open(path("jpeg_cmyk_plain.jpg"))).astype(np.int64)
    rgb, _ = ours(tavrine.LoadPicture(path("jpeg_cmyk_plain.jpg")))
    k = 255 - stored[..., 3:]
    want = ((255 - stored[..., :3]) * k + 127) // 255
    assert np.abs(rgb - want).max() <= 1
    adobe, _ = ours(tavrine.LoadPicture(path("jpeg_cmyk_adobe.jpg")))
    assert np.abs(adobe - rgb).mean() > 60  # the two readings are far apart


def test_bmp_alpha_bits_left_zero_mean_opaque():
    picture = tavrine.LoadPicture(path("bmp32_zero_alpha.bmp"))
    rgb, alpha = ours(picture)
    assert alpha is None
    assert np.array_equal(rgb, pillow("bmp32_zero_alpha.bmp")[0])


def test_gif_frame_on_a_larger_screen():
    picture = tavrine.LoadPicture(path("gif_offset.gif"))
    rgb, alpha = ours(picture)
    assert (picture.Width, picture.Height) == (32, 21)
    frame, _ = pillow("gif_trans.gif")  # the same frame, alone on its screen
    h, w = frame.shape[:2]
    assert np.array_equal(rgb[3:3 + h, 5:5 + w], pillow("gif_offset.gif")[0][3:3 + h, 5:5 + w])
    assert np.array_equal(rgb[3:3 + h, 5:5 + w], frame)
    covered = np.zeros(alpha.shape, bool)
    covered[3:3 + h, 5:5 + w] = True
    assert (alpha[covered] == 255).all() and (alpha[~covered] == 0).all()


def test_format_comes_from_the_signature_not_the_name(tmp_path):
    disguised = tmp_path / "picture.jpg"
    disguised.write_bytes(read("png_rgb.png"))
    assert tavrine.LoadPicture(str(disguised)).Format == "png"
    assert tavrine.LoadPicture(str(tmp_path / "missing.png")) is None


def test_picture_from_bytes_takes_any_byte_buffer():
    data = read("bmp8.bmp")
    for buffer in (data, bytearray(data), memoryview(data), *views_of(data)):
        assert tavrine.PictureFromBytes(buffer).Width == 11


# ------------------------------------------------------------------------------ hostile bytes

SIGNATURES = [b"\xff\xd8\xff", b"\x89PNG\r\n\x1a\n", b"GIF89a", b"BM", b"RIFF\0\0\0\0WEBPVP8 "]


@pytest.mark.parametrize("signature", SIGNATURES, ids=["jpeg", "png", "gif", "bmp", "webp"])
def test_random_bytes_behind_a_signature(signature):
    rng = random.Random(signature)
    for n in (0, 1, 7, 60, 500, 5000):
        data = signature + bytes(rng.randrange(256) for _ in range(n))
        assert tavrine.PictureFromBytes(data) is None


SINGLE_PICTURES = [c[0] for c in LIKE_PILLOW if "anim" not in c[0]]


@pytest.mark.parametrize("name", SINGLE_PICTURES)
def test_truncated_files_give_no_picture(name):
    data = read(name)
    for cut in (len(data) // 4, len(data) // 2, len(data) * 3 // 4):
        assert tavrine.PictureFromBytes(data[:cut]) is None, cut


def test_where_a_file_may_end():
    # JPEG needs its EOI, PNG its IEND, WebP its whole RIFF, RLE its end of bitmap.
    for name in ("jpeg_420.jpg", "jpeg_progressive.jpg", "png_rgb.png", "webp_lossy.webp",
                 "bmp_rle8.bmp"):
        assert tavrine.PictureFromBytes(read(name)[:-1]) is None, name
    # A GIF needs its frame's data but not the trailer after it.
    gif = read("gif_trans.gif")
    assert tavrine.PictureFromBytes(gif[:-1]) is not None
    assert tavrine.PictureFromBytes(gif[:-2]) is None
    # A BMP needs every pixel but not the padding of its last row (11 x 3 bytes + 3).
    bmp = read("bmp24.bmp")
    assert tavrine.PictureFromBytes(bmp[:-3]) is not None
    assert tavrine.PictureFromBytes(bmp[:-4]) is None


def png_claiming(name, width, height):
    data = bytearray(read(name))
    data[16:24] = struct.pack(">II", width, height)
    data[29:33] = struct.pack(">I", zlib.crc32(bytes(data[12:29])))
    return bytes(data)


def jpeg_claiming(name, width, height):
    data = bytearray(read(name))
    sof = max(data.find(b"\xff\xc0"), data.find(b"\xff\xc2"))
    data[sof + 5:sof + 9] = struct.pack(">HH", height, width)
    return bytes(data)


def bmp_claiming(name, width, height):
    data = bytearray(read(name))
    data[18:26] = struct.pack("<ii", width, height)
    return bytes(data)


def gif_claiming(name, width, height):
    data = bytearray(read(name))
    data[6:10] = struct.pack("<HH", width, height)
    return bytes(data)


def webp_claiming(name, width, height):
    data = bytearray(read(name))
    assert data[12:16] == b"VP8 "
    data[26:30] = struct.pack("<HH", width, height)
    return bytes(data)


# Over the 1 GiB limit, and under it but with data that cannot back the claim.
LIARS = {
    f"{kind}_{w}x{h}.{ext}": make(name, w, h)
    for kind, ext, make, name in [
        ("png", "png", png_claiming, "png_rgb.png"),
        ("png_grey1", "png", png_claiming, "png_grey1.png"),
        ("jpeg", "jpg", jpeg_claiming, "jpeg_420.jpg"),
        ("jpeg_progressive", "jpg", jpeg_claiming, "jpeg_progressive.jpg"),
        ("bmp", "bmp", bmp_claiming, "bmp8.bmp"),
        ("bmp_rle8", "bmp", bmp_claiming, "bmp_rle8.bmp"),
        ("gif", "gif", gif_claiming, "gif_trans.gif"),
    ]
    for w, h in [(60000, 60000), (16000, 16000)]
}
LIARS["webp_16383x16383.webp"] = webp_claiming("webp_lossy.webp", 16383, 16383)


# Decodes the files named in argv and prints each result, then how far the process's peak
# address space grew: an allocation sized by a claim shows there even if never touched.
PEAK_GROWTH = """
import sys, tavrine
def peak():
    with open("/proc/self/status") as f:
        return next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmPeak:"))
before = peak()
for name in sys.argv[1:]:
    with open(name, "rb") as f:
        print(tavrine.PictureFromBytes(f.read()))
print(peak() - before)
"""


@pytest.fixture
def liars(tmp_path):
    files = []
    for name, data in LIARS.items():
        assert len(data) < 8000
        (tmp_path / name).write_bytes(data)
        files.append(str(tmp_path / name))
    return files


def test_sizes_the_data_cannot_back_give_no_picture(liars):
    proc = subprocess.run([sys.executable, "-c", PEAK_GROWTH, *liars], capture_output=True,
                          text=True, check=True)
    *results, growth = proc.stdout.split()
    assert results == ["None"] * len(liars)
    assert int(growth) < 64 << 20


def test_info_reports_liars(cli, liars):
    proc = subprocess.run([cli, "info", *liars], capture_output=True, text=True)
    assert proc.returncode == 1 and proc.stdout == ""
    lines = proc.stderr.splitlines()
    assert len(lines) == len(liars)
    for f, line in zip(liars, lines):  # the header is read, and its claim refused with a cause
        assert line.startswith(f"tavrine info: {f}: not a picture that can be decoded (")


def test_info_prints_one_line_per_picture(cli, tmp_path):
    names = ["jpeg_420.jpg", "png_rgba.png", "gif_trans.gif", "bmp4.bmp", "bmp24.bmp",
             "bmp16_565.bmp", "bmp16_555.bmp", "bmp32.bmp", "webp_lossy.webp"]
    proc = subprocess.run([cli, "info", *(path(n) for n in names)], capture_output=True,
                          text=True)
    assert proc.returncode == 0 and proc.stderr == ""
    pattern = re.compile(r"^(.+): (JPEG|PNG|GIF|BMP|WEBP) (\d+)x(\d+), (\d+) bits per pixel, "
                         r"(\d+) bits per sample, orientation (\d)(, with alpha)?$")
    got = [pattern.match(line).groups() for line in proc.stdout.splitlines()]
    assert got == [
        (path("jpeg_420.jpg"), "JPEG", "48", "32", "24", "8", "1", None),
        (path("png_rgba.png"), "PNG", "19", "13", "24", "8", "1", ", with alpha"),
        (path("gif_trans.gif"), "GIF", "23", "17", "24", "3", "1", ", with alpha"),
        (path("bmp4.bmp"), "BMP", "11", "6", "4", "4", "1", None),
        (path("bmp24.bmp"), "BMP", "11", "6", "24", "8", "1", None),
        (path("bmp16_565.bmp"), "BMP", "11", "6", "16", "6", "1", None),
        (path("bmp16_555.bmp"), "BMP", "11", "6", "16", "5", "1", None),
        (path("bmp32.bmp"), "BMP", "11", "6", "32", "8", "1", None),
        (path("webp_lossy.webp"), "WEBP", "40", "30", "24", "8", "1", None),
    ]


def test_info_reports_each_failure_and_goes_on(cli, tmp_path):
    (tmp_path / "text.jpg").write_text("not a picture")
    (tmp_path / "empty.png").write_bytes(b"")
    missing = str(tmp_path / "missing.jpg")
    proc = subprocess.run([cli, "info", missing, str(tmp_path / "text.jpg"), str(tmp_path),
                           path("bmp8.bmp"), str(tmp_path / "empty.png")],
                          capture_output=True, text=True)
    assert proc.returncode == 1
    assert proc.stdout == (f"{path('bmp8.bmp')}: BMP 11x6, 8 bits per pixel, 8 bits per sample,"
                           " orientation 1\n")
    lines = proc.stderr.splitlines()
    assert [l.split(" (")[0] for l in lines] == [
        f"tavrine info: {missing}: cannot read",
        f"tavrine info: {tmp_path / 'text.jpg'}: not a picture that can be decoded",
        f"tavrine info: {tmp_path}: cannot read",
        f"tavrine info: {tmp_path / 'empty.png'}: cannot read",
    ]
    assert "File not found" in lines[0] and "unknown format" in lines[1]
    assert "not a regular file" in lines[2] and "empty" in lines[3]


def test_info_usage(cli):
    helped = subprocess.run([cli, "info", "--help"], capture_output=True, text=True)
    assert helped.returncode == 0 and "usage: tavrine info FILE..." in helped.stdout
    for args in ([], ["--frobnicate", path("bmp8.bmp")]):
        proc = subprocess.run([cli, "info", *args], capture_output=True, text=True)
        assert proc.returncode == 2 and proc.stdout == "" and "tavrine info" in proc.stderr
    dashed = subprocess.run([cli, "info", "--", "-x"], capture_output=True, text=True)
    assert dashed.returncode == 1 and "-x: cannot read" in dashed.stderr


# The libraries opened on first use, as their names appear in the process's mappings.
OPENED_ON_USE = ("libcurl.so", "libheif.so", "libtiff.so", "libwebp.so", "libpng16.so",
                 "liblcms2.so", "libfreetype.so", "libharfbuzz.so", "libfontconfig.so")


def test_libraries_are_opened_on_first_use(cli):
    """The command starts without them and the libraries they bring, a JPEG job never maps
    them, and the first HEIF picture opens libheif (and no other)."""
    listed = subprocess.run([cli, "--version"], env=dict(os.environ, LD_TRACE_LOADED_OBJECTS="1"),
                            capture_output=True, text=True, check=True).stdout
    assert "libtavrine.so" in listed
    for name in OPENED_ON_USE + ("libde265.so", "libgnutls.so", "libzstd.so", "libgraphite2.so"):
        assert name not in listed
    script = r"""
import sys, tavrine
def opened():
    with open("/proc/self/maps") as f:
        maps = f.read()
    return [n for n in sys.argv[3:] if n in maps]
r = tavrine.Resize()
r.LoadSoucePic(sys.argv[1])
assert r.OutputBinary(32, 0, tavrine.SIZE_FIXED_WIDTH)[:2] == b"\xff\xd8", r.ErrorInfo()
print(opened())
assert tavrine.LoadPicture(sys.argv[2]).Format == "heif"
print(opened())
"""
    out = subprocess.run([sys.executable, "-c", script, path("jpeg_420.jpg"),
                          path("heif_tiny.heic"), *OPENED_ON_USE], capture_output=True, text=True,
                         check=True)
    assert out.stdout.split("\n")[:2] == ["[]", "['libheif.so']"]


@pytest.mark.parametrize("soname, functions, job, cause", [
    # An older libheif (1.15 has no heif_context_get_security_limits) aborted the process on
    # crafted files.
    ("libheif.so.1", ["heif_context_alloc", "heif_context_free",
                      "heif_context_get_primary_image_handle"], ["thumb", path("heif_tiny.heic")],
     "has no function heif_context_get_security_limits"),
    ("libtiff.so.6", [], ["thumb", path("tiff_lzw.tif")],
     "TIFF needs libtiff: libtiff.so.6 has no function TIFFOpenOptionsAlloc"),
    ("libpng16.so.16", [], ["thumb", path("png_rgba.png")],
     "PNG needs libpng: libpng16.so.16 has no function png_create_read_struct"),
    ("libwebp.so.7", [], ["thumb", path("webp_lossy.webp")],
     "WebP needs libwebp and libwebpdemux: libwebp.so.7 has no function WebPGetFeaturesInternal"),
    ("libfreetype.so.6", [], ["text", path("jpeg_420.jpg"), "--text", "x"],
     "text needs FreeType, HarfBuzz and fontconfig (libfreetype.so.6 has no function "
     "FT_Init_FreeType)"),
    # The profile's bytes are not read before Little CMS is open.
    ("liblcms2.so.2", [], ["thumb", "{tmp}/profiled.jpg"],
     "colour profiles need Little CMS: liblcms2.so.2 has no function cmsOpenProfileFromMem"),
])
def test_a_library_without_its_functions_is_refused(cli, tmp_path, soname, functions, job, cause):
    """A stub in the library's place: the feature that needs it fails with the cause, and
    everything else (a JPEG thumbnail without a profile) works."""
    Image.new("RGB", (8, 8)).save(tmp_path / "profiled.jpg", icc_profile=b"a profile")
    job = [a.format(tmp=tmp_path) for a in job]
    stub = tmp_path / "stub.c"
    stub.write_text("".join("void %s(void) {}\n" % f for f in functions + ["stub_only"]))
    subprocess.run(["cc", "-shared", "-fPIC", "-o", str(tmp_path / soname), str(stub)],
                   check=True)
    env = dict(os.environ, LD_LIBRARY_PATH=str(tmp_path))
    out = str(tmp_path / "out.jpg")
    refused = subprocess.run([cli, job[0], job[1], "-o", out, *job[2:]], env=env,
                             capture_output=True, text=True)
    assert refused.returncode == 1 and not os.path.exists(out)
    assert cause in refused.stderr, refused.stderr
    done = subprocess.run([cli, "thumb", path("jpeg_420.jpg"), "-o", out], env=env,
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
