"""The text watermark: AddTxtMark as hosts see it, and `tavrine text`.

Every picture written is decoded by libjpeg-turbo through Pillow. The shade passes, the text
opacity and the outline are checked exactly on the canvas by the C++ tests; here they are
seen in the JPEG: where the shade lies and how dark its passes are, which pixels change, and
what the fonts draw.
"""
import os
import subprocess
import sys

import numpy as np
import pytest
from PIL import Image

import tavrine
from picture_fixtures import decode

BAD_SOURCE = "装载文件失败,请检查原文件的合法性!"
W, H = 240, 120
WHITE, BLACK = 0xFFFFFF, 0x000000


def save_png(path, rgb):
    Image.fromarray(np.asarray(rgb, np.uint8), "RGB").save(str(path))
    return str(path)


def plain(value):
    return np.full((H, W, 3), value, np.uint8)


def wavy():
    x = np.arange(W)[None, :]
    y = np.arange(H)[:, None]
    r = 128 + 90 * np.sin(x / 3.0) + 0 * y
    g = 128 + 90 * np.sin(y / 4.0) + 0 * x
    b = 128 + 50 * np.cos((x + y) / 5.0)
    return np.clip(np.stack([r, g, b], axis=-1), 0, 255).astype(np.uint8)


def stamp(tmp_path, source, text, color, top, left, name="out.jpg", props=None, **kw):
    """AddTxtMark on a fresh object; returns the decoded output (None on failure) and the
    object."""
    r = tavrine.Resize()
    r.Quality = 100
    r.LoadSoucePic(save_png(tmp_path / "source.png", source))
    r.TxtMarkHeight = 10  # 40-pixel characters
    for k, v in (props or {}).items():
        setattr(r, k, v)
    target = tmp_path / name
    rc = r.AddTxtMark(str(target), text, color, top, left, **kw)
    return (decode(target) if rc == 1 else None), r


def darkness(rgb):
    return 255.0 - rgb.mean(axis=2)


def shifted(a, dx, dy):
    out = np.zeros_like(a)
    h, w = a.shape
    out[max(dy, 0):h + min(dy, 0), max(dx, 0):w + min(dx, 0)] = \
        a[max(-dy, 0):h + min(-dy, 0), max(-dx, 0):w + min(-dx, 0)]
    return out


def shade_offset(tmp_path, **shade):
    """Where the shade lies relative to the text: the shift of the text's own ink that best
    explains the shade drawn under white (invisible) text on white."""
    text, _ = stamp(tmp_path, plain(255), "lo", BLACK, 30, 60, "text.jpg", nShadeOpacity=0)
    shade_only, _ = stamp(tmp_path, plain(255), "lo", WHITE, 30, 60, "shade.jpg", **shade)
    t, s = darkness(text) / 255, darkness(shade_only) / 255
    scores = {}
    for dy in range(-8, 9):
        for dx in range(-8, 9):
            predicted = shifted(t, dx, dy) * (1 - t)  # the white text covers its own place
            scores[dx, dy] = np.minimum(predicted, s).sum() / np.maximum(predicted, s).sum()
    ranked = sorted(scores, key=scores.get, reverse=True)
    best, second = ranked[0], ranked[1]
    assert scores[best] > 0.6, scores[best]
    assert scores[best] > scores[second] + 0.1, (scores[best], scores[second])
    return best


@pytest.mark.parametrize("distance,angle,offset", [
    (5, 45, (4, 4)),    # 4 right and 4 down
    (4, 90, (0, 4)),    # straight down
    (5, 180, (-5, 0)),  # to the left
    (3, 0, (3, 0)),
])
def test_shade_lies_at_distance_and_angle(tmp_path, distance, angle, offset):
    assert shade_offset(tmp_path, nShadeDistance=distance, nShadeAngle=angle) == offset


