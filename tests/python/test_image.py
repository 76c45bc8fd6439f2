import ctypes
import io
import struct
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import tavrine


def memory(img):
    """The image's pixel memory as rows (bottom row first), through DIBitsPtr. A view: valid
    only while img lives."""
    size = img.BytesPerScanLine * img.Height
    buf = (ctypes.c_uint8 * size).from_address(img.DIBitsPtr)
    return np.ctypeslib.as_array(buf).reshape(img.Height, img.BytesPerScanLine)


def rgb_view(img):
    """A 24-bit image as a height x width x 3 (R, G, B) view, top row first."""
    w = img.Width
    return memory(img)[::-1, : 3 * w].reshape(img.Height, w, 3)[..., ::-1]


def rgb(img):
    """A copy of the pixels, so that it outlives the image (transform results are temporaries)."""
    return rgb_view(img).copy()


def image_of(pixels):
    img = tavrine.cImage()
    h, w, _ = pixels.shape
    assert img.Create(w, h, 24)
    rgb_view(img)[...] = pixels
    return img


def coded(w, h):
    """Distinct colours for every pixel of images up to 256 x 256."""
    y, x = np.mgrid[0:h, 0:w]
    return np.stack([x, y, np.full_like(x, 0x5A)], axis=-1).astype(np.uint8)


def bmp16(pixels555):
    """A 16-bit (5-5-5) BMP file of the given rows (top row first)."""
    h, w = pixels555.shape
    stride = (w * 2 + 3) & ~3
    rows = b"".join(
        row.astype("<u2").tobytes().ljust(stride, b"\0") for row in pixels555[::-1])
    header = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 16, 0, len(rows), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + 40 + len(rows), 0, 0, 54) + header + rows


def test_properties_are_read_only():
    img = tavrine.cImage()
    assert (img.Width, img.Height, img.BitCount, img.hDC, img.DIBitsPtr) == (0, 0, 0, 0, 0)
    for name in ("Width", "Height", "BitCount", "hDC", "DIBitsPtr", "BytesPerScanLine"):
        with pytest.raises(AttributeError):
            setattr(img, name, 1)


@pytest.mark.parametrize("width,bits,row", [
    (1, 1, 4), (1, 24, 4), (5, 24, 16), (33, 1, 8), (33, 4, 20), (33, 8, 36), (33, 24, 100)])
def test_bytes_per_scan_line(width, bits, row):
    img = tavrine.cImage()
    assert img.Create(width, 3, bits)
    assert img.BytesPerScanLine == row


@pytest.mark.parametrize("bits", [16, 32])
def test_failed_create_empties_but_keeps_the_header(bits):
    img = tavrine.cImage()
    assert img.Create(100, 50, 24)
    assert not img.Create(10, 10, bits)
    assert (img.hDC, img.DIBitsPtr) == (0, 0)
    assert (img.Width, img.Height, img.BitCount) == (100, 50, 24)


def test_overflowing_size_raises_error_6():
    img = tavrine.cImage()
    with pytest.raises(tavrine.Error) as e:
        img.Create(800_000_000, 1, 24)
    assert e.value.number == 6
    assert img.hDC == 0


def test_copy_hdc_takes_depth_and_rectangle_from_the_source():
    src = image_of(coded(40, 30))
    img = tavrine.cImage()
    assert img.CopyHDC(src.hDC, 10, 5, lSrcLeft=7, lSrcTop=3)
    assert (img.Width, img.Height, img.BitCount) == (10, 5, 24)
    assert np.array_equal(rgb(img), coded(40, 30)[3:8, 7:17])

    palette = tavrine.cImage()
    assert palette.Create(8, 8, 4)
    memory(palette)[...] = 0x5A
    copy = tavrine.cImage()
    assert copy.CopyHDC(palette.hDC, 8, 8)
    assert copy.BitCount == 4
    assert np.array_equal(memory(copy), memory(palette))
    assert not copy.CopyHDC(0xDEADBEEF, 8, 8)


def test_paint_hdc_defaults_to_a_plain_copy_at_the_origin():
    src = image_of(coded(6, 4))
    dst = image_of(np.full((10, 10, 3), 200, np.uint8))
    assert src.PaintHDC(dst.hDC) is None
    out = rgb(dst)
    assert np.array_equal(out[:4, :6], coded(6, 4))
    assert (out[4:] == 200).all() and (out[:, 6:] == 200).all()


def test_paint_hdc_applies_the_raster_operation():
    src = image_of(coded(6, 4))
    dst = image_of(np.full((10, 10, 3), 0xA5, np.uint8))
    src.PaintHDC(dst.hDC, 2, 3, eRop=0x660046)  # SRCINVERT
    out = rgb(dst)
    assert np.array_equal(out[3:7, 2:8], coded(6, 4) ^ 0xA5)
    assert (out[:3] == 0xA5).all() and (out[:, :2] == 0xA5).all()


def pictures():
    if not hasattr(tavrine, "PictureFromBytes"):
        pytest.skip("pictures are not bound yet")
    top = np.array([[0x7C00, 0x03E0, 0x001F, 0x7FFF]], np.uint16)
    data = bmp16(np.vstack([top, np.zeros_like(top)]))
    picture = tavrine.PictureFromBytes(data)
    if picture is None:
        pytest.skip("the picture decoder does not read BMP yet")
    return data, picture


