"""EXIF orientation: Resize.AutoOrient (off by default) and the one-call jobs (on by default)
turn the decoded source upright before any step, for all eight orientations.

The fixtures are made here: a picture with four differently coloured quadrants and a mark in
one corner, stored with each orientation tag; Pillow's exif_transpose says what upright is.
"""
import io

import numpy as np
import pytest
from PIL import Image, ImageOps

import tavrine
from picture_fixtures import decode

W, H = 64, 40


def stored_pixels():
    px = np.zeros((H, W, 3), np.uint8)
    px[: H // 2, : W // 2] = (220, 30, 30)
    px[: H // 2, W // 2:] = (30, 200, 30)
    px[H // 2:, : W // 2] = (30, 30, 220)
    px[H // 2:, W // 2:] = (230, 230, 40)
    px[2:10, 2:10] = (255, 255, 255)  # shows a flip within a quadrant
    return px


def tagged(orientation, fmt="JPEG"):
    im = Image.fromarray(stored_pixels())
    exif = Image.Exif()
    exif[0x0112] = orientation
    buf = io.BytesIO()
    extra = {"quality": 95, "subsampling": 0} if fmt == "JPEG" else {}
    if fmt == "WEBP":
        extra = {"lossless": True}
    im.save(buf, fmt, exif=exif.tobytes(), **extra)
    return buf.getvalue()


def same(a, b):
    """Same picture up to the coding error at the sharp edges: the means of 8 x 8 cells agree
    (a turn or flip the wrong way moves a quadrant's colour or the white mark to another cell)."""
    if a.shape != b.shape:
        return False
    h, w = a.shape[0] // 8 * 8, a.shape[1] // 8 * 8
    cells = lambda x: x[:h, :w].reshape(h // 8, 8, w // 8, 8, 3).mean(axis=(1, 3))
    return np.abs(cells(a) - cells(b)).max() < 24


def upright(data):
    with Image.open(io.BytesIO(data)) as im:
        return np.asarray(ImageOps.exif_transpose(im).convert("RGB"), dtype=np.int16)


@pytest.mark.parametrize("orientation", range(1, 9))
def test_every_orientation_is_turned_upright(tmp_path, orientation):
    data = tagged(orientation)
    want = upright(data)
    stored = decode(data)

    out = decode(tavrine.thumbnail(data, 1, fit="scale"))
    assert same(out, want)
    # Positions are the upright picture's: the top-left 16 x 16 of what a person sees.
    part = decode(tavrine.crop(data, width=16, height=16))
    assert same(part, want[:16, :16])

    r = tavrine.Resize()
    r.LoadSourceBinary(data)
    assert r.GetSourceInfo()[1:] == (W, H)  # off by default: the picture as stored
    assert r.OutputSpic(tmp_path / "stored.jpg", 1, 1, 3) == 1
    assert same(decode(tmp_path / "stored.jpg"), stored)
    r.AutoOrient = True
    assert r.GetSourceInfo()[1:] == want.shape[1::-1]
    assert r.OutputSpic(tmp_path / "upright.jpg", 1, 1, 3) == 1
    assert same(decode(tmp_path / "upright.jpg"), want)
    # The pixels are upright, so the output carries no orientation tag.
    with Image.open(tmp_path / "upright.jpg") as im:
        assert 0x0112 not in im.getexif()
    r.Free()

    off = decode(tavrine.thumbnail(data, 1, fit="scale", auto_orient=False))
    assert same(off, stored)


@pytest.mark.parametrize("fmt", ["PNG", "WEBP"])
def test_png_and_webp_carry_orientation_too(fmt):
    data = tagged(6, fmt)
    want = upright(data)
    out = decode(tavrine.thumbnail(data, 1, fit="scale"))
    assert same(out, want)


def test_a_turned_thumbnail_is_sized_as_seen():
    # Stored 64 x 40 with orientation 6: a person sees 40 x 64, so 20 wide is 32 high.
    out = decode(tavrine.thumbnail(tagged(6), 20))
    assert out.shape[1::-1] == (20, 32)
    out = decode(tavrine.thumbnail(tagged(6), 30, 30, fit="inside"))
    assert out.shape[1::-1] == (19, 30)
