"""The pip route to the Python package gridcube (pyproject.toml holds the
metadata): the extension gridcube._v5d with the v5d library compiled into
it, built offline with Debian's setuptools and pybind11 headers:

    pip install --no-build-isolation .
    pip wheel --no-build-isolation --no-deps -w dist .

The library is compiled as it is in the CMake build (C++20, no exceptions or
RTTI, hidden names), as a static library that only the extension links.
Every source under lib/src is part of it, so that a new one needs no edit
here.  Intermediate files go to build/pip."""

import glob
import os
import re
import sys

from setuptools import Extension, setup
from setuptools.command.build_clib import build_clib
from setuptools.command.build_ext import build_ext
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))


def _relative(paths):
    return sorted(os.path.relpath(p, HERE) for p in paths)


def _version():
    with open(os.path.join(HERE, "CMakeLists.txt")) as f:
        m = re.search(r"project\(\s*gridcube\s+VERSION\s+([0-9.]+)", f.read())
    if not m:
        sys.exit("setup.py: no project version in CMakeLists.txt")
    return m.group(1)


VERSION = _version()
os.makedirs(os.path.join(HERE, "build", "pip"), exist_ok=True)
INCLUDES = ["lib/include", "lib/internal"]
PYBIND11_INCLUDES = [d for d in ("/usr/include", "/usr/local/include")
                     if os.path.exists(os.path.join(d, "pybind11", "pybind11.h"))]
CXXFLAGS = ["-std=c++20", "-O2", "-g0", "-fvisibility=hidden", "-fPIC"]
JOBS = min(os.cpu_count() or 1, 6)


def _prepared(compiler):
    """The compiler without the C-only flag Python was built with, compiling
    JOBS sources at a time."""
    from concurrent.futures import ThreadPoolExecutor
    compiler.compiler_so = [a for a in compiler.compiler_so if a != "-Wstrict-prototypes"]
    one_by_one = compiler.compile

    def compile(sources, *args, **kwargs):
        with ThreadPoolExecutor(JOBS) as pool:
            parts = list(pool.map(lambda s: one_by_one([s], *args, **kwargs), sources))
        return [o for part in parts for o in part]

    compiler.compile = compile


class BuildPy(build_py):
    """The package's modules with the version put in, as CMake's
    configure_file does."""

    def build_module(self, module, module_file, package):
        result = super().build_module(module, module_file, package)
        path = result[0]
        with open(path) as f:
            text = f.read()
        if "@PROJECT_VERSION@" in text:
            with open(path, "w") as f:
                f.write(text.replace("@PROJECT_VERSION@", VERSION))
        return result


class BuildClib(build_clib):
    """The library with C++ flags (the compiler driver picks C++ by the
    .cpp suffix)."""

    def build_libraries(self, libraries):
        _prepared(self.compiler)
        super().build_libraries(libraries)


class BuildExt(build_ext):
    def build_extensions(self):
        if not PYBIND11_INCLUDES:
            sys.exit("setup.py: pybind11's headers are missing (Debian's pybind11-dev)")
        _prepared(self.compiler)
        super().build_extensions()


setup(
    version=VERSION,
    package_dir={"": "python"},
    packages=["gridcube"],
    package_data={"gridcube": ["*.pyi", "py.typed"]},
    libraries=[("v5d_internal", {
        "sources": _relative(glob.glob(os.path.join(HERE, "lib", "src", "**", "*.cpp"), recursive=True)),
        "include_dirs": INCLUDES,
        "macros": [("V5D_BUILDING", None)],
        "cflags": CXXFLAGS + ["-fno-exceptions", "-fno-rtti"],
    })],
    ext_modules=[Extension(
        "gridcube._v5d",
        sources=_relative(glob.glob(os.path.join(HERE, "python", "ext", "*.cpp"))),
        include_dirs=INCLUDES + PYBIND11_INCLUDES,
        extra_compile_args=CXXFLAGS,
        libraries=["m"],
        language="c++",
    )],
    cmdclass={"build_py": BuildPy, "build_clib": BuildClib, "build_ext": BuildExt},
    options={"build": {"build_base": "build/pip"}, "egg_info": {"egg_base": "build/pip"}},
)
