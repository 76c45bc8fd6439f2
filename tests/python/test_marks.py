"""Image watermarks: AddImgMark, AddMulImgMark, SaveMulImgMark and `tavrine mark`.

The canvas is checked exactly: the JPEG a mark method writes must be byte for byte the JPEG
that OutputBinary (same sampling factors, an exact copy at equal size) makes of the expected
composite, built here with numpy and handed over as a lossless PNG.
"""
import io
import os
import subprocess

import numpy as np
import pytest
from PIL import Image

import tavrine

BAD_SOURCE = "装载文件失败,请检查原文件的合法性!"
BAD_MARK = "装载文件失败,请检查水印文件的合法性!"
NO_KEY = -1  # no pixel value read back has its top byte set


def blend(bg, fg, opacity):
    """BlendColor over RGB arrays: red and green rounded down, blue to nearest."""
    if opacity == 0:
        return bg.copy()
    if opacity == 255:
        return fg.copy()
    n = bg.astype(np.int64) * (255 - opacity) + fg.astype(np.int64) * opacity
    out = n // 255
    out[..., 2] = (n[..., 2] + 127) // 255
    return out.astype(np.uint8)


def composite(canvas, mark, x, y, key, percent, alpha=None):
    """What a mark laid at (x, y) leaves on the canvas (both RGB arrays, top row first)."""
    opacity = int(round(percent * 2.55))
    out = canvas.copy()
    H, W = canvas.shape[:2]
    h, w = mark.shape[:2]
    x0, y0, x1, y1 = max(x, 0), max(y, 0), min(x + w, W), min(y + h, H)
    if x1 <= x0 or y1 <= y0 or opacity == 0:
        return out
    m = mark[y0 - y:y1 - y, x0 - x:x1 - x]
    value = (m[..., 0].astype(np.int64) << 16) | (m[..., 1].astype(np.int64) << 8) | m[..., 2]
    laid = value != key
    region = out[y0:y1, x0:x1]
    if alpha is None:
        mixed = blend(region, m, opacity)
    else:
        a = alpha[y0 - y:y1 - y, x0 - x:x1 - x].astype(np.int64)
        laid &= a > 0
        mixed = region.copy()
        for level in np.unique(a[laid]):
            sel = laid & (a == level)
            mixed[sel] = blend(region[sel], m[sel], (opacity * int(level) + 127) // 255)
    region[laid] = mixed[laid]
    return out


def save_png(path, rgb, alpha=None):
    if alpha is None:
        Image.fromarray(rgb, "RGB").save(str(path))
    else:
        Image.fromarray(np.dstack([rgb, alpha]), "RGBA").save(str(path))
    return str(path)


def jpeg_stream(data):
    """The JPEG stream up to its end-of-image marker, without its comment: SaveFile and
    SaveBinary write different comments."""
    end = data.rfind(b"\xff\xd9")
    assert data[:2] == b"\xff\xd8" and end > 0
    data = data[:end + 2]
    at = 2
    while data[at + 1] != 0xDA:  # up to the first scan, every marker has a length
        length = int.from_bytes(data[at + 2:at + 4], "big")
        if data[at + 1] == 0xFE:
            data = data[:at] + data[at + 2 + length:]
            continue
        at += 2 + length
    return data


def reference_jpeg(tmp_path, rgb):
    """OutputBinary's JPEG of a picture: the canvas a mark method must have made."""
    r = tavrine.Resize()
    r.Quality = 90
    path = save_png(tmp_path / "expected.png", rgb)
    r.LoadSoucePic(path)
    out = r.OutputBinary(rgb.shape[1], rgb.shape[0], 0)
    assert isinstance(out, bytes), r.ErrorInfo()
    r.Free()
    return jpeg_stream(out)


def written(path):
    with open(path, "rb") as f:
        return jpeg_stream(f.read())


def decode(path):
    with Image.open(path) as im:
        assert im.format == "JPEG"
        return np.asarray(im.convert("RGB"), dtype=np.int16)


def rng_picture(w, h, seed):
    return np.random.default_rng(seed).integers(0, 256, (h, w, 3), dtype=np.uint8)


@pytest.fixture
def source(tmp_path):
    rgb = rng_picture(64, 48, 1)
    return rgb, save_png(tmp_path / "source.png", rgb)


@pytest.fixture
def mark(tmp_path):
    """A 20 x 12 mark with a pure blue and a pure red block."""
    rgb = rng_picture(20, 12, 2)
    rgb[2:6, 2:8] = (0, 0, 255)
    rgb[6:10, 10:16] = (255, 0, 0)
    return rgb, save_png(tmp_path / "mark.png", rgb)


def resize(quality=90):
    r = tavrine.Resize()
    r.Quality = quality
    return r


# lTop is the horizontal position and lLeft the vertical one.
SINGLE_CASES = [
    ("position (10, 30)", 10, 30, NO_KEY, 100),
    ("blue key leaves out pure blue", 5, 5, 0x0000FF, 100),
    ("red key leaves out pure red", 5, 5, 0xFF0000, 100),
    ("half opacity", 20, 10, NO_KEY, 50),
    ("ten per cent with a key", 3, 4, 0x0000FF, 10),
    ("opacity 0", 10, 10, NO_KEY, 0),
    ("negative position", -7, -5, NO_KEY, 60),
    ("past the right edge", 55, 20, NO_KEY, 100),
    ("past the bottom edge", 20, 42, 0xFF0000, 80),
    ("wholly outside", 70, 50, NO_KEY, 100),
]


@pytest.mark.parametrize("what,x,y,key,percent", SINGLE_CASES, ids=[c[0] for c in SINGLE_CASES])
def test_single_mark_gives_the_exact_composite(tmp_path, source, mark, what, x, y, key, percent):
    src, src_path = source
    m, mark_path = mark
    r = resize()
    r.LoadSoucePic(src_path)
    r.LoadImgMarkPic(mark_path)
    target = str(tmp_path / "out.jpg")
    assert r.AddImgMark(target, x, y, key, percent) == 1, r.ErrorInfo()
    assert written(target) == reference_jpeg(tmp_path, composite(src, m, x, y, key, percent))
    if percent == 0:
        assert written(target) == reference_jpeg(tmp_path, src)


def test_mark_larger_than_the_picture_is_clipped(tmp_path, source):
    src, src_path = source
    big = rng_picture(90, 70, 3)
    r = resize()
    r.LoadSoucePic(src_path)
    r.LoadImgMarkPic(save_png(tmp_path / "big.png", big))
    target = str(tmp_path / "out.jpg")
    assert r.AddImgMark(target, -10, -8, NO_KEY, 100) == 1, r.ErrorInfo()
    assert written(target) == reference_jpeg(tmp_path, big[8:56, 10:74])


def test_position_seen_by_an_independent_decoder(tmp_path):
    """A white mark on black: its left edge 10 pixels in, its top edge 30 down."""
    r = resize(100)
    r.LoadSoucePic(save_png(tmp_path / "black.png", np.zeros((80, 80, 3), np.uint8)))
    r.LoadImgMarkPic(save_png(tmp_path / "white.png", np.full((16, 24, 3), 255, np.uint8)))
    target = str(tmp_path / "out.jpg")
    assert r.AddImgMark(target, 10, 30, NO_KEY, 100) == 1, r.ErrorInfo()
    lit = decode(target).mean(axis=2) > 128
    ys, xs = np.nonzero(lit)
    assert (xs.min(), ys.min(), xs.max(), ys.max()) == (10, 30, 33, 45)


def test_alpha_mark_leaves_out_transparent_and_fades_partial_pixels(tmp_path, source):
    src, src_path = source
    m = rng_picture(16, 10, 4)
    alpha = np.full((10, 16), 255, np.uint8)
    alpha[:, :4] = 0
    alpha[:, 4:8] = 128
    alpha[:5, 8:12] = 1
    r = resize()
    r.LoadSoucePic(src_path)
    r.LoadImgMarkPic(save_png(tmp_path / "alpha.png", m, alpha))
    for percent in (100, 70):
        target = str(tmp_path / ("out%d.jpg" % percent))
        assert r.AddImgMark(target, 6, 9, NO_KEY, percent) == 1, r.ErrorInfo()
        want = composite(src, m, 6, 9, NO_KEY, percent, alpha)
        assert written(target) == reference_jpeg(tmp_path, want)


def test_palette_source_is_composited_in_full_colour(tmp_path):
    """A two-colour 8-bit BMP: the blended colour is kept, not mapped to the table."""
    pal = Image.new("P", (32, 32))
    pal.putpalette([0, 0, 0, 255, 255, 255] + [0] * 762)
    src_path = str(tmp_path / "pal.bmp")
    pal.save(src_path)
    r = resize(100)
    r.LoadSoucePic(src_path)
    r.LoadImgMarkPic(save_png(tmp_path / "red.png", np.full((32, 32, 3), (255, 0, 0), np.uint8)))
    target = str(tmp_path / "out.jpg")
    assert r.AddImgMark(target, 0, 0, NO_KEY, 50) == 1, r.ErrorInfo()
    # BlendColor(0x000000, 0xFF0000, 127): red 127, green 0, blue 0.
    got = decode(target)[8:24, 8:24].reshape(-1, 3).mean(axis=0)
    assert np.abs(got - (127, 0, 0)).max() < 3


def test_several_marks_later_over_earlier_and_saved_states(tmp_path, source):
    src, src_path = source
    marks = [rng_picture(20, 14, 10 + i) for i in range(4)]
    places = [(2, 3, NO_KEY, 100), (12, 8, NO_KEY, 60), (-4, 30, NO_KEY, 100), (40, 20, NO_KEY, 35)]
    paths = [save_png(tmp_path / ("m%d.png" % i), m) for i, m in enumerate(marks)]
    r = resize()
    r.LoadSoucePic(src_path)
    want = src
    for path, m, (x, y, key, percent) in zip(paths[:3], marks, places):
        r.LoadImgMarkPic(path)
        assert r.AddMulImgMark(x, y, key, percent) == 1, r.ErrorInfo()
        want = composite(want, m, x, y, key, percent)
    first = str(tmp_path / "first.jpg")
    again = str(tmp_path / "again.jpg")
    assert r.SaveMulImgMark(first) == 1, r.ErrorInfo()
    assert r.SaveMulImgMark(again) == 1
    assert written(first) == written(again) == reference_jpeg(tmp_path, want)

    # Save, add, save: the second file holds the first one's marks plus the new one.
    r.LoadImgMarkPic(paths[3])
    x, y, key, percent = places[3]
    assert r.AddMulImgMark(x, y, key, percent) == 1
    second = str(tmp_path / "second.jpg")
    assert r.SaveMulImgMark(second) == 1
    assert written(second) == reference_jpeg(tmp_path, composite(want, marks[3], x, y, key, percent))


def test_sequence_start_failures_and_a_new_source(tmp_path, source, mark):
    src, src_path = source
    m, mark_path = mark
    r = resize()
    target = str(tmp_path / "out.jpg")
    assert r.SaveMulImgMark(target) == 0
    assert "AddMulImgMark" in r.ErrorInfo()
    assert not os.path.exists(target)

    # Neither picture decodable: the mark is decoded first.
    assert r.AddMulImgMark(0, 0, NO_KEY, 100) == 0
    assert r.ErrorInfo() == BAD_MARK
    r.LoadImgMarkPic(mark_path)
    assert r.AddMulImgMark(0, 0, NO_KEY, 100) == 0
    assert r.ErrorInfo() == BAD_SOURCE
    r.LoadSoucePic(src_path)
    assert r.AddMulImgMark(0, 0, NO_KEY, 101) == 0
    assert r.ErrorInfo().startswith("6:")
    assert r.SaveMulImgMark(target) == 0  # none of the failed calls started the sequence

    assert r.AddMulImgMark(5, 6, 0x0000FF, 100) == 1, r.ErrorInfo()
    want = composite(src, m, 5, 6, 0x0000FF, 100)
    # Another source does not restart a started sequence.
    r.LoadSoucePic(save_png(tmp_path / "other.png", rng_picture(30, 30, 9)))
    assert r.AddMulImgMark(30, 2, NO_KEY, 40) == 1
    assert r.SaveMulImgMark(target) == 1
    assert written(target) == reference_jpeg(tmp_path, composite(want, m, 30, 2, NO_KEY, 40))


def test_failures_of_the_single_mark(tmp_path, source, mark):
    src, src_path = source
    m, mark_path = mark
    target = str(tmp_path / "out.jpg")
    r = resize()
    r.LoadImgMarkPic(mark_path)
    assert r.AddImgMark(target, 0, 0, NO_KEY, 100) == 0
    assert r.ErrorInfo() == BAD_SOURCE
    r.LoadSoucePic(src_path)
    r.LoadImgMarkPic(str(tmp_path / "missing.png"))
    assert r.AddImgMark(target, 0, 0, NO_KEY, 100) == 0
    assert r.ErrorInfo() == BAD_MARK
    r.LoadImgMarkPic(mark_path)
    for percent in (-1, 101):
        assert r.AddImgMark(target, 0, 0, NO_KEY, percent) == 0
        assert r.ErrorInfo().startswith("6:")
    assert not os.path.exists(target)
    r.Free()
    assert r.AddImgMark(target, 0, 0, NO_KEY, 100) == 0
    assert r.AddMulImgMark(0, 0, NO_KEY, 100) == 0
    assert r.SaveMulImgMark(target) == 0
    assert "Free" in r.ErrorInfo()


@pytest.mark.threads
def test_command_lays_one_or_several_marks(tmp_path, cli, source, mark):
    src, src_path = source
    m, mark_path = mark
    other = rng_picture(10, 10, 5)
    other_path = save_png(tmp_path / "other.png", other)
    out = str(tmp_path / "one.jpg")
    subprocess.run([cli, "mark", src_path, "-o", out, "-q", "90", "--mark", mark_path,
                    "--x", "10", "--y", "30", "--key", "#0000FF", "--opacity", "100"], check=True)
    assert written(out) == reference_jpeg(tmp_path, composite(src, m, 10, 30, 0x0000FF, 100))

    outdir = tmp_path / "many"
    subprocess.run([cli, "mark", src_path, save_png(tmp_path / "copy.png", src), "-o",
                    str(outdir) + "/", "-q", "90", "-j", "2",
                    "--mark", mark_path, "--y=-3", "--x", "-2", "--opacity", "50",
                    "--mark", other_path, "--x", "40", "--y", "12", "--key", "none"], check=True)
    want = composite(composite(src, m, -2, -3, NO_KEY, 50), other, 40, 12, NO_KEY, 100)
    for name in ("source.jpg", "copy.jpg"):
        assert written(outdir / name) == reference_jpeg(tmp_path, want)

    usage = subprocess.run([cli, "mark", "--help"], capture_output=True, text=True)
    assert usage.returncode == 0 and "0x00RRGGBB" in usage.stdout
    for bad in (["--x", "3", "--mark", mark_path], ["--mark", mark_path, "--key", "reddish"],
                ["--mark", str(tmp_path / "missing.png")], []):
        run = subprocess.run([cli, "mark", src_path, "-o", out] + bad, capture_output=True)
        assert run.returncode == 2 and run.stderr, bad
