"""Builds the extension module p3._core with the project's CMake build, for the interpreter running pip.

Only the module and the libraries it links are built (no tests, examples or mesh loader). Extra CMake options
can be given in the environment variable P3_CMAKE_ARGS, e.g. P3_CMAKE_ARGS="-DP3_VULKAN=OFF".
"""

import os
import pathlib
import shlex
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        stage = pathlib.Path(self.build_temp).resolve() / "stage"
        configure = ["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                     f"-DPython3_EXECUTABLE={sys.executable}", f"-DP3_PYTHON_INSTALL_DIR={stage}",
                     "-DP3_TESTS=OFF", "-DP3_SELFCHECK=OFF", "-DP3_EXAMPLES=OFF", "-DP3_MESH=OFF"]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        configure += shlex.split(os.environ.get("P3_CMAKE_ARGS", ""))
        subprocess.check_call(configure)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "2")
        subprocess.check_call(["cmake", "--build", str(build), "--target", "p3_python", "--parallel", jobs])
        subprocess.check_call(["cmake", "--install", str(build), "--component", "python"])
        built = next((stage / "p3").glob("_core*.so"), None)
        if built is None:
            raise RuntimeError("the CMake build made no p3/_core module (is pybind11-dev installed?)")
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(ext_modules=[Extension("p3._core", sources=[])], cmdclass={"build_ext": CMakeBuild})
