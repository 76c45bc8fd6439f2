"""What a host sees of Resize: state, properties, failures, loading and GetSourceInfo."""
import os

import pytest

import tavrine
from picture_fixtures import write_jpeg

BAD_SOURCE = "装载文件失败,请检查原文件的合法性!"
EMPTY_ARRAY = "You must pass a non-empty byte array to this function!"


@pytest.fixture
def notices():
    seen = []
    tavrine.set_notice_handler(seen.append)
    yield seen
    tavrine.set_notice_handler(None)


@pytest.fixture
def photo(tmp_path):
    path = tmp_path / "photo.jpg"
    write_jpeg(path, 640, 480)
    return str(path)


PROPERTIES = [
    ("Quality", 80), ("TxtMarkFont", "DejaVu Sans"), ("TxtMarkWidth", 10),
    ("TxtMarkHeight", 20), ("MarkRotate", -30), ("TxtMarkItalic", True),
    ("TxtMarkUnderline", False), ("TxtMarkStrikethrough", True), ("TxtMarkBond", True),
    ("TxtMarkOutlineVisible", True), ("TxtMarkOutlineColor", 0x00FF00),
    ("TxtMarkOutlineWidth", 3),
]


@pytest.mark.parametrize("name,value", PROPERTIES)
def test_properties_are_write_only(name, value):
    r = tavrine.Resize()
    setattr(r, name, value)
    with pytest.raises(AttributeError):
        getattr(r, name)


def test_property_types_are_checked_at_the_boundary():
    r = tavrine.Resize()
    r.Quality = 2**31 - 1
    with pytest.raises(TypeError):
        r.Quality = 2**31
    r.TxtMarkOutlineWidth = -2**15
    with pytest.raises(TypeError):
        r.TxtMarkOutlineWidth = 2**15


def test_a_new_object_and_its_small_methods():
    r = tavrine.Resize()
    assert r.ErrorInfo() == ""
    banner = r.CopyRight()
    lines = banner.split("\r\n")
    assert lines[0] == "Tavrine v4.0" and lines[1] and lines[2] == ""
    assert "2026" in lines[1] and "Tavrine" in lines[1]
    assert r.CopyRight() == banner
    assert (r.Free(), r.Free()) == (1, 1)


def test_get_source_info_reports_the_pixel_size(photo):
    r = tavrine.Resize()
    assert r.LoadSoucePic(photo) is None
    assert r.GetSourceInfo() == (1, 640, 480)
    assert r.GetSourceInfo("in", 7) == (1, 640, 480)
    r.Free()
    assert r.GetSourceInfo() == (1, 640, 480)  # loading and measuring work after Free


def test_nothing_loaded(notices):
    r = tavrine.Resize()
    assert r.GetSourceInfo(5, "six") == (0, 5, "six")
    assert r.ErrorInfo() == BAD_SOURCE
    assert notices == [EMPTY_ARRAY]


# What each kind of file does when loaded: the notice it shows (a prefix) and whether
# GetSourceInfo then finds the 640 x 480 picture.
LOADS = [
    ("photo.jpg", None, True),
    (".hidden.jpg", None, True),
    ("readonly.jpg", None, True),
    ("missing.jpg", None, False),
    ("folder", None, False),
    ("*.jpg", None, False),
    ("empty.jpg", "9 - Subscript out of range", False),
    ("text.jpg", None, False),
]


