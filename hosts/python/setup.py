# SPDX-License-Identifier: MIT
"""Builds the ctfilter extension, and with it, unless told otherwise, the
filter module, the kernel and the colour library it runs on.

Where the C++ libraries come from, in this order:

  CTFILTER_BUILD_DIR       a built CMake build folder (its public headers,
                           staged under include/, and its libraries); the
                           libraries are bundled into the package.
  CTFILTER_USE_PKG_CONFIG  =1: an installed ctfilter that pkg-config finds
                           (PKG_CONFIG_PATH for a prefix of your own); the
                           extension links the installed libraries by RPATH
                           and nothing is bundled.
  otherwise                CMake (found on the PATH) builds them from the C++
                           sources, with the native preset's settings (warnings
                           not made errors), into a fresh temporary folder: the sources of the tree
                           around this folder, CTFILTER_SOURCE_DIR, or those
                           an sdist carries (in cpp/); they are bundled.

Bundled, the module and the two libraries lie in ctfilter/.libs/ beside the
extension, whose RUNPATH is $ORIGIN/.libs; the package then needs nothing of
the tree it was built from. The extension loads the module beside the kernel
it runs with, unless CTFILTER_MODULE names another.

CTFILTER_TEST_BUILD=1 (set by the package's own tests) compiles in the test
hold; a build against a build tree also gets the kernel's test control.
"""

import glob
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

from pybind11.setup_helpers import Pybind11Extension
from pybind11.setup_helpers import build_ext as pybind11_build_ext
from setuptools import setup
from setuptools.command.sdist import sdist as setuptools_sdist

HERE = os.path.dirname(os.path.abspath(__file__))
MODULE_FILE = "libctfilter.so"
SHARED_LIBRARIES = ("libctkernel.so", "libctcolour.so", MODULE_FILE)
# The folder of the package that holds the bundled libraries.
BUNDLE = ".libs"
# What an sdist carries of the C++ tree (under cpp/), by name: the files and
# folders the libraries are built from when no tests, host programs,
# benchmarks or desktop pieces are (the top CMakeLists.txt adds no other).
# Of a git checkout only the files git tracks in them; elsewhere every file in
# them but hidden ones and Python's caches.
CPP_FILES = ("CMakeLists.txt", "CMakePresets.json", "LICENSE")
CPP_FOLDERS = ("base", "module", "platform", "hostcore", "cmake", "packaging", "share", "tools")
CPP_IN_SDIST = "cpp"
PRESET = "native"


class Unbuildable(RuntimeError):
    pass


def _is_cpp_tree(folder):
    return all(os.path.isfile(os.path.join(folder, f))
               for f in ("CMakeLists.txt", "CMakePresets.json", os.path.join("base", "interface", "records.h")))


def _cpp_tree():
    """The C++ sources to build: CTFILTER_SOURCE_DIR, the tree this folder
    lies in, or those an sdist carries."""
    named = os.environ.get("CTFILTER_SOURCE_DIR")
    if named:
        if not _is_cpp_tree(named):
            raise Unbuildable(f"CTFILTER_SOURCE_DIR={named} is not a ctfilter source tree")
        return os.path.abspath(named)
    for folder in (os.path.join(HERE, CPP_IN_SDIST), os.path.join(HERE, "..", "..")):
        if _is_cpp_tree(folder):
            return os.path.abspath(folder)
    raise Unbuildable(
        "no ctfilter C++ sources: build from the ctfilter source tree (its hosts/python/ folder) or "
        "from an sdist made there, set CTFILTER_SOURCE_DIR, or name a built tree in "
        "CTFILTER_BUILD_DIR")


def _run(command, log, what):
    """Runs a build step, its output kept in `log` and shown when it fails."""
    with open(log, "ab") as out:
        out.write(("$ " + shlex.join(command) + "\n").encode())
        out.flush()
        status = subprocess.run(command, stdout=out, stderr=subprocess.STDOUT).returncode
    if status != 0:
        with open(log, "rb") as text:
            sys.stderr.write(text.read()[-8000:].decode(errors="replace"))
        raise Unbuildable(f"{what} failed (exit status {status}); its output is above")


def _cmake():
    cmake = shutil.which("cmake")
    if cmake is None:
        raise Unbuildable("cmake is not on the PATH: install CMake (Debian: apt install cmake); "
                          "the package's build runs it")
    return cmake


