# SPDX-License-Identifier: MIT
"""Builds tslv._tslv with the repository's CMake build (target tslv_python), for the interpreter
that runs pip, and puts it where setuptools expects the extension."""

import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent


class CMakeExtension(build_ext):
    def build_extension(self, ext):
        if not (ROOT / "tools" / "walker.cpp").exists():
            sys.exit(f"tslv: {ROOT} is not the TSLV repository; install from the python/ folder of a checkout")
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), *generator, "-DCMAKE_BUILD_TYPE=Release",
                        "-DTSLV_BUILD_TESTS=OFF", "-DTSLV_BUILD_PYTHON=ON", f"-DPython3_EXECUTABLE={sys.executable}"],
                       check=True)
        jobs = os.environ.get("TSLV_BUILD_JOBS", "4")
        subprocess.run(["cmake", "--build", str(build), "--target", "tslv_python", "-j", jobs], check=True)
        built = next((build / "python" / "tslv").glob("_tslv*" + os.path.splitext(self.get_ext_filename("x"))[1]))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(ext_modules=[Extension("tslv._tslv", sources=[])], cmdclass={"build_ext": CMakeExtension})
