"""The one-call jobs: tavrine.thumbnail, crop, rotate, stamp_text and mark.

Each is checked byte for byte against the Resize method it is built on, called with the same
arguments; then what only the jobs have: sources in memory, fitting inside a box, never
enlarging, errors with their cause, and many threads at once.
"""
import io
import os
import pathlib
import subprocess
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
from PIL import Image

import tavrine
from picture_fixtures import decode, rms, views_of, wavy, write_jpeg

BAD_SOURCE = "装载文件失败,请检查原文件的合法性!"
BAD_MARK = "装载文件失败,请检查水印文件的合法性!"


@pytest.fixture
def photo(tmp_path):
    path = tmp_path / "photo.jpg"
    write_jpeg(path, 320, 240)
    return path


@pytest.fixture
def logo(tmp_path):
    path = tmp_path / "logo.png"
    px = np.zeros((30, 40, 3), np.uint8)
    px[5:25, 5:35] = (250, 20, 30)
    Image.fromarray(px).save(path)
    return path


def by_method(tmp_path, photo, call, **props):
    """What a Resize method writes for photo: call(resize, target)."""
    r = tavrine.Resize()
    for k, v in props.items():
        setattr(r, k, v)
    r.LoadSoucePic(str(photo))
    target = tmp_path / "method.jpg"
    assert call(r, str(target)) == 1, r.ErrorInfo()
    r.Free()
    return target.read_bytes()


def red_key(rgb):
    """0x00RRGGBB, the pixel order the mark methods compare."""
    return rgb[0] << 16 | rgb[1] << 8 | rgb[2]


TEXT_FACE = {"TxtMarkFont": "DejaVu Sans", "TxtMarkHeight": 5}


@pytest.mark.parametrize("job,method,props", [
    (lambda src: tavrine.thumbnail(src, 100),
     lambda r, t: r.OutputSpic(t, 100, 0, 1), {}),
    (lambda src: tavrine.thumbnail(src, 0.25, fit="scale", quality=70),
     lambda r, t: r.OutputSpic(t, 0.25, 0.25, 3), {"Quality": 70}),
    (lambda src: tavrine.thumbnail(src, 50, 60),
     lambda r, t: r.OutputSpic(t, 50, 60, 0), {}),
    # Fitting 320 x 240 inside 100 x 100 is the exact size 100 x 75, decoded as reduced.
    (lambda src: tavrine.thumbnail(src, 100, 100, fit="inside", enlarge=False),
     lambda r, t: r.OutputSpic(t, 100, 75, 0), {}),
    (lambda src: tavrine.crop(src, left=10, top=20, width=100, height=50),
     lambda r, t: r.CropImage(t, 10, 20, 100, 50), {}),
    (lambda src: tavrine.rotate(src, 30, background="#0000ff"),
     lambda r, t: r.RotateImg(t, 30, 0xFF0000, True), {}),
    (lambda src: tavrine.rotate(src, -45, background=0x00FF00, keep_size=True),
     lambda r, t: r.RotateImg(t, -45, 0x00FF00, False), {}),
    (lambda src: tavrine.stamp_text(src, "Tavrine", x=20, y=30, color="red", font="DejaVu Sans",
                                    size=5, shade_distance=3, shade_blur=1, opacity=80),
     lambda r, t: r.AddTxtMark(t, "Tavrine", 0x0000FF, 30, 20, 80, 0, 100, 45, 3, 1), TEXT_FACE),
])
def test_a_job_writes_the_bytes_of_its_method(tmp_path, photo, job, method, props):
    expected = by_method(tmp_path, photo, method, **props)
    for src in (str(photo), photo, photo.read_bytes(), bytearray(photo.read_bytes()),
                memoryview(photo.read_bytes()), *views_of(photo.read_bytes())):
        assert job(src) == expected