def _preset_settings(source):
    """The cache settings of the native preset, with those it inherits."""
    with open(os.path.join(source, "CMakePresets.json"), encoding="utf-8") as f:
        presets = {p["name"]: p for p in json.load(f).get("configurePresets", [])}
    settings = {}

    def gather(name):
        preset = presets[name]
        inherits = preset.get("inherits", [])
        for parent in reversed([inherits] if isinstance(inherits, str) else inherits):
            gather(parent)
        for key, value in preset.get("cacheVariables", {}).items():
            settings[key] = value["value"] if isinstance(value, dict) else value

    gather(PRESET)
    return settings


def _build_cpp(source, build, log):
    """Configures and builds the libraries the extension needs in `build`."""
    cmake = _cmake()
    settings = _preset_settings(source)
    # The libraries only: no tests, host programs, benchmarks, desktop loader
    # or system Python extension. Warnings stay warnings, as in any build for
    # users: another compiler's new warnings must not stop an install.
    settings.update(CT_BUILD_TESTS="OFF", CT_BUILD_CLI="OFF", CT_BUILD_BENCH="OFF",
                    CT_BUILD_DESKTOP="OFF", CT_BUILD_QT="OFF", CT_BUILD_PYTHON="OFF",
                    CT_BUILD_FUZZ="OFF", CT_WERROR="OFF")
    configure = [cmake, "-S", source, "-B", build]
    configure += [f"-D{key}={value}" for key, value in sorted(settings.items())]
    _run(configure, log, "configuring the C++ libraries with CMake")
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 2)
    _run([cmake, "--build", build, "--parallel", jobs], log, "building the C++ libraries")


