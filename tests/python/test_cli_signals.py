"""The command under a file size limit and when it is interrupted: no temporary file stays."""
import os
import resource
import signal
import subprocess
import time

import numpy as np
import pytest

from picture_fixtures import write_jpeg


def leftovers(folder):
    return [n for n in os.listdir(folder) if n.startswith(".")]


@pytest.fixture(scope="module")
def noisy(tmp_path_factory):
    """A 3000 x 2000 picture of noise: its rotated copy takes some milliseconds to write."""
    path = tmp_path_factory.mktemp("noise") / "big.jpg"
    pixels = np.random.default_rng(7).integers(0, 256, (2000, 3000, 3), dtype=np.uint8)
    write_jpeg(path, 3000, 2000, pixels)
    return path


def test_a_file_size_limit_fails_the_write_with_a_message(cli, tmp_path, noisy):
    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (200 * 1024, 200 * 1024))

    out = tmp_path / "out"
    out.mkdir()
    p = subprocess.run([cli, "rotate", str(noisy), "-o", str(out / "r.jpg"), "--angle", "30"],
                       capture_output=True, text=True, timeout=120, preexec_fn=limit)
    assert p.returncode == 1, p.stderr
    assert "r.jpg" in p.stderr and "File too large" in p.stderr
    assert os.listdir(out) == []


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT])
def test_a_signal_mid_batch_leaves_no_temporary_file(cli, tmp_path, noisy, sig):
    inputs = []
    for i in range(12):
        inputs.append(tmp_path / ("p%02d.jpg" % i))
        os.link(noisy, inputs[-1])
    out = tmp_path / "out"
    p = subprocess.Popen([cli, "rotate", *map(str, inputs), "-o", str(out) + "/", "--angle", "7",
                          "-j", "4"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        # Signalled as soon as a write is under way, so there is something to remove.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and p.poll() is None:
            if out.exists() and leftovers(out):
                break
        p.send_signal(sig)
        p.wait(timeout=60)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    assert p.returncode == -sig
    assert leftovers(out) == []
    assert len(os.listdir(out)) < len(inputs)  # it did stop mid-batch
