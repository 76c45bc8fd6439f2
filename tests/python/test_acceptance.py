"""What hosts meet first: the library taken into a host's own CMake build."""
import os
import re
import shutil
import subprocess

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def readme_snippet():
    """The indented C++ lines that follow the README's "From C++" paragraph."""
    text = open(os.path.join(ROOT, "README.md"), encoding="utf-8").read()
    block = re.search(r"From C\+\+[^\n]*\n\n((?:    [^\n]*\n)+)", text)
    assert block, "README has no C++ example"
    return block.group(1)


@pytest.mark.skipif(not shutil.which("cmake") or not shutil.which("ninja"),
                    reason="cmake or ninja not installed")
def test_a_host_project_compiles_the_readme_example_with_its_default_standard(tmp_path):
    # The host sets no standard of its own, and has no pybind11, Python headers or GoogleTest.
    (tmp_path / "host.cpp").write_text(
        "#include <cstdio>\n#include \"tavrine/tavrine.hpp\"\nint main() {\n"
        + readme_snippet() + "}\n")
    (tmp_path / "CMakeLists.txt").write_text(
        "cmake_minimum_required(VERSION 3.25)\nproject(host CXX)\n"
        "add_subdirectory(%s tavrine EXCLUDE_FROM_ALL)\n"
        "add_executable(host host.cpp)\ntarget_link_libraries(host tavrine)\n" % ROOT)
    build = tmp_path / "build"
    p = subprocess.run(["cmake", "-S", tmp_path, "-B", build, "-G", "Ninja",
                        "-DCMAKE_DISABLE_FIND_PACKAGE_pybind11=ON",
                        "-DCMAKE_DISABLE_FIND_PACKAGE_Python=ON",
                        "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"],
                       capture_output=True, text=True, timeout=300)
    assert p.returncode == 0, p.stderr
    cache = (build / "CMakeCache.txt").read_text()
    for option in ("TESTS", "PYTHON", "CLI", "BENCH"):
        assert "TAVRINE_BUILD_%s:BOOL=OFF" % option in cache
    # Only the host's own source is compiled: the point is what its compiler makes of the
    # public headers.
    p = subprocess.run(["ninja", "-C", build, "CMakeFiles/host.dir/host.cpp.o"],
                       capture_output=True, text=True, timeout=300)
    assert p.returncode == 0, p.stdout + p.stderr