@pytest.mark.parametrize("source", ["bytes", "file"])
def test_copy_std_picture_of_16_bits_chooses_24(source, tmp_path):
    data, picture = pictures()
    if source == "file":
        path = tmp_path / "p16.bmp"
        path.write_bytes(data)
        picture = tavrine.LoadPicture(str(path))
    img = tavrine.cImage()
    assert img.CopyStdPicture(picture) == (True, 24)
    assert (img.Width, img.Height, img.BitCount) == (4, 2, 24)
    want = np.array([[[255, 0, 0], [0, 255, 0], [0, 0, 255], [255, 255, 255]],
                     [[0, 0, 0]] * 4], np.int16)
    assert np.abs(rgb(img).astype(np.int16) - want).max() <= 8


def test_copy_std_picture_refuses_no_picture():
    img = tavrine.cImage()
    assert img.CopyStdPicture(None) == (False, 0)
    assert img.CopyStdPicture(None, 8) == (False, 8)
    if hasattr(tavrine, "PictureFromBytes"):
        assert img.CopyStdPicture(tavrine.PictureFromBytes(b"not a picture")) == (False, 0)


def test_rotate_quarter_turns_and_unsupported_angles():
    src = image_of(coded(200, 100))
    turned = src.Rotate(90)
    assert (turned.Width, turned.Height) == (100, 200)
    # Counter-clockwise: the top-left pixel ends at the bottom-left.
    assert np.array_equal(rgb(turned), np.rot90(coded(200, 100)))
    assert np.array_equal(rgb(turned)[-1, 0], coded(200, 100)[0, 0])
    assert np.array_equal(rgb(src.Rotate(450)), rgb(turned))
    clockwise = rgb(src.Rotate(270))
    assert np.array_equal(clockwise, np.rot90(coded(200, 100), -1))
    for degrees in (-90, -450):
        assert np.array_equal(rgb(src.Rotate(degrees)), clockwise)
    assert np.array_equal(rgb(src.Rotate(180)), np.rot90(coded(200, 100), 2))
    for degrees in (0, 360, 45):
        assert src.Rotate(degrees) is None
    assert np.array_equal(rgb(src), coded(200, 100))


def test_mirror_resample_and_greyscale():
    pixels = coded(30, 20)
    src = image_of(pixels)
    assert np.array_equal(rgb(src.Mirror(True)), pixels[::-1])
    assert np.array_equal(rgb(src.Mirror(False)), pixels[:, ::-1])
    assert np.array_equal(rgb(src.Resample(30, 20)), pixels)
    big = src.Resample(60, 40)
    assert (big.Width, big.Height, big.BitCount) == (60, 40, 24)

    greys = np.repeat(np.arange(0, 256, 17, dtype=np.uint8), 3).reshape(1, 16, 3)
    grey = image_of(greys).Greyscale()
    assert grey.BitCount == 8
    assert np.array_equal(memory(grey)[0, :16], np.arange(0, 256, 17))


@pytest.mark.threads
def test_one_image_shared_by_threads_serves_one_call_at_a_time():
    # Two threads keep re-creating one image while others derive from it and paint it. A
    # transform reads the size and depth at different moments, so a Create slipping in
    # between gives a mixed shape, and two calls freeing one section at once crash the process.
    shapes = [(16, 96, 24), (96, 16, 4), (40, 40, 1)]
    img = tavrine.cImage()
    assert img.Create(*shapes[0])
    deadline = time.monotonic() + 15

    def create(_):
        for i in range(8000):
            if time.monotonic() > deadline:
                break
            assert img.Create(*shapes[i % len(shapes)])

    def derive(kind):
        target = tavrine.cImage()
        assert target.Create(128, 128, 24)
        mixed = []
        for i in range(8000):
            if time.monotonic() > deadline:
                break
            if kind == 0:
                out, want = img.Mirror(i % 2 == 0), shapes
            elif kind == 1:
                out, want = img.Rotate(180), shapes
            else:
                img.PaintHDC(target.hDC, 3, 5)
                out, want = img.Resample(8, 8), [(8, 8, bits) for _, _, bits in shapes]
            if (out.Width, out.Height, out.BitCount) not in want:
                mixed.append((out.Width, out.Height, out.BitCount))
        return mixed

    with ThreadPoolExecutor(8) as pool:
        creators = [pool.submit(create, n) for n in range(2)]
        derivers = [pool.submit(derive, n % 3) for n in range(6)]
        for f in creators:
            f.result()
        assert [f.result() for f in derivers] == [[]] * 6


def test_filled_image_encodes_as_jpeg():
    if not hasattr(tavrine, "cJpeg"):
        pytest.skip("cJpeg is not bound yet")
    from PIL import Image

    h, w = 48, 64
    y, x = np.mgrid[0:h, 0:w]
    pixels = np.stack([x * 4, y * 5, np.full_like(x, 128)], axis=-1).astype(np.uint8)
    img = tavrine.cImage()
    assert img.Create(w, h, 24)
    rgb_view(img)[...] = pixels
    jpeg = tavrine.cJpeg()
    assert jpeg.SampleHDC(img.hDC, w, h) == 0
    data = jpeg.SaveBinary()
    decoded = np.asarray(Image.open(io.BytesIO(bytes(data))).convert("RGB"), np.float64)
    assert decoded.shape == (h, w, 3)
    error = decoded - pixels
    assert np.sqrt((error ** 2).mean()) < 4
    assert np.abs(error).max() <= 16
