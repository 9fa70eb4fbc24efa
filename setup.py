"""The quelp Python package, for `pip install --no-build-isolation .` with
Debian's setuptools and pybind11 (python3-setuptools, python3-pybind11).
The project's CMake builds the same package (-DQUELP_PYTHON=ON)."""
import os

import pybind11
from setuptools import Extension, setup

HERE = os.path.dirname(os.path.abspath(__file__))


def version():
    for line in open(os.path.join(HERE, "winlib", "include", "quelp_1.h")):
        if line.startswith("#define QUELP_1_VERSION "):
            return line.split('"')[1]
    raise RuntimeError("no version in quelp_1.h")


# Every engine source, as engine/sources.txt lists them once.
with open(os.path.join(HERE, "engine", "sources.txt")) as listed:
    engine = ["engine/" + line.split()[0] for line in listed if line[:1].isalpha()]
setup(
    name="quelp",
    version=version(),
    description="The quelp stream format (LZSS and adaptive Huffman), shaped as zlib, bz2 and lzma",
    license="MIT",
    packages=["quelp"],
    package_dir={"quelp": "python/quelp"},
    package_data={"quelp": ["__init__.pyi", "py.typed"]},
    ext_modules=[
        Extension(
            "quelp._quelp",
            sources=["python/quelp_module.cpp"] + engine,
            include_dirs=[pybind11.get_include(), "engine", "winlib/include"],
            language="c++",
            extra_compile_args=["-std=c++20", "-O3", "-fvisibility=hidden"],
            extra_link_args=["-pthread"],
        )
    ],
    python_requires=">=3.9",
)