@pytest.mark.parametrize("name,notice,decodes", LOADS)
def test_loading(tmp_path, notices, name, notice, decodes):
    write_jpeg(tmp_path / "photo.jpg", 640, 480)
    write_jpeg(tmp_path / ".hidden.jpg", 640, 480)
    write_jpeg(tmp_path / "readonly.jpg", 640, 480)
    os.chmod(tmp_path / "readonly.jpg", 0o444)
    (tmp_path / "folder").mkdir()
    (tmp_path / "empty.jpg").write_bytes(b"")
    (tmp_path / "text.jpg").write_text("not a picture")
    r = tavrine.Resize()
    r.LoadSoucePic(str(tmp_path / "photo.jpg"))
    r.LoadSoucePic(str(tmp_path / name))  # replaces what was loaded, also with nothing
    assert r.ErrorInfo() == ""
    if notice:
        assert len(notices) == 1 and notices[0].startswith(notice), notices
    else:
        assert notices == []
    del notices[:]
    result = r.GetSourceInfo()
    if decodes:
        assert result == (1, 640, 480)
    else:
        assert result == (0, None, None)
        assert r.ErrorInfo() == BAD_SOURCE
        # Only an empty array is noticed; bytes that are not a picture are not.
        assert notices == ([] if name == "text.jpg" else [EMPTY_ARRAY])


def test_a_second_load_replaces_the_first(tmp_path, photo):
    other = tmp_path / "other.jpg"
    write_jpeg(other, 320, 200)
    r = tavrine.Resize()
    r.LoadSoucePic(photo)
    r.LoadSoucePic(str(other))
    assert r.GetSourceInfo() == (1, 320, 200)


def test_a_failure_then_a_success_keeps_the_first_text(tmp_path, photo, notices):
    r = tavrine.Resize()
    assert r.GetSourceInfo()[0] == 0
    r.LoadSoucePic(photo)
    assert r.GetSourceInfo()[0] == 1
    assert r.OutputSpic(str(tmp_path / "t.jpg"), 64, 0, 1) == 1
    assert r.ErrorInfo() == BAD_SOURCE


def test_a_bad_mark_has_its_own_message(tmp_path, photo):
    (tmp_path / "mark.png").write_bytes(b"\x89PNG but no more")
    r = tavrine.Resize()
    r.LoadSoucePic(photo)
    r.LoadImgMarkPic(str(tmp_path / "mark.png"))
    assert r.ErrorInfo() == ""
    assert r.AddImgMark(str(tmp_path / "out.jpg"), 0, 0, 0, 50) == 0
    assert r.ErrorInfo() == "装载文件失败,请检查水印文件的合法性!"


@pytest.mark.parametrize("call", [
    lambda r, p: r.OutputSpic(p, 10, 10, 0),
    lambda r, p: r.OutputBinary(10, 10, 0),
    lambda r, p: r.CropImage(p, 0, 0, 10, 10),
], ids=["OutputSpic", "OutputBinary", "CropImage"])
def test_drawing_after_free_fails_cleanly(tmp_path, photo, call):
    r = tavrine.Resize()
    r.LoadSoucePic(photo)
    r.Free()
    assert call(r, str(tmp_path / "x.jpg")) == 0
    assert r.ErrorInfo().startswith("91:") and "Free" in r.ErrorInfo()
    assert os.listdir(tmp_path) == ["photo.jpg"]


@pytest.mark.parametrize("call,yields", [
    (lambda r, d: r.LoadSoucePic(d + "/photo.jpg"), 1),
    (lambda r, d: r.LoadImgMarkPic(d + "/photo.jpg"), 1),
    (lambda r, d: r.OutputSpic(d + "/t.jpg", 32, 0, 1), 2),
    (lambda r, d: r.OutputBinary(32, 0, 1), 2),
    (lambda r, d: r.CropImage(d + "/t.jpg", 0, 0, 8, 8), 0),
    (lambda r, d: r.GetSourceInfo(), 0),
], ids=["LoadSoucePic", "LoadImgMarkPic", "OutputSpic", "OutputBinary", "CropImage",
        "GetSourceInfo"])
def test_yields(tmp_path, photo, call, yields):
    r = tavrine.Resize()
    r.LoadSoucePic(photo)
    seen = []
    tavrine.set_yield_handler(lambda: seen.append(1))
    try:
        call(r, str(tmp_path))
    finally:
        tavrine.set_yield_handler(None)
    assert len(seen) == yields