def test_marks_one_and_several_match_the_mark_methods(tmp_path, photo, logo):
    key = (0, 0, 0)
    one = by_method(tmp_path, photo, lambda r, t: (r.LoadImgMarkPic(str(logo)),
                                                   r.AddImgMark(t, 7, 9, red_key(key), 60))[1])
    assert tavrine.mark(photo, logo, x=7, y=9, key="black", opacity=60) == one
    assert tavrine.mark(photo.read_bytes(), [{"mark": logo.read_bytes(), "x": 7, "y": 9,
                                              "key": 0, "opacity": 60}]) == one

    def sequence(r, t):
        for x, y in [(0, 0), (100, 50), (250, 200)]:
            r.LoadImgMarkPic(str(logo))
            assert r.AddMulImgMark(x, y, -1, 100) == 1
        return r.SaveMulImgMark(t)

    several = by_method(tmp_path, photo, sequence)
    assert tavrine.mark(photo, [logo, {"mark": logo, "x": 100, "y": 50},
                                {"mark": logo.read_bytes(), "x": 250, "y": 200}]) == several


def test_output_writes_the_file_and_returns_none(tmp_path, photo):
    out = tmp_path / "sub" / "t.jpg"
    (tmp_path / "sub").mkdir()
    assert tavrine.thumbnail(photo, 64, output=out) is None
    assert out.read_bytes() == tavrine.thumbnail(photo, 64)
    assert tavrine.crop(photo, width=8, height=8, output=str(out)) is None
    assert decode(out).shape[:2] == (8, 8)


@pytest.mark.parametrize("src_size,kwargs,size", [
    ((320, 240), dict(width=100, height=100, fit="inside"), (100, 75)),
    ((240, 320), dict(width=100, height=100, fit="inside"), (75, 100)),
    ((320, 240), dict(width=100, fit="inside"), (100, 75)),
    ((320, 240), dict(height=60, fit="inside"), (80, 60)),
    ((320, 240), dict(width=1000, height=1000, fit="inside"), (1000, 750)),
    ((320, 240), dict(width=1000, height=1000, fit="inside", enlarge=False), (320, 240)),
    ((320, 240), dict(width=1000, enlarge=False), (320, 240)),
    ((320, 240), dict(width=160, enlarge=False), (160, 120)),
    ((320, 240), dict(width=640, height=120, enlarge=False), (320, 60)),
    ((320, 240), dict(height=60), (80, 60)),
    ((320, 240), dict(), (200, 150)),
    ((320, 240), dict(width=2, fit="scale"), (640, 480)),
    ((320, 240), dict(width=2, fit="scale", enlarge=False), (320, 240)),
])
def test_thumbnail_sizes(tmp_path, src_size, kwargs, size):
    path = tmp_path / "s.jpg"
    write_jpeg(path, *src_size)
    out = decode(tavrine.thumbnail(path, **kwargs))
    assert out.shape[1::-1] == size


def test_a_fit_inside_thumbnail_shows_the_picture(tmp_path):
    px = write_jpeg(tmp_path / "p.jpg", 400, 300, wavy(400, 300, scale=8))
    out = decode(tavrine.thumbnail(tmp_path / "p.jpg", 200, 200, fit="inside"))
    ref = np.asarray(Image.fromarray(px.astype(np.uint8)).resize((200, 150), Image.BOX),
                     dtype=np.int16)
    assert rms(out, ref) < 6


@pytest.mark.parametrize("kwargs,error", [
    (dict(fit="sideways"), ValueError),
    (dict(fit="exact", width=10), ValueError),
    (dict(fit="height"), ValueError),
    (dict(fit="inside"), ValueError),
])
def test_thumbnail_arguments_that_make_no_size(photo, kwargs, error):
    with pytest.raises(error):
        tavrine.thumbnail(photo, **kwargs)


