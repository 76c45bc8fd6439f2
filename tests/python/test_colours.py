"""Colour: a picture with an embedded ICC profile comes out in sRGB unless conversion is off
(Resize.ColorConvert = False, keep_colours=True, `--keep-colours`), and colours given as text."""
import io
import subprocess

import numpy as np
import pytest
from PIL import Image, ImageCms

import tavrine
from picture_fixtures import decode, wide_gamut_profile

STORED = (200, 50, 50)


@pytest.fixture
def wide_png():
    buf = io.BytesIO()
    Image.new("RGB", (32, 32), STORED).save(buf, "PNG", icc_profile=wide_gamut_profile())
    return buf.getvalue()


def lcms_srgb(rgb):
    """What Little CMS itself makes of the stored numbers in sRGB."""
    wide = ImageCms.ImageCmsProfile(io.BytesIO(wide_gamut_profile()))
    t = ImageCms.buildTransform(wide, ImageCms.createProfile("sRGB"), "RGB", "RGB")
    return ImageCms.applyTransform(Image.new("RGB", (1, 1), rgb), t).getpixel((0, 0))


def centre(jpeg):
    return decode(jpeg)[16, 16]


def test_profiles_convert_to_srgb_unless_switched_off(tmp_path, wide_png):
    converted = lcms_srgb(STORED)
    assert abs(np.array(converted) - STORED).max() > 20  # the fixture shows the difference
    assert np.abs(centre(tavrine.thumbnail(wide_png, 1, fit="scale")) - converted).max() <= 3
    assert np.abs(centre(tavrine.thumbnail(wide_png, 1, fit="scale", keep_colours=True))
                  - STORED).max() <= 3

    r = tavrine.Resize()
    r.LoadSourceBinary(wide_png)
    assert np.abs(centre(r.OutputBinary(1, 1, 3)) - converted).max() <= 3  # on by default
    r.ColorConvert = False
    assert np.abs(centre(r.OutputBinary(1, 1, 3)) - STORED).max() <= 3
    r.Free()


def test_the_command_keeps_colours_on_request(cli, tmp_path, wide_png):
    src = tmp_path / "wide.png"
    src.write_bytes(wide_png)
    for extra, want in [([], lcms_srgb(STORED)), (["--keep-colours"], STORED)]:
        out = tmp_path / "out.jpg"
        p = subprocess.run([cli, "thumb", str(src), "-o", str(out), "--mode", "scale",
                            "--width", "1", *extra], capture_output=True, text=True, timeout=60)
        assert p.returncode == 0, p.stderr
        assert np.abs(decode(out)[16, 16] - want).max() <= 3, extra
