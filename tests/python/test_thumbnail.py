"""OutputSpic and OutputBinary: sizes, pixels, delivery; and the delivery of every file output."""
import os

import numpy as np
import pytest
from PIL import Image

import tavrine
from picture_fixtures import decode, rms, wavy, write_jpeg


def loaded(tmp_path, width, height, name="src.jpg"):
    path = tmp_path / name
    pixels = write_jpeg(path, width, height)
    r = tavrine.Resize()
    r.LoadSoucePic(str(path))
    return r, pixels


EXACT, WIDTH, HEIGHT, SCALE = (tavrine.SIZE_EXACT, tavrine.SIZE_FIXED_WIDTH,
                               tavrine.SIZE_FIXED_HEIGHT, tavrine.SIZE_SCALE)

# (source size, W, h, mode, OutputSpic size, OutputBinary size); OutputBinary takes whole W, h.
SIZES = [
    ((1000, 750), 200, 0, WIDTH, (200, 150), (200, 150)),
    ((808, 301), 100, 0, WIDTH, (100, 37), (100, 37)),  # decoded at 1/4, sized by the full 808
    ((10, 3), 35, 0, WIDTH, (35, 11), (35, 11)),        # the single ratio: 35 / r = 10.50000025
    ((3, 2), 0, 5, HEIGHT, (8, 5), (8, 5)),             # nearest(7.5) = 8
    ((5, 2), 0, 1, HEIGHT, (2, 1), (2, 1)),             # nearest(2.5) = 2
    ((640, 480), 99.5, 100.5, EXACT, (100, 100), (99, 100)),
    ((100, 100), 800, 800, EXACT, (800, 800), (800, 800)),
    ((640, 480), 0.5, 0.5, SCALE, (320, 240), None),    # whole factors only for OutputBinary
    ((640, 480), 2, 2, SCALE, (1280, 960), (1280, 960)),
]


@pytest.mark.parametrize("src,W,h,mode,spic,binary", SIZES)
def test_output_sizes(tmp_path, src, W, h, mode, spic, binary):
    r, _ = loaded(tmp_path, *src)
    out = tmp_path / "out.jpg"
    assert r.OutputSpic(str(out), W, h, mode) == 1, r.ErrorInfo()
    assert decode(out).shape[1::-1] == spic
    data = r.OutputBinary(int(W), int(h), mode)
    if binary is None:
        assert data == 0 and r.ErrorInfo().startswith("%d:" % tavrine.ERROR_INVALID_ARGUMENT)
    else:
        assert isinstance(data, bytes), r.ErrorInfo()
        assert decode(data).shape[1::-1] == binary


def test_binary_stream_and_file_stream_framing_and_sampling_factors(tmp_path):
    r, _ = loaded(tmp_path, 64, 48)
    data = r.OutputBinary(32, 24, 0)
    assert data[:2] == b"\xff\xd8" and data[-4:] == b"\xff\xd9\x00\x00"
    out = tmp_path / "t.jpg"
    assert r.OutputSpic(str(out), 32, 24, 0) == 1
    assert out.read_bytes()[-2:] == b"\xff\xd9"
    with Image.open(out) as a, Image.open(tmp_path / "src.jpg") as b:
        # 2 x 2 luminance, 1 x 1 chrominance for the file; 4 x 4 for all in the bytes.
        assert a.layer[0][1:3] == (2, 2) and a.layer[1][1:3] == (1, 1)
    with Image.open(__import__("io").BytesIO(data)) as c:
        assert [l[1:3] for l in c.layer] == [(4, 4)] * 3


def test_a_reduction_averages_like_a_box_filter(tmp_path):
    # Waves of about 9 pixels: a box filter over 5 x 5 flattens them, picking pixels would not.
    # Luminance only: the file's chrominance is halved again by its 2 x 2 sampling.
    pixels = write_jpeg(tmp_path / "src.jpg", 1000, 750, wavy(1000, 750, scale=0.5))
    r = tavrine.Resize()
    r.Quality = 95
    r.LoadSoucePic(str(tmp_path / "src.jpg"))
    assert r.OutputSpic(str(tmp_path / "t.jpg"), 200, 0, 1) == 1
    luma = lambda a: np.asarray(Image.fromarray(a.astype(np.uint8)).convert("L"))
    box = Image.fromarray(pixels.astype(np.uint8)).resize((200, 150), Image.BOX)
    assert rms(luma(decode(tmp_path / "t.jpg")), luma(np.asarray(box))) < 3


def test_two_sizes_from_one_load(tmp_path):
    r, _ = loaded(tmp_path, 640, 480)
    a, b = tmp_path / "a.jpg", tmp_path / "b.jpg"
    assert r.OutputSpic(str(a), 160, 0, 1) == 1
    assert r.OutputSpic(str(b), 0, 60, 2) == 1
    assert decode(a).shape[:2] == (120, 160) and decode(b).shape[:2] == (60, 80)


def test_quality_outside_1_to_100_means_the_encoder_default(tmp_path):
    def stream(quality):
        r, _ = loaded(tmp_path, 64, 48)
        if quality is not None:
            r.Quality = quality
        return r.OutputBinary(64, 48, 0)
    default = stream(None)
    assert [stream(q) for q in (0, 101, -5)] == [default] * 3
    assert stream(100) != default and stream(1) != default