def _tree(build, test_controls):
    """Headers and libraries of a built tree."""
    build = os.path.abspath(build)
    binaries = os.path.join(build, "bin")
    client = os.path.join(build, "lib", "libctclient.a")
    # Each library's public headers, as the build stages them for its hosts.
    includes = [os.path.join(build, "include", target)
                for target in ("cthost", "ctkernel", "ctcolour", "ctclient")]
    for needed in (*(os.path.join(binaries, f) for f in SHARED_LIBRARIES), client, *includes):
        if not os.path.exists(needed):
            raise Unbuildable(f"{needed} is missing: build the tree first "
                              f"(cmake --preset native && cmake --build --preset native)")
    return {
        "build": build,
        "include_dirs": includes,
        "library_dirs": [binaries],
        "libraries": ["ctkernel", "ctcolour"],
        "extra_objects": [client],
        "runtime_library_dirs": ["$ORIGIN/" + BUNDLE],
        "test_controls": test_controls,
        "bundle": True,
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
            raise Unbuildable("CTFILTER_USE_PKG_CONFIG is set, but pkg-config finds no ctfilter "
                              "(install libctfilter-dev, or set PKG_CONFIG_PATH)")
    except FileNotFoundError:
        raise Unbuildable("CTFILTER_USE_PKG_CONFIG is set, but there is no pkg-config") from None
    includes = [f[2:] for f in shlex.split(_pkg_config("--cflags-only-I") or "")]
    library_dirs = [f[2:] for f in shlex.split(_pkg_config("--libs-only-L") or "")]
    libraries = [f[2:] for f in shlex.split(_pkg_config("--libs-only-l") or "")]
    for name in ("ctclient", "ctkernel", "ctcolour"):
        if name not in libraries:
            libraries.append(name)
    return {
        "build": None,
        "include_dirs": includes,
        "library_dirs": library_dirs,
        "libraries": libraries,
        "extra_objects": [],
        "runtime_library_dirs": library_dirs,
        "test_controls": False,
        "bundle": False,
    }


class build_ext(pybind11_build_ext):
    """Finds or builds the C++ libraries, compiles the extension against them,
    and bundles them beside it."""

    def finalize_options(self):
        super().finalize_options()
        # Always compile and link afresh: an extension left in build/ by an
        # earlier run against other libraries must never be taken as current.
        self.force = True

    def run(self):
        scratch = None
        try:
            if os.environ.get("CTFILTER_BUILD_DIR"):
                found = _tree(os.environ["CTFILTER_BUILD_DIR"], test_controls=True)
            elif os.environ.get("CTFILTER_USE_PKG_CONFIG") == "1":
                found = _installed()
            else:
                source = _cpp_tree()
                scratch = tempfile.mkdtemp(prefix="ctfilter-cmake-")
                build = os.path.join(scratch, "build")
                log = os.path.join(scratch, "build.log")
                print(f"building the C++ libraries from {source} in {build}")
                _build_cpp(source, build, log)
                found = _tree(build, test_controls=False)
            for extension in self.extensions:
                self._configure(extension, found)
            super().run()
            if found["bundle"]:
                self._bundle(found)
        except Unbuildable as e:
            sys.exit(f"error: {e}")
        finally:
            if scratch is not None:
                shutil.rmtree(scratch, ignore_errors=True)

    @staticmethod
    def _configure(extension, found):
        extension.include_dirs += found["include_dirs"]
        extension.library_dirs += found["library_dirs"]
        extension.libraries += found["libraries"]
        extension.extra_objects += found["extra_objects"]
        extension.runtime_library_dirs += found["runtime_library_dirs"]
        extension.define_macros += [
            ("CTFILTER_TEST_CONTROLS", "1" if found["test_controls"] else "0"),
            ("CTFILTER_TEST_HOLD", "1" if os.environ.get("CTFILTER_TEST_BUILD") == "1" else "0"),
        ]

    def _bundle(self, found):
        """The module and the two libraries, as they install (with their
        install RUNPATH, $ORIGIN), into ctfilter/.libs beside the extension."""
        package = os.path.dirname(self.get_ext_fullpath("ctfilter._ctfilter"))
        bundle = os.path.join(package, BUNDLE)
        # Nothing of an earlier build stays.
        shutil.rmtree(bundle, ignore_errors=True)
        staging = tempfile.mkdtemp(prefix="ctfilter-install-")
        try:
            log = os.path.join(staging, "install.log")
            prefix = os.path.join(staging, "prefix")
            _run([_cmake(), "--install", found["build"], "--prefix", prefix,
                  "--component", "ctfilter", "--strip"], log, "installing the C++ libraries")
            os.makedirs(bundle)
            for name in SHARED_LIBRARIES:
                candidates = glob.glob(os.path.join(prefix, "**", name), recursive=True)
                if len(candidates) != 1:
                    raise Unbuildable(f"the install of {found['build']} holds {len(candidates)} "
                                      f"copies of {name}")
                shutil.copy2(candidates[0], os.path.join(bundle, name))
        finally:
            shutil.rmtree(staging, ignore_errors=True)


def _tracked(source):
    """The files git tracks under the allowed names of the tree (relative
    paths), or None where the tree is no git checkout or git is missing."""
    try:
        top = subprocess.run(["git", "-C", source, "rev-parse", "--show-toplevel"],
                             capture_output=True, text=True)
        # Only the tree's own checkout (an unpacked sdist may lie inside
        # another one, which tracks nothing of it).
        if top.returncode != 0 or os.path.realpath(top.stdout.strip()) != os.path.realpath(source):
            return None
        result = subprocess.run(["git", "-C", source, "ls-files", "-z", "--", *CPP_FILES,
                                 *CPP_FOLDERS], capture_output=True)
    except OSError:
        return None
    if result.returncode != 0:
        return None
    names = [os.fsdecode(n) for n in result.stdout.split(b"\0") if n]
    # A file deleted in the work tree but not yet in git is not there to copy.
    return [n for n in names if os.path.isfile(os.path.join(source, n))
            and not os.path.islink(os.path.join(source, n))]


def _walked(source):
    """Every file under the allowed names of the tree (relative paths) but
    hidden ones, Python's caches and symbolic links."""
    names = [f for f in CPP_FILES if os.path.isfile(os.path.join(source, f))]
    for folder in CPP_FOLDERS:
        for root, folders, files in os.walk(os.path.join(source, folder)):
            folders[:] = sorted(d for d in folders if not d.startswith(".") and d != "__pycache__"
                                and not os.path.islink(os.path.join(root, d)))
            for name in sorted(files):
                path = os.path.join(root, name)
                if name.startswith(".") or name.endswith((".pyc", ".pyo")) \
                        or os.path.islink(path):
                    continue
                names.append(os.path.relpath(path, source))
    return names


def cpp_sources(source):
    """The C++ tree's files an sdist carries, relative to it, sorted."""
    tracked = _tracked(source)
    return sorted(tracked if tracked is not None else _walked(source))


class sdist(setuptools_sdist):
    """An sdist that carries the C++ sources (under cpp/), since the wheel is
    built from the unpacked sdist, where the tree around this folder is not."""

    def make_release_tree(self, base_dir, files):
        super().make_release_tree(base_dir, files)
        target = os.path.join(base_dir, CPP_IN_SDIST)
        try:
            source = _cpp_tree()
        except Unbuildable as e:
            sys.exit(f"error: {e}")
        for name in cpp_sources(source):
            destination = os.path.join(target, name)
            os.makedirs(os.path.dirname(destination), exist_ok=True)
            shutil.copy2(os.path.join(source, name), destination)


setup(
    ext_modules=[
        Pybind11Extension(
            "ctfilter._ctfilter",
            sorted(glob.glob(os.path.join("src", "*.cpp"))),
            cxx_std=17,
            extra_compile_args=["-Wall", "-Wextra"],
        )
    ],
    cmdclass={"build_ext": build_ext, "sdist": sdist},
)
