"""The C interface reached through ctypes in the shared library, against the module: the
same calls give the same bytes, the same failures come back as number and text, and what
the library allocates it frees."""
import ctypes
import os

import pytest

import tavrine
from picture_fixtures import write_jpeg

LIB = os.environ.get("TAVRINE_LIB")
pytestmark = pytest.mark.skipif(not LIB or not os.path.exists(LIB),
                                reason="shared library not built (TAVRINE_LIB)")

OK, FAILED = 0, -1
EMPTY, INTEGER, LONG, STRING, BYTES = range(5)


class Variant(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int32), ("number", ctypes.c_int32),
                ("data", ctypes.POINTER(ctypes.c_ubyte)), ("size", ctypes.c_size_t)]

    def value(self):
        if self.type in (STRING, BYTES):
            raw = ctypes.string_at(self.data, self.size)
            return raw.decode("utf-8") if self.type == STRING else raw
        return None if self.type == EMPTY else self.number


@pytest.fixture(scope="module")
def lib():
    c = ctypes.CDLL(LIB)
    P, I32, CP = ctypes.c_void_p, ctypes.c_int32, ctypes.c_char_p
    sig = {
        "tavrine_version": (CP, []),
        "tavrine_free": (None, [P]),
        "tavrine_error": (I32, [ctypes.POINTER(CP)]),
        "tavrine_variant_clear": (None, [ctypes.POINTER(Variant)]),
        "tavrine_resize_create": (P, []),
        "tavrine_resize_destroy": (None, [P]),
        "tavrine_resize_error": (I32, [P, ctypes.POINTER(CP)]),
        "tavrine_resize_set_Quality": (ctypes.c_int, [P, I32]),
        "tavrine_resize_LoadSoucePic": (ctypes.c_int, [P, CP, ctypes.POINTER(Variant)]),
        "tavrine_resize_OutputBinary": (ctypes.c_int, [P, I32, I32, I32, ctypes.POINTER(Variant)]),
        "tavrine_resize_OutputSpic": (ctypes.c_int, [P, CP, ctypes.c_float, ctypes.c_float, I32,
                                                     ctypes.POINTER(I32)]),
        "tavrine_resize_ErrorInfo": (ctypes.c_int, [P, ctypes.POINTER(P)]),
        "tavrine_resize_FileDownload": (ctypes.c_int, [P, ctypes.POINTER(Variant),
                                                       ctypes.POINTER(ctypes.c_int)]),
        "tavrine_jpeg_create": (P, []),
        "tavrine_jpeg_destroy": (None, [P]),
        "tavrine_jpeg_error": (I32, [P, ctypes.POINTER(CP)]),
        "tavrine_jpeg_SetSamplingFrequencies": (ctypes.c_int, [P] + [I32] * 6),
    }
    for name, (res, args) in sig.items():
        f = getattr(c, name)
        f.restype, f.argtypes = res, args
    return c


def error_of(lib, kind, handle):
    text = ctypes.c_char_p()
    number = getattr(lib, "tavrine_%s_error" % kind)(handle, ctypes.byref(text))
    return number, text.value.decode("utf-8")


def test_version_is_the_module_version(lib):
    assert lib.tavrine_version().decode() == tavrine.__version__


def test_same_calls_give_the_same_bytes_and_failures_as_the_module(lib, tmp_path):
    src = tmp_path / "s.jpg"
    write_jpeg(src, 120, 80)
    r = tavrine.Resize()
    r.Quality = 70
    r.LoadSoucePic(str(src))
    h = lib.tavrine_resize_create()
    try:
        v = Variant()
        assert lib.tavrine_resize_set_Quality(h, 70) == OK
        assert lib.tavrine_resize_LoadSoucePic(h, str(src).encode(), ctypes.byref(v)) == OK
        for args in [(60, 0, 1), (0, 50, 2), (90, 90, 3), (0, 0, 1)]:
            assert lib.tavrine_resize_OutputBinary(h, *args, ctypes.byref(v)) == OK
            assert v.value() == r.OutputBinary(*args), args
            lib.tavrine_variant_clear(ctypes.byref(v))
            assert v.type == EMPTY and not v.data

        # A method's own failure: TAVRINE_OK, result 0, the module's ErrorInfo text.
        result = ctypes.c_int32(7)
        target = str(tmp_path / "bad.jpg")
        assert lib.tavrine_resize_OutputSpic(h, target.encode(), -5, 0, 1,
                                             ctypes.byref(result)) == OK
        assert result.value == r.OutputSpic(target, -5, 0, 1) == 0
        text = ctypes.c_void_p()
        assert lib.tavrine_resize_ErrorInfo(h, ctypes.byref(text)) == OK
        assert ctypes.string_at(text).decode("utf-8") == r.ErrorInfo() != ""
        lib.tavrine_free(text)
        assert not os.path.exists(target)

        # A raised failure: the number and text the module's tavrine.Error carries.
        url = b"file:///etc/passwd"
        surl = Variant(STRING, 0, ctypes.cast(ctypes.c_char_p(url), ctypes.POINTER(ctypes.c_ubyte)),
                       len(url))
        assert lib.tavrine_resize_FileDownload(h, ctypes.byref(surl), None) == FAILED
        with pytest.raises(tavrine.Error) as raised:
            r.FileDownload(url.decode())
        assert error_of(lib, "resize", h) == (raised.value.number, raised.value.description)
        lib.tavrine_variant_clear(ctypes.byref(surl))
    finally:
        lib.tavrine_resize_destroy(h)
        r.Free()


def test_encoder_failures_match_the_module(lib):
    j = lib.tavrine_jpeg_create()
    try:
        assert lib.tavrine_jpeg_SetSamplingFrequencies(j, 2, 2, 1, 1, 1, 1) == OK
        assert error_of(lib, "jpeg", j) == (0, "")
        assert lib.tavrine_jpeg_SetSamplingFrequencies(j, 0, 0, 1, 1, 1, 1) == FAILED
        with pytest.raises(tavrine.Error) as raised:
            tavrine.cJpeg().SetSamplingFrequencies(0, 0, 1, 1, 1, 1)
        assert error_of(lib, "jpeg", j) == (raised.value.number, raised.value.description)
    finally:
        lib.tavrine_jpeg_destroy(j)
    # A null handle fails on the thread's record, not in a crash.
    assert lib.tavrine_jpeg_SetSamplingFrequencies(None, 2, 2, 1, 1, 1, 1) == FAILED
    text = ctypes.c_char_p()
    assert lib.tavrine_error(ctypes.byref(text)) == 5 and b"null" in text.value