# Every file output goes through one delivery; each is checked here with the same cases.
WRITERS = {
    "OutputSpic": lambda r, p: r.OutputSpic(p, 32, 0, 1),
    "CropImage": lambda r, p: r.CropImage(p, 0, 0, 32, 24),
}


@pytest.mark.parametrize("method", WRITERS)
def test_a_read_only_target_is_replaced(tmp_path, method):
    r, _ = loaded(tmp_path, 64, 48)
    target = tmp_path / "t.jpg"
    target.write_bytes(b"old")
    os.chmod(target, 0o444)
    assert WRITERS[method](r, str(target)) == 1, r.ErrorInfo()
    assert decode(target).shape[:2] == (24, 32)
    assert sorted(os.listdir(tmp_path)) == ["src.jpg", "t.jpg"]


@pytest.mark.parametrize("method", WRITERS)
@pytest.mark.parametrize("target,number", [
    ("missing/t.jpg", 76), ("folder", 75), ("", 75),
])
def test_a_target_that_cannot_be_written_fails(tmp_path, method, target, number):
    r, _ = loaded(tmp_path, 64, 48)
    (tmp_path / "folder").mkdir()
    path = str(tmp_path / target) if target else ""
    assert WRITERS[method](r, path) == 0
    assert r.ErrorInfo().startswith("%d:" % number), r.ErrorInfo()
    assert sorted(os.listdir(tmp_path)) == ["folder", "src.jpg"]
    assert os.listdir(tmp_path / "folder") == []


# Calls that fail after the target exists: the old file stays whole.
FAILURES = [
    ("canvas too large", lambda r, p: r.OutputSpic(p, 60000, 60000, 0), "7:"),
    ("width 0", lambda r, p: r.OutputSpic(p, 0, 10, 0), "5:"),
    ("rounds to 0 high", lambda r, p: r.OutputSpic(p, 0.6, 0, 1), "5:"),  # 1 x 0
    ("unknown mode", lambda r, p: r.OutputSpic(p, 10, 10, 7), "5:"),
    ("crop too large", lambda r, p: r.CropImage(p, 0, 0, 60000, 60000), "7:"),
    ("crop empty", lambda r, p: r.CropImage(p, 0, 0, 0, 10), "5:"),
    ("overflow", lambda r, p: r.OutputSpic(p, 3e9, 1, 0), "6:"),
]


@pytest.mark.parametrize("what,call,prefix", FAILURES, ids=[f[0] for f in FAILURES])
def test_a_failed_call_leaves_the_old_file(tmp_path, what, call, prefix):
    r, _ = loaded(tmp_path, 64, 48)
    target = tmp_path / "t.jpg"
    target.write_bytes(b"old")
    assert call(r, str(target)) == 0
    assert r.ErrorInfo().startswith(prefix), r.ErrorInfo()
    assert target.read_bytes() == b"old"
    assert sorted(os.listdir(tmp_path)) == ["src.jpg", "t.jpg"]


@pytest.mark.parametrize("method", WRITERS)
def test_an_undecodable_source_leaves_the_old_file(tmp_path, method):
    (tmp_path / "src.jpg").write_text("not a picture")
    r = tavrine.Resize()
    r.LoadSoucePic(str(tmp_path / "src.jpg"))
    target = tmp_path / "t.jpg"
    target.write_bytes(b"old")
    assert WRITERS[method](r, str(target)) == 0
    assert r.ErrorInfo() == "装载文件失败,请检查原文件的合法性!"
    assert target.read_bytes() == b"old"
    assert r.OutputBinary(10, 10, 0) is None


def test_wildcards_in_the_target_are_literal(tmp_path):
    r, _ = loaded(tmp_path, 64, 48)
    (tmp_path / "a1.jpg").write_bytes(b"keep")
    (tmp_path / "ab.jpg").write_bytes(b"keep")
    for name in ("a*.jpg", "a?.jpg"):
        assert r.OutputSpic(str(tmp_path / name), 16, 0, 1) == 1
    assert sorted(os.listdir(tmp_path)) == ["a*.jpg", "a1.jpg", "a?.jpg", "ab.jpg", "src.jpg"]
    assert (tmp_path / "a1.jpg").read_bytes() == b"keep"


@pytest.mark.threads
def test_objects_on_several_threads_work_independently(tmp_path):
    import threading
    write_jpeg(tmp_path / "src.jpg", 320, 240)
    tavrine.set_yield_handler(lambda: None)  # a Python handler, called with the GIL taken back
    try:
        def one(i, out):
            r = tavrine.Resize()
            r.LoadSoucePic(str(tmp_path / "src.jpg"))
            out[i] = [r.OutputBinary(64 + i % 3, 0, 1) for _ in range(3)]
        results = [None] * 8
        threads = [threading.Thread(target=one, args=(i, results)) for i in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        tavrine.set_yield_handler(None)
    for i, streams in enumerate(results):
        assert len(set(streams)) == 1 and streams[0] == results[i % 3][0]
        assert decode(streams[0]).shape[1] == 64 + i % 3
