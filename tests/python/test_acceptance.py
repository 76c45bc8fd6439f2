"""What hosts meet first: the library taken into a host's own CMake build."""
import os
import shutil
import subprocess

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


@pytest.mark.skipif(not shutil.which("cmake"), reason="cmake not installed")
def test_a_host_project_can_take_the_tree_as_a_subdirectory(tmp_path):
    (tmp_path / "host.cpp").write_text(
        '#include "tavrine/tavrine.hpp"\nint main() { tavrine::Resize r; r.Free(); }\n')
    (tmp_path / "CMakeLists.txt").write_text(
        "cmake_minimum_required(VERSION 3.25)\nproject(host CXX)\n"
        "add_subdirectory(%s tavrine EXCLUDE_FROM_ALL)\n"
        "add_executable(host host.cpp)\ntarget_link_libraries(host tavrine)\n" % ROOT)
    p = subprocess.run(["cmake", "-S", tmp_path, "-B", tmp_path / "build",
                        "-DTAVRINE_TESTS=OFF", "-DTAVRINE_BENCH=OFF"],
                       capture_output=True, text=True, timeout=300)
    assert p.returncode == 0, p.stderr
