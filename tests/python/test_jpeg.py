"""tavrine.cJpeg as hosts see it: properties, errors, and streams that libjpeg-turbo (through
Pillow) decodes to pixels close to the source."""
import io
import os
import threading

import numpy as np
import pytest
from PIL import Image

import tavrine

FACTORS = {
    "2x2,1,1": (2, 2, 1, 1, 1, 1),
    "2x2 all": (2, 2, 2, 2, 2, 2),
    "4x4 all": (4, 4, 4, 4, 4, 4),
    "grey": (1, 1, 0, 0, 0, 0),
    "1x1 all": (1, 1, 1, 1, 1, 1),
    "3x3,1,1": (3, 3, 1, 1, 1, 1),
}
SIZES = [(1, 1), (17, 9), (1001, 7), (7, 33), (64, 48), (333, 251)]
# Lowest PSNR (dB) accepted by quality, for full-resolution chroma (and grey) and for
# subsampled chroma, whose loss the decoder's upsampling adds to. The figures seen are
# some dB above these: see the table the failure message prints.
FLOOR = {
    "full": {1: 18, 50: 38, 75: 40, 100: 48},
    "subsampled": {1: 18, 50: 28, 75: 30, 100: 31},
}


def picture(w, h):
    """Smooth colour waves with a ramp, top-down RGB."""
    y, x = np.mgrid[0:h, 0:w].astype(float)
    r = 128 + 100 * np.sin(x / 23.0) * np.cos(y / 17.0)
    g = 128 + 90 * np.cos((x + y) / 31.0)
    b = 40 + 0.15 * x + 60 * np.sin(y / 9.0)
    return np.clip(np.stack([r, g, b], -1), 0, 255).astype(np.uint8)


class Surface:
    def __init__(self, rgb):
        self.h, self.w = rgb.shape[:2]
        self.handle = tavrine._surface_from_rgb(self.w, self.h, rgb.tobytes())

    def __enter__(self):
        return self.handle

    def __exit__(self, *exc):
        assert tavrine._delete_surface(self.handle)


def encode(rgb, factors=(2, 2, 1, 1, 1, 1), quality=75, comment=None):
    j = tavrine.cJpeg()
    j.Quality = quality
    j.SetSamplingFrequencies(*factors)
    if comment is not None:
        j.Comment = comment
    with Surface(rgb) as s:
        assert j.SampleHDC(s, rgb.shape[1], rgb.shape[0]) == 0
    return j


def decode(stream):
    img = Image.open(io.BytesIO(stream))
    img.load()
    return img


def psnr(a, b):
    mse = np.mean((a.astype(float) - b.astype(float)) ** 2)
    return float("inf") if mse == 0 else 10 * np.log10(255.0**2 / mse)


def test_defaults_and_properties():
    j = tavrine.cJpeg()
    assert j.Quality == 75
    assert j.Comment == ""
    j.Quality = 40
    for ignored in (0, -5, 101):
        j.Quality = ignored
        assert j.Quality == 40
    j.Comment = "caf\u00e9"
    assert j.Comment == "caf\u00e9"


@pytest.mark.parametrize(
    "call, number, description",
    [
        (lambda j: j.SetSamplingFrequencies(5, 1, 0, 0, 0, 0), 1, "Invalid Sampling Value"),
        (lambda j: j.SetSamplingFrequencies(1, 1, 1, 0, 0, 0), 1, "Invalid Sampling Value"),
        (lambda j: setattr(j, "Comment", "x" * 65534), 1, "Illegal Comment Length"),
        (lambda j: j.SaveBinary(), 9, "Subscript out of range"),  # nothing sampled
    ],
)
def test_errors(call, number, description):
    j = tavrine.cJpeg()
    with pytest.raises(tavrine.Error) as e:
        call(j)
    assert (e.value.number, e.value.description) == (number, description)


def test_comment_limit_counts_characters():
    j = tavrine.cJpeg()
    j.Comment = "\u00e9" * 65533  # two bytes each in UTF-8, one character each
    assert len(j.Comment) == 65533


@pytest.mark.parametrize("name", FACTORS)
@pytest.mark.parametrize("size", SIZES, ids=lambda s: "%dx%d" % s)
def test_streams_decode_close_to_the_source(name, size):
    factors = FACTORS[name]
    w, h = size
    rgb = picture(w, h)
    grey = factors[2] == 0
    reference = rgb.astype(float) @ np.array([0.299, 0.587, 0.114]) if grey else rgb
    kind = "full" if grey or factors[0] * factors[1] == factors[2] * factors[3] else "subsampled"
    seen = {}
    for quality in (1, 50, 75, 100):
        stream = encode(rgb, factors, quality).SaveBinary()
        assert stream[-4:] == b"\xff\xd9\x00\x00"
        img = decode(stream[:-2])
        assert img.size == (w, h)
        assert img.mode == ("L" if grey else "RGB")
        seen[quality] = round(psnr(np.asarray(img), reference), 1)
    assert all(seen[q] >= FLOOR[kind][q] for q in seen), seen
    assert seen[100] >= seen[1]


