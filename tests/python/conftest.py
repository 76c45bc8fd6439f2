import os
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


# A sanitizer build preloads its runtime into this interpreter, and the processes the tests
# start inherit it: the command and interpreters that load the module need it. Their leaks
# are not checked: tools such as the compiler leave theirs to the exit by design.
LEAK_CHECK = "libasan" in os.environ.get("LD_PRELOAD", "")
if LEAK_CHECK:
    os.environ["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"


def pytest_sessionfinish(session, exitstatus):
    """On a sanitizer build, the leak check of this process runs once every test is done,
    while the interpreter still holds what it owns: at its exit CPython lets go of memory
    without freeing it, which would hide ours among its own (scripts/check-asan turns the exit
    check off)."""
    if LEAK_CHECK:
        import ctypes
        import gc

        gc.collect()
        if ctypes.CDLL(None).__lsan_do_recoverable_leak_check():
            session.exitstatus = 1


def pytest_configure(config):
    # scripts/check-tsan runs these on the thread-sanitizer build: mark every test that calls
    # the library from several threads at once (the module's or the command's -j workers).
    config.addinivalue_line("markers", "threads: calls the library on several threads at once")
    # The sanitizer stages leave these out: the library code they reach is the one-call
    # functions' (tested on their own there), and under a sanitizer Dask's heartbeats and
    # timeouts, not the library, decide whether they pass.
    config.addinivalue_line("markers", "cluster: starts a Dask cluster")


@pytest.fixture
def cli():
    """Path of the built tavrine command."""
    path = os.environ.get("TAVRINE_CLI") or os.path.join(ROOT, "build", "tavrine")
    if not os.path.exists(path):
        pytest.skip("tavrine command not built")
    return path
