"""A thumbnail web service on 127.0.0.1 (the one in bench/web_service.py): 20 concurrent
uploads of a few generated photographs, each answered with its own correct thumbnail, and a
bad upload answered with its cause; nothing is written to disk."""
import io
import os
import sys
import threading

import numpy as np
import pytest
from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "bench"))
import web_service  # noqa: E402


def photo(width, height, seed, orientation=None):
    """A photograph-like JPEG: smooth gradients with some texture, distinct per seed."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width].astype(np.float64)
    base = rng.uniform(40, 200, 3)
    px = np.stack([base[c] + 50 * np.sin(x / (30 + 10 * c + seed) + y / (45 + seed))
                   for c in range(3)], axis=-1)
    px += rng.normal(0, 6, px.shape)
    buf = io.BytesIO()
    extra = {}
    if orientation:
        exif = Image.Exif()
        exif[0x0112] = orientation
        extra["exif"] = exif.tobytes()
    Image.fromarray(np.clip(px, 0, 255).astype(np.uint8)).save(buf, "JPEG", quality=90,
                                                                **extra)
    return buf.getvalue()


@pytest.fixture
def service(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    server = web_service.make_server("tavrine", 128)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield server.server_address[1]
    server.shutdown()
    server.server_close()
    thread.join(timeout=10)
    assert os.listdir(tmp_path) == []  # no temporary files, no outputs on disk


@pytest.mark.threads
def test_concurrent_uploads_each_get_their_own_thumbnail(service):
    photos = [photo(900, 600, 1), photo(480, 640, 2), photo(1200, 500, 3),
              photo(640, 480, 4, orientation=6), photo(100, 80, 5)]
    uploads = [photos[i % len(photos)] for i in range(20)]
    answers, _ = web_service.run_uploads(service, uploads, clients=8)
    references = {}
    for data, answer in zip(uploads, answers):
        assert web_service.check(data, answer, 128, references) == ""
    # The turned photo is 480 x 640 upright; the small one is never enlarged.
    sizes = {Image.open(io.BytesIO(a[1])).size for a in answers}
    assert {(96, 128), (100, 80)} <= sizes


def test_a_bad_upload_gets_its_cause(service):
    status, body = web_service.upload(service, b"these bytes are no picture")
    assert status == 422 and b"unknown format" in body
    status, body = web_service.upload(service, photo(64, 48, 9)[:300])
    assert status == 422 and body.strip()
