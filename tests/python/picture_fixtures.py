"""Small JPEG fixtures made with Pillow at test time, and decoding of what we write."""
import io

import numpy as np
from PIL import Image


def wavy(width, height, scale=1.0):
    """An RGB array that changes fast in both directions, so a shift of a pixel shows
    (scale > 1 makes the waves that much longer)."""
    x = np.arange(width)[None, :] / scale
    y = np.arange(height)[:, None] / scale
    r = 128 + 100 * np.sin(x / 3.0) + 0 * y
    g = 128 + 100 * np.sin(y / 4.0) + 0 * x
    b = 128 + 60 * np.cos((x + y) / 5.0)
    return np.clip(np.stack([r, g, b], axis=-1), 0, 255).astype(np.uint8)


def write_jpeg(path, width, height, pixels=None):
    """Writes a width x height JPEG (quality 95, no chroma subsampling); returns its pixels."""
    if pixels is None:
        pixels = wavy(width, height)
    Image.fromarray(pixels).save(str(path), "JPEG", quality=95, subsampling=0)
    return decode(path)


def decode(source):
    """RGB pixels of a JPEG file or byte string, decoded by libjpeg-turbo through Pillow."""
    if isinstance(source, (bytes, bytearray)):
        source = io.BytesIO(bytes(source))
    with Image.open(source) as im:
        assert im.format == "JPEG"
        return np.asarray(im.convert("RGB"), dtype=np.int16)


def views_of(data):
    """Views that show the bytes data without being laid out as them: a reversed view of the
    reversed bytes, and every other byte of the bytes doubled."""
    doubled = np.repeat(np.frombuffer(data, np.uint8), 2).tobytes()
    return [memoryview(data[::-1])[::-1], memoryview(doubled)[::2]]


def rms(a, b):
    return float(np.sqrt(np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)))


def wide_gamut_profile():
    """An ICC v2 display profile with primaries wider than sRGB's (Adobe RGB (1998)-like,
    gamma 2.2), built byte by byte: matrix and tone curves are all a colour engine needs."""
    import struct

    def s15(v):
        return struct.pack(">i", int(round(v * 65536)))

    def xyz(x, y, z):
        return b"XYZ " + bytes(4) + s15(x) + s15(y) + s15(z)

    curve = b"curv" + bytes(4) + struct.pack(">IH", 1, int(2.2 * 256)) + bytes(2)
    text = b"wide test"
    desc = (b"desc" + bytes(4) + struct.pack(">I", len(text) + 1) + text + b"\0"
            + bytes(4) + bytes(4) + bytes(2) + bytes(1) + bytes(67))
    tags = [(b"desc", desc), (b"wtpt", xyz(0.9642, 1.0, 0.8249)),
            (b"rXYZ", xyz(0.6097, 0.3111, 0.0195)), (b"gXYZ", xyz(0.2053, 0.6257, 0.0609)),
            (b"bXYZ", xyz(0.1492, 0.0632, 0.7446)),
            (b"rTRC", curve), (b"gTRC", curve), (b"bTRC", curve)]
    offset = 128 + 4 + 12 * len(tags)
    table, data = struct.pack(">I", len(tags)), b""
    for sig, body in tags:
        body += bytes(-len(body) % 4)
        table += sig + struct.pack(">II", offset + len(data), len(body))
        data += body
    size = offset + len(data)
    header = (struct.pack(">I", size) + bytes(4) + struct.pack(">I", 0x02100000) + b"mntrRGB XYZ "
              + bytes(12) + b"acsp" + bytes(4) + bytes(4) + bytes(8) + bytes(8) + bytes(4)
              + s15(0.9642) + s15(1.0) + s15(0.8249) + bytes(4) + bytes(16) + bytes(28))
    assert len(header) == 128
    return header + table + data