def test_failures_raise_error_with_number_description_and_cause(tmp_path, photo):
    with pytest.raises(tavrine.Error) as e:
        tavrine.thumbnail(tmp_path / "missing.jpg")
    assert e.value.number == 53 and "missing.jpg" in e.value.description
    assert "No such file" in e.value.cause

    with pytest.raises(tavrine.Error) as e:
        tavrine.thumbnail(b"this is no picture")
    assert (e.value.number, e.value.description) == (481, BAD_SOURCE)

    (tmp_path / "bad.png").write_bytes(b"no mark either")
    for marks, named in [(b"no mark either", "the mark: "),
                         ([photo, tmp_path / "bad.png"], f"the mark '{tmp_path / 'bad.png'}': "),
                         ([photo, b"no mark either"], "mark 2 of 2: ")]:
        with pytest.raises(tavrine.Error) as e:
            tavrine.mark(photo, marks)
        assert (e.value.number, e.value.description) == (481, BAD_MARK)
        assert e.value.cause.startswith(named + "unknown format"), e.value.cause

    with pytest.raises(tavrine.Error) as e:
        tavrine.stamp_text(photo, "x", opacity=101)
    assert e.value.number == 6 and "opacity" in e.value.description

    (tmp_path / "dir.jpg").mkdir()
    with pytest.raises(tavrine.Error) as e:
        tavrine.thumbnail(photo, output=tmp_path / "dir.jpg")
    assert e.value.number == 75


def test_bad_arguments_are_python_errors(photo):
    for call, error in [
        (lambda: tavrine.thumbnail(12345), TypeError),
        (lambda: tavrine.rotate(photo, 10, background="no such colour"), ValueError),
        (lambda: tavrine.rotate(photo, 10, background=0x1000000), ValueError),
        (lambda: tavrine.mark(photo, [{"mark": photo, "size": 3}]), ValueError),
        (lambda: tavrine.crop(photo, width=5), TypeError),
        # a NUL would end the name where the system reads it
        (lambda: tavrine.thumbnail(str(photo) + "\0.png"), ValueError),
        (lambda: tavrine.thumbnail(photo, output=str(photo) + "\0.png"), ValueError),
        (lambda: tavrine.Resize().LoadSoucePic(pathlib.Path(str(photo) + "\0x")), ValueError),
    ]:
        with pytest.raises(error):
            call()


# Daemon threads in the middle of jobs while the interpreter exits, as a threading server's
# request threads are when it is stopped.
EXIT_DURING_JOBS = """
import sys, threading, tavrine
photo = open(sys.argv[1], "rb").read()
started = threading.Event()
def work():
    started.set()
    while True:
        tavrine.thumbnail(photo, 64)
for _ in range(4):
    threading.Thread(target=work, daemon=True).start()
started.wait()
clutter = [str(i) for i in range(3000000)]  # its release at exit gives the jobs time to end
"""


# Under the undefined-behaviour sanitizer, pybind11's own catch of the forced unwind that ends
# such a thread is reported (a reference bound to the unwind's null exception object).
@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the sanitizer reports pybind11's catch of the forced unwind")
def test_the_interpreter_exits_cleanly_with_jobs_in_flight(tmp_path):
    write_jpeg(tmp_path / "big.jpg", 1600, 1200)
    for _ in range(2):
        p = subprocess.run([sys.executable, "-c", EXIT_DURING_JOBS, str(tmp_path / "big.jpg")],
                           capture_output=True, text=True, timeout=60)
        assert p.returncode == 0 and "terminate" not in p.stderr, p.stderr


@pytest.mark.threads
def test_many_threads_each_get_their_own_picture(tmp_path):
    """One job per request: 32 different uploads on 8 threads, each answered with its own
    thumbnail (a Resize shared by the threads mixed them up)."""
    uploads = []
    for i in range(32):
        w, h = 96 + 8 * i, 64 + 4 * (i % 5)
        px = np.zeros((h, w, 3), np.uint8)
        px[..., 0] = (i * 7) % 256
        px[..., 1] = 255 - (i * 13) % 256
        buf = io.BytesIO()
        Image.fromarray(px).save(buf, "PNG")
        uploads.append((buf.getvalue(), (w, h), px[0, 0]))
    started = threading.Barrier(8)

    def work(item):
        data, (w, h), colour = item
        try:
            started.wait(timeout=10)
        except threading.BrokenBarrierError:
            pass
        return tavrine.thumbnail(data, 48, 48, fit="inside"), (w, h), colour

    with ThreadPoolExecutor(8) as pool:
        for jpeg, (w, h), colour in pool.map(work, uploads):
            out = decode(jpeg)
            assert out.shape[1::-1] == (48, round(48 * h / w)) or out.shape[0] == 48
            assert np.abs(out.reshape(-1, 3).mean(axis=0) - colour).max() < 4


