import os
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


@pytest.fixture
def cli():
    """Path of the built tavrine command."""
    path = os.environ.get("TAVRINE_CLI") or os.path.join(ROOT, "build", "tavrine")
    if not os.path.exists(path):
        pytest.skip("tavrine command not built")
    return path
