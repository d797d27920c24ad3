# SPDX-License-Identifier: MIT
"""The wheel's build: the package with the libyrv.so.1 it runs on and that
library's yrv-abi.json, both taken from a built native tree and put in
yrv/_lib, where the package looks before the system's library; its version
is the tree's. The tree is YRV_NATIVE_TREE, else build/native of this
checkout. Setuptools' own work folders go into the tree too, so that the
sources stay as they are.

The library is native code, so the wheel is for this platform
(py3-none-linux_x86_64 here): any Python 3 loads it through ctypes."""

import os
import re
import shutil
import subprocess

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py
from wheel.bdist_wheel import bdist_wheel

HERE = os.path.dirname(os.path.abspath(__file__))
TREE = os.path.abspath(os.environ.get("YRV_NATIVE_TREE") or os.path.join(HERE, "..", "..", "build", "native"))
LIBRARY = os.path.join(TREE, "lib", "libyrv.so.1")
DESCRIPTION = os.path.join(TREE, "yrv-abi.json")
VERSION_HEADER = os.path.join(TREE, "include-generated", "yrv", "version.h")


def tree_version():
    try:
        with open(VERSION_HEADER, encoding="utf-8") as file:
            text = file.read()
    except OSError as error:
        raise SystemExit(f"yrv: no built native tree at {TREE} (scripts/build.sh native, or set "
                         f"YRV_NATIVE_TREE): {error}") from error
    return re.search(r'#define YRV_VERSION_STRING "([^"]+)"', text).group(1)


class BuildWithLibrary(build_py):
    def run(self):
        super().run()
        for needed in (LIBRARY, DESCRIPTION):
            if not os.path.exists(needed):
                raise SystemExit(f"yrv: {needed} is missing: build the native tree first")
        carried = os.path.join(self.build_lib, "yrv", "_lib")
        os.makedirs(carried, exist_ok=True)
        # The file itself, not the tree's link to it; without the debugging
        # sections, which would make the wheel several times larger.
        library = os.path.join(carried, "libyrv.so.1")
        shutil.copyfile(os.path.realpath(LIBRARY), library)
        subprocess.run(["strip", "--strip-debug", library], check=True)
        os.chmod(library, 0o755)
        shutil.copyfile(DESCRIPTION, os.path.join(carried, "yrv-abi.json"))


class NativeDistribution(Distribution):
    # A distribution with native code: setuptools then builds it apart for
    # the platform, and the wheel keeps it at its root (platlib), not in a
    # purelib folder of pure Python.
    def has_ext_modules(self):
        return True


class PlatformWheel(bdist_wheel):
    def get_tag(self):
        _, _, platform = super().get_tag()
        return "py3", "none", platform


work = os.path.join(TREE, "adapters", "python", "setuptools")
os.makedirs(work, exist_ok=True)
setup(
    version=tree_version(),
    distclass=NativeDistribution,
    cmdclass={"build_py": BuildWithLibrary, "bdist_wheel": PlatformWheel},
    options={"build": {"build_base": work}, "egg_info": {"egg_base": work}},
)
