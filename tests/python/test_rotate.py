"""RotateImg and `tavrine rotate`: sizes, direction, placement, background and its byte order."""
import subprocess

import numpy as np
import pytest
from PIL import Image

import tavrine

BAD_SOURCE = "装载文件失败,请检查原文件的合法性!"


def save_png(path, rgb):
    Image.fromarray(rgb, "RGB").save(str(path))
    return str(path)


def decode(path):
    with Image.open(path) as im:
        assert im.format == "JPEG"
        return np.asarray(im.convert("RGB"), dtype=np.int16)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def resize(quality=95):
    r = tavrine.Resize()
    r.Quality = quality
    return r


@pytest.fixture
def photo(tmp_path):
    """400 x 300 white with a black 40 x 40 square in the top-left corner."""
    rgb = np.full((300, 400, 3), 255, np.uint8)
    rgb[:40, :40] = 0
    return save_png(tmp_path / "photo.png", rgb)


def rotated(tmp_path, source, angle, bg=0xFFFFFF, auto=True, name="out.jpg"):
    r = resize()
    r.LoadSoucePic(source)
    target = str(tmp_path / name)
    assert r.RotateImg(target, angle, bg, auto) == 1, r.ErrorInfo()
    return target


SIZES = [(30, True, (496, 460)), (90, True, (300, 400)), (45, True, (495, 495)),
         (-30, True, (496, 460)), (0, True, (400, 300)), (360, True, (400, 300)),
         (30, False, (400, 300)), (90, False, (400, 300))]


@pytest.mark.parametrize("angle,auto,size", SIZES)
def test_output_size(tmp_path, photo, angle, auto, size):
    with Image.open(rotated(tmp_path, photo, angle, auto=auto)) as im:
        assert im.size == size


def dark_centre(path):
    ys, xs = np.nonzero(decode(path).mean(axis=2) < 100)
    return xs.mean(), ys.mean()


@pytest.mark.parametrize("angle,where", [
    # Clockwise as displayed: the top-left corner rises to the top edge; counter-clockwise it
    # goes to the left edge.
    (30, (157, 27)), (-30, (27, 207)), (90, (280, 20)), (180, (380, 280)),
])
def test_direction(tmp_path, photo, angle, where):
    x, y = dark_centre(rotated(tmp_path, photo, angle))
    assert abs(x - where[0]) < 12 and abs(y - where[1]) < 12, (x, y)


def test_kept_size_shows_the_background_in_the_corners_in_bgr_order(tmp_path, photo):
    # 0x00BBGGRR: 0x0000FF is red, 0xFF0000 blue.
    for bg, rgb in ((0x0000FF, (255, 0, 0)), (0xFF0000, (0, 0, 255)), (0xFFFFFF, (255, 255, 255))):
        px = decode(rotated(tmp_path, photo, 30, bg=bg, auto=False))
        for corner in (px[:6, -6:], px[-6:, :6], px[-6:, -6:]):
            assert np.abs(corner.reshape(-1, 3).mean(axis=0) - rgb).max() < 8, (hex(bg), corner)
        # The middle is the picture: white.
        assert px[140:160, 190:210].min() > 240


def test_angle_zero_shifts_one_left_and_one_down_without_resampling(tmp_path):
    """Compared exactly: OutputSpic writes with the same factors and copies at equal size."""
    rng = np.random.default_rng(7)
    src = rng.integers(0, 256, (3, 5, 3), dtype=np.uint8)
    bg = np.array([0x20, 0x40, 0x60], np.uint8)  # bgColor 0x604020
    want = np.empty_like(src)
    want[:] = bg
    want[1:, :4] = src[:2, 1:]
    source = save_png(tmp_path / "five.png", src)
    r = resize()
    r.LoadSoucePic(save_png(tmp_path / "want.png", want))
    assert r.OutputSpic(str(tmp_path / "want.jpg"), 5, 3, 0) == 1, r.ErrorInfo()
    for angle in (0, 360, -360, 720):
        got = rotated(tmp_path, source, angle, bg=0x604020, name="a%d.jpg" % angle)
        assert read(got) == read(tmp_path / "want.jpg"), angle


def test_angle_is_taken_as_given(tmp_path, photo):
    # Whole quarter turns are exact, so these agree to the byte.
    quarter = read(rotated(tmp_path, photo, 90, name="a.jpg"))
    for angle in (-270, 450):
        assert read(rotated(tmp_path, photo, angle, name="b.jpg")) == quarter, angle
    # Elsewhere only the rounding of the sine and cosine can tell them apart.
    a = decode(rotated(tmp_path, photo, 30, name="c.jpg"))
    b = decode(rotated(tmp_path, photo, 390, name="d.jpg"))
    assert a.shape == b.shape and np.abs(a - b).mean() < 0.5


def test_undecodable_source_and_after_free(tmp_path):
    r = resize()
    target = str(tmp_path / "out.jpg")
    assert r.RotateImg(target, 30, 0) == 0
    assert r.ErrorInfo() == BAD_SOURCE
    r.Free()
    assert r.RotateImg(target, 30, 0) == 0
    assert "Free" in r.ErrorInfo()


@pytest.mark.threads
def test_command(tmp_path, cli, photo):
    out = tmp_path / "out"
    subprocess.run([cli, "rotate", photo, save_png(tmp_path / "second.png",
                    np.zeros((20, 10, 3), np.uint8)), "-o", str(out) + "/", "--angle", "90",
                    "--background", "#00FF00", "-j", "2"], check=True)
    with Image.open(out / "photo.jpg") as im:
        assert im.size == (300, 400)
    with Image.open(out / "second.jpg") as im:
        assert im.size == (20, 10)
    kept = str(tmp_path / "kept.jpg")
    subprocess.run([cli, "rotate", photo, "-o", kept, "-a", "30", "-b", "#FF0000",
                    "--keep-size"], check=True)
    px = decode(kept)
    assert px.shape[:2] == (300, 400)
    # #RRGGBB on the command line: red.
    assert np.abs(px[-6:, -6:].reshape(-1, 3).mean(axis=0) - (255, 0, 0)).max() < 8
    usage = subprocess.run([cli, "rotate", "--help"], capture_output=True, text=True)
    assert usage.returncode == 0 and "0x00BBGGRR" in usage.stdout
    for bad in ([], ["--angle", "x"], ["--angle", "3", "--background", "#12345"]):
        run = subprocess.run([cli, "rotate", photo, "-o", kept] + bad, capture_output=True)
        assert run.returncode == 2 and run.stderr, bad
