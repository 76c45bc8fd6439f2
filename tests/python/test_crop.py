"""CropImage: the rectangle, pixel for pixel, wherever it lies."""
import pytest

import tavrine
from picture_fixtures import decode, rms, write_jpeg


@pytest.fixture
def source(tmp_path):
    pixels = write_jpeg(tmp_path / "src.jpg", 640, 480)
    r = tavrine.Resize()
    r.Quality = 95
    r.LoadSoucePic(str(tmp_path / "src.jpg"))
    return r, pixels


def crop(r, tmp_path, name, *rect):
    out = tmp_path / name
    assert r.CropImage(str(out), *rect) == 1, r.ErrorInfo()
    return decode(out)


def test_the_rectangle_is_the_source_pixels_it_names(tmp_path, source):
    r, pixels = source
    got = crop(r, tmp_path, "c.jpg", 10, 20, 100, 50)
    assert got.shape[:2] == (50, 100)
    assert rms(got, pixels[20:70, 10:110]) < 5
    # One pixel off in either direction is far worse: the geometry is exact.
    assert rms(got, pixels[21:71, 10:110]) > 10
    assert rms(got, pixels[20:70, 11:111]) > 10


def test_the_whole_picture(tmp_path, source):
    r, pixels = source
    got = crop(r, tmp_path, "c.jpg", 0, 0, 640, 480)
    assert got.shape[:2] == (480, 640) and rms(got, pixels) < 5


# (rectangle, the part of the output inside the source, the source pixels it shows)
EDGES = [
    ((600, 450, 100, 50), (slice(0, 30), slice(0, 40)), (slice(450, 480), slice(600, 640))),
    ((-20, -10, 100, 50), (slice(10, 50), slice(20, 100)), (slice(0, 40), slice(0, 80))),
    ((630, -5, 20, 20), (slice(5, 20), slice(0, 10)), (slice(0, 15), slice(630, 640))),
]


@pytest.mark.parametrize("rect,inside,shows", EDGES)
def test_rectangles_past_an_edge_keep_their_size(tmp_path, source, rect, inside, shows):
    r, pixels = source
    got = crop(r, tmp_path, "c.jpg", *rect)
    assert got.shape[:2] == (rect[3], rect[2])
    # 4 pixels clear of the chart around it, which the encoder's blocks mix in.
    assert rms(got[inside][4:-4, 4:-4], pixels[shows][4:-4, 4:-4]) < 8


def test_a_rectangle_far_outside_still_has_its_size(tmp_path, source):
    r, _ = source
    for rect in [(2**31 - 50, 0, 40, 30), (-2**31, -2**31, 40, 30), (700, 500, 40, 30)]:
        assert crop(r, tmp_path, "far.jpg", *rect).shape[:2] == (30, 40)


def test_two_crops_from_one_load(tmp_path, source):
    r, pixels = source
    a = crop(r, tmp_path, "a.jpg", 0, 0, 64, 32)
    b = crop(r, tmp_path, "b.jpg", 300, 200, 16, 80)
    assert a.shape[:2] == (32, 64) and b.shape[:2] == (80, 16)
    assert rms(b, pixels[200:280, 300:316]) < 5
    assert r.GetSourceInfo() == (1, 640, 480)