def test_path_like_file_names_everywhere(tmp_path, photo, logo):
    r = tavrine.Resize()
    r.LoadSoucePic(photo)
    r.LoadImgMarkPic(pathlib.PurePath(logo))
    targets = [tmp_path / n for n in ("a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg")]
    assert r.OutputSpic(targets[0], 50, 0, 1) == 1
    assert r.CropImage(targets[1], 0, 0, 10, 10) == 1
    assert r.AddTxtMark(targets[2], "x", 0, 1, 1) == 1
    assert r.AddImgMark(targets[3], 0, 0, -1, 50) == 1
    assert r.RotateImg(targets[4], 10, 0) == 1
    assert r.AddMulImgMark(0, 0, -1, 50) == 1
    assert r.SaveMulImgMark(targets[5]) == 1
    assert all(t.exists() for t in targets)
    assert tavrine.LoadPicture(photo) is not None
    with pytest.raises(TypeError):
        r.LoadSoucePic(photo.read_bytes())  # bytes are a picture, not a file name
    r.Free()


def test_resize_loads_bytes_like_a_file_and_keeps_each_failures_cause(tmp_path, photo):
    expected = tavrine.Resize()
    expected.LoadSoucePic(photo)
    want = expected.OutputBinary(80, 0, 1)
    for data in (photo.read_bytes(), bytearray(photo.read_bytes()),
                 memoryview(photo.read_bytes()), *views_of(photo.read_bytes())):
        r = tavrine.Resize()
        assert r.LoadSourceBinary(data) is None
        assert r.OutputBinary(80, 0, 1) == want
        assert r.ErrorCause() == ""

    r = tavrine.Resize()
    notices = []
    tavrine.set_notice_handler(notices.append)
    try:
        cases = [
            (lambda: r.LoadSoucePic(tmp_path / "missing.jpg"), BAD_SOURCE, "no such file"),
            (lambda: r.LoadSourceBinary(b"GIF89a but nothing after"), BAD_SOURCE, "gif"),
            (lambda: r.LoadSourceBinary(b"plain text"), BAD_SOURCE, "unknown format"),
            (lambda: r.LoadSourceBinary(b""), BAD_SOURCE, "empty"),
        ]
        for load, text, cause in cases:
            load()
            assert r.OutputSpic(tmp_path / "t.jpg", 10, 0, 1) == 0
            assert r.ErrorInfo() == text  # callers compare the text: it stays as it was
            assert cause in r.ErrorCause().lower() and r.ErrorCause()
        r.LoadSoucePic(photo)
        assert r.CropImage(tmp_path / "c.jpg", 0, 0, 0, 5) == 0
        assert r.ErrorInfo().startswith("5:") and "0 x 5" in r.ErrorCause()
        assert r.OutputSpic(tmp_path / "t.jpg", 10, 0, 1) == 1
        assert "0 x 5" in r.ErrorCause()  # kept, like the text, until the next failure
    finally:
        tavrine.set_notice_handler(None)
    assert not (tmp_path / "c.jpg").exists()


def test_probe_reads_the_header(tmp_path, photo):
    info = tavrine.probe(photo)
    assert info == {"format": "jpeg", "width": 320, "height": 240, "bit_depth": 8,
                    "bits_per_pixel": 24, "alpha": False, "orientation": 1}
    assert tavrine.probe(photo.read_bytes()) == info
    with pytest.raises(tavrine.Error) as e:
        tavrine.probe(b"\x89PNG\r\n\x1a\n and then nothing")
    assert e.value.number == 481 and e.value.cause
    for limits, cause in (({"limit_pixels": 320 * 240 - 1}, "pixel limit"),
                          ({"limit_input_bytes": 100}, "input limit of 100 bytes")):
        for src in (photo, photo.read_bytes()):
            with pytest.raises(tavrine.Error) as e:
                tavrine.probe(src, **limits)
            assert cause in e.value.cause
    assert tavrine.probe(photo, limit_pixels=320 * 240, limit_input_bytes=0) == info