def test_lossless_tables_keep_errors_small():
    rgb = picture(333, 251)
    for factors, limit in (((1, 1, 1, 1, 1, 1), 4), ((1, 1, 0, 0, 0, 0), 2)):
        img = np.asarray(decode(encode(rgb, factors, 100).SaveBinary()[:-2])).astype(float)
        ref = rgb.astype(float)
        if factors[2] == 0:
            ref = ref @ np.array([0.299, 0.587, 0.114])
        assert np.abs(img - ref).max() <= limit


def test_source_offsets():
    big = picture(120, 90)
    sub = np.ascontiguousarray(big[20:20 + 41, 10:10 + 53])
    j = tavrine.cJpeg()
    with Surface(big) as s:
        assert j.SampleHDC(s, 53, 41, lSrcLeft=10, lSrcTop=20) == 0
    assert j.SaveBinary() == encode(sub).SaveBinary()


def test_sample_failures():
    j = tavrine.cJpeg()
    assert j.SampleHDC(0, 10, 10) == 1
    assert j.SampleHDC(123456, 10, 10) == 1
    with Surface(picture(4, 4)) as s:
        assert j.SampleHDC(s, 0, 0) == 1


def test_save_file(tmp_path):
    j = encode(picture(40, 30), comment="abc")
    assert j.SaveFile("") == 1
    existing = tmp_path / "old.jpg"
    existing.write_bytes(b"keep")
    assert j.SaveFile(str(existing)) == 2
    assert existing.read_bytes() == b"keep"
    assert j.SaveFile(str(tmp_path / "missing" / "x.jpg")) == 3
    target = tmp_path / "new.jpg"
    assert j.SaveFile(str(target)) == 0
    data = target.read_bytes()
    assert data.endswith(b"\xff\xd9")
    assert b"\xff\xfe\x00\x05abc\xff\xfe\x00\x14JPEG Encoder Class" in data
    assert decode(data).size == (40, 30)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["new.jpg", "old.jpg"]


def test_comment_outside_latin1(tmp_path):
    j = encode(picture(8, 8), comment="\u20ac")
    with pytest.raises(tavrine.Error) as e:
        j.SaveBinary()
    assert e.value.number == 6
    assert j.SaveFile(str(tmp_path / "euro.jpg")) == 3
    assert not os.listdir(tmp_path)


def test_binary_comment_and_repeat():
    j = encode(picture(24, 16))
    a, b = j.SaveBinary(), j.SaveBinary()
    assert a == b
    start = a.index(b"\xff\xfe") + 4
    text = a[start:a.index(b"\xff\xdb")].decode("latin-1")
    lines = text.split("\r\n")
    assert lines[0] == "JPEG Encoder Class" and len(lines) == 3


@pytest.mark.threads
def test_objects_in_parallel_threads():
    """Separate objects share nothing: encoding in threads gives the sequential bytes."""
    pictures = [picture(200 + 17 * i, 150 + 5 * i) for i in range(6)]
    expected = [encode(p).SaveBinary() for p in pictures]
    results = [None] * len(pictures)

    def work(i):
        results[i] = encode(pictures[i]).SaveBinary()

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(pictures))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == expected


@pytest.mark.threads
def test_one_object_from_two_threads():
    """Calls on one object from two threads take turns instead of mixing their state."""
    rgb = picture(300, 200)
    j = encode(rgb)
    expected = j.SaveBinary()
    out = []
    with Surface(rgb) as s:
        def work():
            for _ in range(5):
                assert j.SampleHDC(s, 300, 200) == 0
                out.append(j.SaveBinary())

        threads = [threading.Thread(target=work) for _ in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert out == [expected] * 10


def test_vector_kernels_match_the_scalar_reference():
    """The same streams come out when TAVRINE_SCALAR keeps the reference kernels."""
    import subprocess
    import sys

    script = (
        "import sys, test_jpeg as t\n"
        "for f in t.FACTORS.values():\n"
        "    sys.stdout.buffer.write(t.encode(t.picture(333, 251), f, 90).SaveBinary())\n"
    )
    env = dict(os.environ, TAVRINE_SCALAR="1")
    env["PYTHONPATH"] = os.pathsep.join([os.path.dirname(__file__)] + sys.path)
    scalar = subprocess.run([sys.executable, "-c", script], env=env, check=True,
                            capture_output=True).stdout
    ours = b"".join(encode(picture(333, 251), f, 90).SaveBinary() for f in FACTORS.values())
    assert scalar == ours
