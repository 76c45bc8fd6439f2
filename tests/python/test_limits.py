"""The limits a host sets on what a Resize reads, decodes and makes, and the command's flags."""
import os
import subprocess

import pytest

import tavrine
from picture_fixtures import write_jpeg

DATA = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "data", "decode")
JPEG = os.path.join(DATA, "jpeg_420.jpg")  # 48 x 32 = 1536 pixels, 976 bytes
PROGRESSIVE = os.path.join(DATA, "jpeg_progressive.jpg")


@pytest.mark.parametrize("source,limits,cause", [
    (JPEG, {"LimitPixels": 1535}, "48 x 32 = 1536 pixels, over the pixel limit of 1535"),
    (JPEG, {"LimitInputBytes": 975}, "976 bytes, over the input limit of 975"),
    (PROGRESSIVE, {"LimitScans": 2}, "over the scan limit of 2"),
])
def test_a_source_over_a_limit_is_refused_with_the_figures(tmp_path, source, limits, cause):
    out = str(tmp_path / "o.jpg")
    for from_bytes in (False, True):
        r = tavrine.Resize()
        for name, value in limits.items():
            setattr(r, name, value)
        if from_bytes:
            r.LoadSourceBinary(open(source, "rb").read())
        else:
            r.LoadSoucePic(source)
        assert r.OutputSpic(out, 20, 20, 0) == 0
        assert r.ErrorInfo() == "装载文件失败,请检查原文件的合法性!"
        assert cause in r.ErrorCause()
        assert not os.path.exists(out)
    # At the limit, or with the limit lifted (0), it is decoded.
    for value in [v + 1 if "Scans" not in n else 0 for n, v in limits.items()] + [0]:
        r = tavrine.Resize()
        setattr(r, next(iter(limits)), value)
        r.LoadSoucePic(source)
        assert r.OutputSpic(out, 20, 20, 0) == 1, r.ErrorCause()


def test_a_mark_over_the_pixel_limit_is_refused(tmp_path):
    r = tavrine.Resize()
    r.LimitPixels = 1000
    r.LoadSoucePic(os.path.join(DATA, "bmp8.bmp"))  # 11 x 6
    r.LoadImgMarkPic(JPEG)
    assert r.AddImgMark(str(tmp_path / "m.jpg"), 0, 0, 0, 50) == 0
    assert r.ErrorInfo().startswith("装载文件失败,请检查水印文件")
    assert "over the pixel limit of 1000" in r.ErrorCause()


def test_outputs_and_canvases_over_the_output_limit(tmp_path):
    small = tmp_path / "s.jpg"
    write_jpeg(small, 50, 70)
    out = str(tmp_path / "o.jpg")
    r = tavrine.Resize()
    r.LoadSoucePic(str(small))
    r.LoadImgMarkPic(os.path.join(DATA, "bmp8.bmp"))
    # The default limit: 30000 x 30000 is refused before anything is allocated.
    assert r.OutputSpic(out, 30000, 30000, 0) == 0
    assert r.ErrorInfo() == ("7:Out of memory: the output 30000 x 30000 = 900000000 pixels is "
                             "over the output limit of 268402689 pixels")
    r.LimitOutputPixels = 3499
    calls = [lambda: r.OutputSpic(out, 50, 70, 0), lambda: r.OutputBinary(50, 70, 0),
             lambda: r.CropImage(out, 0, 0, 50, 70), lambda: r.RotateImg(out, 0, 0),
             lambda: r.AddTxtMark(out, "x", 0, 0, 0), lambda: r.AddImgMark(out, 0, 0, 0, 50),
             lambda: r.AddMulImgMark(0, 0, 0, 50)]
    for call in calls:
        assert not call()
        assert "3500 pixels is over the output limit of 3499" in r.ErrorInfo()
    assert not os.path.exists(out)
    r.LimitOutputPixels = 3500
    for call in calls:
        assert call(), r.ErrorInfo()


def run(cli, *args):
    return subprocess.run([cli, *map(str, args)], capture_output=True, text=True, timeout=60)


def test_the_command_takes_the_limits(cli, tmp_path):
    out = tmp_path / "o.jpg"
    for sub, extra in (("thumb", ["-o", out]), ("rotate", ["-o", out, "-a", 10]),
                       ("text", ["-o", out, "-t", "x"]), ("info", [])):
        p = run(cli, sub, JPEG, "--limit-pixels", 1535, *extra)
        assert p.returncode == 1 and "over the pixel limit of 1535" in p.stderr, p.stderr
        p = run(cli, sub, JPEG, "--limit-input-bytes", 975, *extra)
        assert p.returncode == 1 and "over the input limit of 975" in p.stderr, p.stderr
        if sub != "info":  # info reads the header only, not the scans
            p = run(cli, sub, PROGRESSIVE, "--limit-scans=2", *extra)
            assert p.returncode == 1 and "scan limit of 2" in p.stderr, p.stderr
        p = run(cli, sub, JPEG, "--limit-pixels", 1536, "--limit-scans", 0, *extra)
        assert p.returncode == 0, p.stderr
    p = run(cli, "thumb", JPEG, "-o", out, "-W", 100, "--limit-output-pixels", 6600)
    assert p.returncode == 1 and "over the output limit of 6600" in p.stderr
    for bad in (["--limit-pixels", -1], ["--limit-scans", "x"]):
        assert run(cli, "thumb", JPEG, "-o", out, *bad).returncode == 2
    assert "--limit-output-pixels" not in run(cli, "info", "--help").stdout
    assert "--limit-output-pixels" in run(cli, "thumb", "--help").stdout


def test_the_one_call_jobs_take_the_limits(tmp_path):
    data = open(JPEG, "rb").read()
    jobs = [lambda **k: tavrine.thumbnail(JPEG, 20, **k),
            lambda **k: tavrine.crop(data, width=10, height=10, **k),
            lambda **k: tavrine.rotate(JPEG, 30, **k),
            lambda **k: tavrine.stamp_text(JPEG, "x", **k),
            lambda **k: tavrine.mark(JPEG, os.path.join(DATA, "bmp8.bmp"), **k)]
    for job in jobs:
        for limits, cause in (({"limit_pixels": 1535}, "over the pixel limit of 1535"),
                              ({"limit_input_bytes": 975}, "over the input limit of 975"),
                              ({"limit_output_pixels": 65}, "over the output limit of 65")):
            with pytest.raises(tavrine.Error) as caught:
                job(**limits)
            assert cause in caught.value.cause or cause in caught.value.description
        assert job(limit_pixels=1536, limit_scans=0)[:2] == b"\xff\xd8"
    with pytest.raises(TypeError):
        tavrine.thumbnail(JPEG, 20, limit_pixel=5)
    # A negative limit is a slip, not a lifted one.
    for name in ("limit_pixels", "limit_output_pixels", "limit_input_bytes", "limit_scans"):
        with pytest.raises(ValueError, match=name + " wants 0 or more"):
            tavrine.thumbnail(JPEG, 20, **{name: -1})
