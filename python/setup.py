# SPDX-License-Identifier: MIT
"""Builds the ctfilter extension against a ctfilter build tree or an
installed ctfilter.

Build tree: CTFILTER_BUILD_DIR, a built CMake build folder (its public
headers, staged under include/, and its libraries); when unset, build/native
of CTFILTER_SOURCE_DIR or of the source tree this folder lies in.
Installed: pkg-config ctfilter (PKG_CONFIG_PATH to find a prefix of your own);
CTFILTER_USE_PKG_CONFIG=1 prefers it inside a source tree.

The extension finds the kernel and colour libraries through its RPATH, and
the module beside the kernel unless CTFILTER_MODULE names another.
CTFILTER_TEST_BUILD=1 (set by the package's own tests) compiles in the test
hold; a build against a build tree also gets the kernel's test control.
"""

import glob
import os
import shlex
import subprocess

from pybind11.setup_helpers import Pybind11Extension, build_ext
from setuptools import setup

HERE = os.path.dirname(os.path.abspath(__file__))
MODULE_FILE = "libctfilter.so"


class Unbuildable(RuntimeError):
    pass


def _tree():
    """Headers and libraries of a build tree, or None when there is none."""
    build = os.environ.get("CTFILTER_BUILD_DIR")
    if not build and not os.environ.get("CTFILTER_USE_PKG_CONFIG"):
        source = os.environ.get("CTFILTER_SOURCE_DIR")
        if not source and os.path.isfile(os.path.join(HERE, "..", "host", "records.h")):
            source = os.path.join(HERE, "..")
        if source and os.path.isdir(os.path.join(source, "build", "native")):
            build = os.path.join(source, "build", "native")
    if not build:
        return None
    build = os.path.abspath(build)
    binaries = os.path.join(build, "bin")
    client = os.path.join(build, "lib", "libctclient.a")
    # Each library's public headers, as the build stages them for its hosts.
    includes = [os.path.join(build, "include", target)
                for target in ("cthost", "ctkernel", "ctcolour", "ctclient")]
    for needed in (os.path.join(binaries, "libctkernel.so"),
                   os.path.join(binaries, "libctcolour.so"),
                   os.path.join(binaries, MODULE_FILE), client, *includes):
        if not os.path.exists(needed):
            raise Unbuildable(f"{needed} is missing: build the tree first "
                              f"(cmake --preset native && cmake --build --preset native)")
    return {
        "include_dirs": includes,
        "library_dirs": [binaries],
        "libraries": ["ctkernel", "ctcolour"],
        "extra_objects": [client],
        "runtime_library_dirs": [binaries],
        "module": os.path.join(binaries, MODULE_FILE),
        "test_controls": True,
    }


def _pkg_config(*args):
    result = subprocess.run(["pkg-config", *args, "ctfilter"], capture_output=True, text=True)
    if result.returncode != 0:
        return None
    return result.stdout.strip()


def _installed():
    """Headers and libraries of an installed ctfilter, through pkg-config."""
    try:
        if _pkg_config("--exists") is None:
            return None
    except FileNotFoundError:
        return None
    includes = [f[2:] for f in shlex.split(_pkg_config("--cflags-only-I") or "")]
    library_dirs = [f[2:] for f in shlex.split(_pkg_config("--libs-only-L") or "")]
    libraries = [f[2:] for f in shlex.split(_pkg_config("--libs-only-l") or "")]
    for name in ("ctclient", "ctkernel", "ctcolour"):
        if name not in libraries:
            libraries.append(name)
    module = None
    for variable in ("module", "modulepath", "module_path"):
        module = _pkg_config(f"--variable={variable}")
        if module:
            break
    if not module:
        for variable in ("moduledir", "module_dir"):
            folder = _pkg_config(f"--variable={variable}")
            if folder:
                module = os.path.join(folder, MODULE_FILE)
                break
    if not module:
        raise Unbuildable("pkg-config ctfilter names no module path")
    return {
        "include_dirs": includes,
        "library_dirs": library_dirs,
        "libraries": libraries,
        "extra_objects": [],
        "runtime_library_dirs": library_dirs,
        "module": module,
        "test_controls": False,
    }


def _extension():
    found = _tree() or _installed()
    if found is None:
        raise Unbuildable(
            "no ctfilter to build against: set CTFILTER_BUILD_DIR to a built tree's build "
            "folder, or install ctfilter where pkg-config finds it")
    return Pybind11Extension(
        "ctfilter._ctfilter",
        sorted(os.path.relpath(p, HERE) for p in glob.glob(os.path.join(HERE, "src", "*.cpp"))),
        cxx_std=17,
        include_dirs=found["include_dirs"],
        library_dirs=found["library_dirs"],
        libraries=found["libraries"],
        extra_objects=found["extra_objects"],
        runtime_library_dirs=found["runtime_library_dirs"],
        define_macros=[("CTFILTER_TEST_CONTROLS", "1" if found["test_controls"] else "0"),
                       ("CTFILTER_TEST_HOLD",
                        "1" if os.environ.get("CTFILTER_TEST_BUILD") == "1" else "0")],
        extra_compile_args=["-Wall", "-Wextra"],
    )


setup(ext_modules=[_extension()], cmdclass={"build_ext": build_ext})