def test_blurred_shade_passes_step_up_in_strength(tmp_path):
    """Blur 2: passes at (6, 6), (5, 5), (4, 4) with opacities 84, 168, 252 (of 255). Right
    of a full block (U+2588) drawn in white on white, along a row, the shade shows 4 pixels
    under all three passes (darkness 254), one under two (196) and one under the faintest
    alone (84): 1296 in all, against 4 x 254 = 1016 for one full pass at (4, 4)."""
    block, _ = stamp(tmp_path, plain(255), "\u2588", BLACK, 20, 40, "block.jpg", nShadeOpacity=0)
    inked = np.nonzero(darkness(block)[:, 50] > 127)[0]
    rows = slice(inked.min() + 8, inked.max() - 8)  # away from the block's top and bottom
    edge = np.nonzero(darkness(block)[(inked.min() + inked.max()) // 2] > 127)[0].max() + 1

    def row_sum(**shade):
        out, r = stamp(tmp_path, plain(255), "\u2588", WHITE, 20, 40, "shade.jpg", **shade)
        assert out is not None, r.ErrorInfo()
        return darkness(out)[rows, edge - 2:edge + 12].sum(axis=1).mean()

    assert row_sum(nShadeDistance=5, nShadeBlur=2) == pytest.approx(1296, rel=0.05)
    assert row_sum(nShadeDistance=5, nShadeBlur=0) == pytest.approx(1016, rel=0.05)


@pytest.mark.parametrize("opacity,blur", [(101, 0), (100, 5), (250, 0)])
def test_shade_stronger_than_full_is_drawn_full(tmp_path, opacity, blur):
    out, r = stamp(tmp_path, plain(255), "Strong", BLACK, 20, 20, nShadeOpacity=opacity,
                   nShadeDistance=4, nShadeBlur=blur)
    assert out is not None, r.ErrorInfo()


def reference(tmp_path, source):
    """The source re-encoded at its own size without chroma subsampling, as AddTxtMark
    encodes: the picture with nothing stamped on it."""
    r = tavrine.Resize()
    r.Quality = 100
    r.LoadSoucePic(save_png(tmp_path / "ref.png", source))
    data = r.OutputBinary(W, H, 0)
    assert isinstance(data, bytes), r.ErrorInfo()
    return decode(data)


@pytest.mark.parametrize("text,opacity", [("Hidden 水印", 0), ("", 100)],
                         ids=["opacity 0", "empty text"])
def test_nothing_drawn_leaves_the_picture(tmp_path, text, opacity):
    out, r = stamp(tmp_path, wavy(), text, 0x3020F0, 30, 20, nTxtOpacity=opacity,
                   nShadeDistance=5, nShadeBlur=2)
    assert out is not None, r.ErrorInfo()
    assert np.array_equal(out, reference(tmp_path, wavy()))


def changed_box(out, ref, threshold=40):
    ys, xs = np.nonzero(np.abs(out - ref).max(axis=2) > threshold)
    return xs.min(), ys.min(), xs.max() + 1, ys.max() + 1, len(xs)


def test_text_changes_pixels_near_its_reference_point_only(tmp_path):
    ref = reference(tmp_path, wavy())
    cell = 40 * 2384 / 2048  # the test face's cell at 40 pixels
    for left, top in [(20, 30), (120, 10), (60, 70)]:
        out, r = stamp(tmp_path, wavy(), "Mark", 0x3020F0, top, left,
                       props={"TxtMarkFont": "DejaVu Sans"})
        assert out is not None, r.ErrorInfo()
        x0, y0, x1, y1, n = changed_box(out, ref)
        assert n > 300
        # Within the cell (the default shade lies under the text), give or take a JPEG
        # block's ringing.
        assert x0 >= left - 4 and y0 >= top - 4
        assert y1 <= top + cell + 4 and x1 <= left + 120
        assert x0 <= left + 8 and y0 <= top + 16


def test_mark_rotate_turns_the_text_about_its_reference_point(tmp_path):
    ref = reference(tmp_path, wavy())
    props = {"TxtMarkFont": "DejaVu Sans", "TxtMarkHeight": 6}
    out, _ = stamp(tmp_path, wavy(), "Turn", 0x3020F0, 20, 20, props=props)
    x0, y0, x1, y1, _ = changed_box(out, ref)
    props["MarkRotate"] = 90
    turned, _ = stamp(tmp_path, wavy(), "Turn", 0x3020F0, 110, 100, props=props)
    tx0, ty0, tx1, ty1, _ = changed_box(turned, ref)
    assert abs((ty1 - ty0) - (x1 - x0)) <= 3  # the line now runs upward
    assert abs((tx1 - tx0) - (y1 - y0)) <= 3
    assert ty1 <= 110 + 3 and tx0 >= 100 - 3  # above and right of the point


def test_outline_shows_outside_the_glyphs(tmp_path):
    grey = plain(128)
    face = {"TxtMarkFont": "DejaVu Sans", "TxtMarkHeight": 14}
    filled, _ = stamp(tmp_path, grey, "Out", WHITE, 20, 20, "filled.jpg", props=face,
                      nShadeOpacity=0)
    props = {"TxtMarkOutlineVisible": True, "TxtMarkOutlineColor": 0x0000FF,
             "TxtMarkOutlineWidth": 6, **face}
    outlined, r = stamp(tmp_path, grey, "Out", WHITE, 20, 20, "outlined.jpg", props=props,
                        nShadeOpacity=0)
    assert outlined is not None, r.ErrorInfo()
    inside = filled.min(axis=2) > 240
    red = (outlined[..., 0] > 180) & (outlined[..., 1] < 90) & (outlined[..., 2] < 90)
    assert inside.sum() > 200 and red.sum() > 200
    assert not (red & inside).any()
    assert (outlined[inside].min(axis=1) > 225).mean() > 0.97  # the interior stays white


def test_white_text_shows(tmp_path):
    out, r = stamp(tmp_path, plain(40), "White 白", WHITE, 20, 20, nShadeOpacity=0)
    assert out is not None, r.ErrorInfo()
    assert (out.min(axis=2) > 235).sum() > 300


def test_chinese_renders_as_glyphs_not_boxes(tmp_path):
    """The default face 宋体 is the installed Song face itself; Chinese asked of a Latin face is
    drawn by that face too (same ink); characters no face has are boxes (other ink)."""
    text = "水印文字"
    song, _ = stamp(tmp_path, plain(255), text, BLACK, 20, 20, "song.jpg",
                    props={"TxtMarkFont": "宋体"}, nShadeOpacity=0)
    default, _ = stamp(tmp_path, plain(255), text, BLACK, 20, 20, "default.jpg",
                       props={"TxtMarkFont": ""}, nShadeOpacity=0)
    known, _ = stamp(tmp_path, plain(255), text, BLACK, 20, 20, "known.jpg",
                     props={"TxtMarkFont": "AR PL UMing CN"}, nShadeOpacity=0)
    latin, _ = stamp(tmp_path, plain(255), text, BLACK, 20, 20, "latin.jpg",
                     props={"TxtMarkFont": "DejaVu Sans"}, nShadeOpacity=0)
    boxes, _ = stamp(tmp_path, plain(255), "\U0010FFFD" * 4, BLACK, 20, 20, "boxes.jpg",
                     props={"TxtMarkFont": "DejaVu Sans"}, nShadeOpacity=0)
    assert np.array_equal(song, known) and np.array_equal(default, known)
    ink = darkness(known).sum()
    assert ink > 255 * 600
    assert darkness(latin).sum() == pytest.approx(ink, rel=0.03)
    assert np.abs(darkness(boxes) - darkness(known)).mean() > 5


OVERRIDE_SCRIPT = """
import sys, tavrine
r = tavrine.Resize()
r.Quality = 100
r.LoadSoucePic(sys.argv[1])
r.TxtMarkHeight = 10
r.TxtMarkFont = sys.argv[3]
assert r.AddTxtMark(sys.argv[2], "Song 宋", 0, 20, 20, nShadeOpacity=0) == 1, r.ErrorInfo()
"""


def test_font_rules_can_be_replaced_at_run_time(tmp_path):
    """TAVRINE_FONT_DIR names a directory whose fonts.conf replaces the project's rules: here
    one that makes 宋体 mean DejaVu Sans."""
    rules = tmp_path / "rules"
    rules.mkdir()
    (rules / "fonts.conf").write_text(
        '<?xml version="1.0"?><!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">'
        '<fontconfig><alias binding="same"><family>宋体</family>'
        '<prefer><family>DejaVu Sans</family></prefer></alias></fontconfig>', encoding="utf-8")
    src = save_png(tmp_path / "s.png", plain(255))

    def draw(name, face, font_dir=None):
        env = dict(os.environ)
        env.pop("TAVRINE_FONT_DIR", None)
        if font_dir:
            env["TAVRINE_FONT_DIR"] = str(font_dir)
        target = tmp_path / name
        subprocess.run([sys.executable, "-c", OVERRIDE_SCRIPT, src, str(target), face],
                       env=env, check=True)
        return decode(target)

    assert np.array_equal(draw("a.jpg", "宋体", rules), draw("b.jpg", "DejaVu Sans"))
    assert not np.array_equal(draw("c.jpg", "宋体"), draw("b.jpg", "DejaVu Sans"))


@pytest.mark.parametrize("prop", ["TxtMarkBond", "TxtMarkItalic", "TxtMarkUnderline",
                                  "TxtMarkStrikethrough"])
def test_style_properties_take_effect(tmp_path, prop):
    base, _ = stamp(tmp_path, plain(255), "Style 样式", BLACK, 20, 20, "base.jpg",
                    nShadeOpacity=0)
    styled, r = stamp(tmp_path, plain(255), "Style 样式", BLACK, 20, 20, "styled.jpg",
                      props={prop: True}, nShadeOpacity=0)
    assert styled is not None, r.ErrorInfo()
    assert np.abs(styled - base).max() > 128
    if prop != "TxtMarkItalic":  # bold and the lines add ink
        assert darkness(styled).sum() > 1.05 * darkness(base).sum()


@pytest.mark.parametrize("kw,prefix", [
    ({"nTxtOpacity": 101}, "6:"),
    ({"nTxtOpacity": -1}, "6:"),
    ({"nShadeOpacity": -20}, "6:"),
    ({"nShadeBlur": 40000}, "6:"),
])
def test_failures_write_nothing(tmp_path, kw, prefix):
    out, r = stamp(tmp_path, wavy(), "Fail", 0, 10, 10, **kw)
    assert out is None
    assert r.ErrorInfo().startswith(prefix), r.ErrorInfo()
    assert not (tmp_path / "out.jpg").exists()


def test_undecodable_source(tmp_path):
    bad = tmp_path / "bad.jpg"
    bad.write_bytes(b"not a picture")
    r = tavrine.Resize()
    r.LoadSoucePic(str(bad))
    assert r.AddTxtMark(str(tmp_path / "out.jpg"), "x", 0, 0, 0) == 0
    assert r.ErrorInfo() == BAD_SOURCE
    assert not (tmp_path / "out.jpg").exists()


def test_a_second_call_replaces_the_output(tmp_path):
    r = tavrine.Resize()
    r.LoadSoucePic(save_png(tmp_path / "s.png", wavy()))
    target = str(tmp_path / "out.jpg")
    assert r.AddTxtMark(target, "One", WHITE, 10, 10) == 1
    first = decode(target)
    assert r.AddTxtMark(target, "Two", BLACK, 40, 40, 50) == 1
    assert not np.array_equal(decode(target), first)


@pytest.mark.threads
def test_cli_text_stamps_many_files(tmp_path, cli):
    sources = [save_png(tmp_path / ("in%d.png" % i), wavy()) for i in range(3)]
    out_dir = tmp_path / "out"
    run = subprocess.run(
        [cli, "text", *sources, "-o", str(out_dir) + "/", "-j", "2", "--text", "Tavrine 水印",
         "--size", "8", "--x", "5", "--y", "5", "--color", "#FF0000", "--shade-distance", "3",
         "--outline", "#000000", "--outline-width", "2", "--bold"],
        capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    ref = reference(tmp_path, wavy())
    for i in range(3):
        out = decode(out_dir / ("in%d.jpg" % i))
        assert out.shape == (H, W, 3)
        x0, y0, x1, y1, n = changed_box(out, ref)
        assert n > 200 and x0 < 20 and y0 < 20
        red = (out[..., 0] > 200) & (out[..., 1] < 60) & (out[..., 2] < 60)
        assert red.sum() > 50


def test_cli_text_reports_bad_use_and_bad_files(tmp_path, cli):
    src = save_png(tmp_path / "in.png", wavy())
    usage = subprocess.run([cli, "text", src, "-o", str(tmp_path / "a.jpg"), "--text", "x",
                            "--opacity", "120"], capture_output=True, text=True)
    assert usage.returncode == 2 and "--opacity" in usage.stderr
    missing = subprocess.run([cli, "text", src, str(tmp_path / "nope.png"), "-o",
                              str(tmp_path / "dir") + "/", "--text", "x"], capture_output=True,
                             text=True)
    assert missing.returncode == 1 and "nope.png" in missing.stderr
    assert (tmp_path / "dir" / "in.jpg").exists()
    no_text = subprocess.run([cli, "text", src, "-o", str(tmp_path / "b.jpg")],
                             capture_output=True, text=True)
    assert no_text.returncode == 2 and "--text" in no_text.stderr
