"""Builds the Python module with CMake (the project's own build, with
-DQM_PYTHON=ON) and puts the compiled _quillmask beside the package."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version() -> str:
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(quillmask VERSION ([0-9.]+)", text).group(1)


class CMakeExtension(Extension):
    def __init__(self, name: str) -> None:
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        # QM_PY_BUILD_DIR keeps the CMake build in a folder of one's choice
        # (the tests' script keeps it between runs).
        own = os.environ.get("QM_PY_BUILD_DIR")
        build = Path(own).resolve() if own else Path(self.build_temp).resolve() / "cmake"
        build.mkdir(parents=True, exist_ok=True)
        config = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release", "-DQM_PYTHON=ON", "-DQM_TESTS=OFF",
            f"-DPython3_EXECUTABLE={sys.executable}",
        ]
        config += [a for a in os.environ.get("QM_CMAKE_ARGS", "").split() if a]
        subprocess.run(config, check=True, stdout=subprocess.DEVNULL)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "2")
        subprocess.run(["cmake", "--build", str(build), "--target", "_quillmask", "-j", jobs], check=True)
        built = next(build.glob("src/python/_quillmask*.so"))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=project_version(),
    packages=["quillmask"],
    package_dir={"": "src/python"},
    package_data={"quillmask": ["py.typed", "*.pyi"]},
    ext_modules=[CMakeExtension("quillmask._quillmask")],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
