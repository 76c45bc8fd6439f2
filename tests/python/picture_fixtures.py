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


def rms(a, b):
    return float(np.sqrt(np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)))
