"""The Python package tavrine: the pure-Python files of python/tavrine, the extension
tavrine._tavrine built by the project's CMake build, and the font rules of fonts/."""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.build_py import build_py

ROOT = Path(__file__).resolve().parent


def project_version():
    """The version is stated once, in CMakeLists.txt's project()."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(\s*tavrine\s+VERSION\s+([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    """Builds the module target with CMake. TAVRINE_CMAKE_BUILD_DIR names an already
    configured build tree to build it in (for instance the README's build/) instead of a
    fresh one under setuptools' own build directory."""

    def build_extension(self, ext):
        tree = os.environ.get("TAVRINE_CMAKE_BUILD_DIR")
        if tree:
            tree = Path(tree).resolve()
        else:
            tree = Path(self.build_temp).resolve() / "cmake"
            generator = ["-G", "Ninja"] if shutil.which("ninja") else []
            subprocess.run(
                ["cmake", "-S", str(ROOT), "-B", str(tree)] + generator + [
                 "-DCMAKE_BUILD_TYPE=Release", "-DPYTHON_EXECUTABLE=" + sys.executable,
                 "-DTAVRINE_BUILD_PYTHON=ON", "-DTAVRINE_BUILD_TESTS=OFF",
                 "-DTAVRINE_BUILD_CLI=OFF", "-DTAVRINE_BUILD_BENCH=OFF",
                 "-DTAVRINE_INSTALL=OFF"],
                check=True, stdout=subprocess.DEVNULL)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(os.cpu_count() or 1, 6))
        subprocess.run(["cmake", "--build", str(tree), "--target", "tavrine_py", "-j", jobs],
                       check=True, stdout=subprocess.DEVNULL)
        built = sorted((tree / "python" / "tavrine").glob("_tavrine*.so"))
        if not built:
            raise RuntimeError("the CMake build made no tavrine._tavrine module in %s" % tree)
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[-1], target)


class BuildPy(build_py):
    """Adds the font rules to the package: tavrine/fonts/, where the module looks for them."""

    def run(self):
        super().run()
        fonts = Path(self.build_lib) / "tavrine" / "fonts"
        fonts.mkdir(parents=True, exist_ok=True)
        for f in (ROOT / "fonts").iterdir():
            if f.is_file():
                shutil.copyfile(f, fonts / f.name)


setup(
    name="tavrine",
    version=project_version(),
    description="Thumbnails, crops, rotations and watermarks written as JPEG",
    python_requires=">=3.9",
    package_dir={"": "python"},
    packages=["tavrine"],
    package_data={"tavrine": ["*.pyi", "py.typed"]},
    ext_modules=[Extension("tavrine._tavrine", sources=[])],
    cmdclass={"build_ext": CMakeBuild, "build_py": BuildPy},
    zip_safe=False,
)
