"""The command on the hostile corpus (tests/hostile_corpus.py) under an address-space limit:
with the default limits what is beyond them is refused at once, and with a web service's pixel
limit every operation on every file is refused with its cause or done within 1 GB."""
import os
import resource
import subprocess
import sys
import time

import pytest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import hostile_corpus  # noqa: E402

MB = 1 << 20
OPERATIONS = {
    "info": [],
    "thumb": ["-W", "200"],
    "rotate": ["-a", "30"],
    "text": ["-t", "Tavrine 水印", "-s", "10"],
}
WEB_SERVICE = ["--limit-pixels", "40000000"]


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    return hostile_corpus.make(str(tmp_path_factory.mktemp("hostile")))


@pytest.fixture
def command(cli):
    # A sanitizer's shadow memory takes terabytes of address space: no cap can be set.
    with open(cli, "rb") as f:
        image = f.read()
    if b"__asan_init" in image or b"__tsan_init" in image:
        pytest.skip("an instrumented build cannot run under an address-space limit")
    return cli


def run(cli, op, entry, folder, address_space, extra=()):
    out = os.path.join(folder, "%s.%s.jpg" % (entry.name, op))
    args = [cli, op, entry.path, *([] if op == "info" else ["-o", out]), *OPERATIONS[op], *extra]

    def cap():
        resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))

    started = time.monotonic()
    # The timeout guards against a hang only; speed is the benchmark's (bench/hostile.py).
    p = subprocess.run(args, capture_output=True, text=True, timeout=120, preexec_fn=cap)
    return p, time.monotonic() - started, out


def check_refused(p, entry, out):
    """Exit 1 with one line that names the file and says why; no output left."""
    assert p.returncode == 1, (entry.name, p.returncode, p.stderr)
    lines = p.stderr.strip().splitlines()
    assert len(lines) == 1 and entry.path in lines[0], p.stderr
    why = lines[0].split(entry.path + ": ", 1)[1]
    assert len(why) > 20 and "Out of memory: a canvas" not in why, why
    assert not os.path.exists(out)
    return why


@pytest.mark.parametrize("op", OPERATIONS)
def test_the_default_limits_refuse_what_is_beyond_them_at_once(command, corpus, tmp_path, op):
    for entry in corpus:
        if not entry.beyond_default:
            continue
        p, _, out = run(command, op, entry, tmp_path, 200 * MB)
        if op == "info" and entry.decode_only:
            assert p.returncode == 0, p.stderr  # info reads the header, which is sound
            continue
        why = check_refused(p, entry, out)
        assert entry.refusal in why, why


@pytest.mark.parametrize("op", OPERATIONS)
def test_a_web_service_limit_bounds_every_operation(command, corpus, tmp_path, op):
    done = 0
    for entry in corpus:
        p, took, out = run(command, op, entry, tmp_path, 1024 * MB, WEB_SERVICE)
        if p.returncode == 0:
            assert p.stderr == "", p.stderr
            assert op == "info" or os.path.getsize(out) > 0
            done += 1
        else:
            check_refused(p, entry, out)
        assert took < 60, (entry.name, op, took)
    assert done >= 3  # the small pictures behind the floods and the 36 MP one get through
