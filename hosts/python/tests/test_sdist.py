# SPDX-License-Identifier: MIT
"""The sdist holds the package's sources and the C++ sources of the libraries
and nothing else, from a tree cluttered as a working tree gets: a virtual
environment, build folders, Python caches and stray files at the top and
inside the source folders."""

import os
import pathlib
import shutil
import subprocess
import sys
import tarfile

import pytest

SOURCE = pathlib.Path(__file__).resolve().parents[3]
PACKAGE = "hosts/python"
# The names of the C++ tree the sdist carries: the files and folders the
# libraries are built from (hosts/python/setup.py names the same).
CPP_NAMES = ("CMakeLists.txt", "CMakePresets.json", "LICENSE", "base/", "module/", "platform/",
             "hostcore/", "cmake/", "packaging/", "share/", "tools/")
# What setuptools adds of its own beside the package's files.
SETUPTOOLS_OWN = ("PKG-INFO", "setup.cfg", "ctfilter.egg-info/")

CLUTTER = [
    "venv/pyvenv.cfg",
    "venv/lib/python3/site-packages/numpy/__init__.py",
    "build/native/CMakeCache.txt",
    "build/native/bin/libctfilter.so",
    "hosts/python/build/lib.linux-x86_64/ctfilter/_ctfilter.so",
    "hosts/python/ctfilter/__pycache__/__init__.cpython-311.pyc",
    "hosts/python/notes.txt",
    "hosts/python/src/.bindings.cpp.swp",
    "scan.sct",
    "notes.txt",
    ".env",
    "base/interface/.records.h.swp",
    "platform/kernel/__pycache__/x.pyc",
]
# Stray files inside the source folders that only git can tell from sources.
UNTRACKED_IN_SOURCES = ["base/interface/records.h.orig", "hostcore/scratch.cpp"]


def git(tree, *arguments):
    subprocess.run(["git", "-C", str(tree), "-c", "user.name=t", "-c", "user.email=t@t",
                    *arguments], check=True, capture_output=True)


def tracked(source):
    result = subprocess.run(["git", "-C", str(source), "ls-files", "-z"], capture_output=True)
    if result.returncode != 0:
        pytest.skip(f"{source} is no git checkout: {result.stderr.decode().strip()}")
    return [os.fsdecode(n) for n in result.stdout.split(b"\0")
            if n and (source / os.fsdecode(n)).is_file()]


@pytest.fixture(scope="module")
def sources():
    return tracked(SOURCE)


def make_tree(root, files, with_git):
    tree = root / "tree"
    for name in files:
        (tree / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(SOURCE / name, tree / name)
    if with_git:
        git(tree, "init", "-q")
        git(tree, "add", "-A")
        git(tree, "commit", "-q", "-m", "tree")
    for name in CLUTTER + (UNTRACKED_IN_SOURCES if with_git else []):
        (tree / name).parent.mkdir(parents=True, exist_ok=True)
        (tree / name).write_bytes(b"clutter")
    return tree


def sdist_names(tree, out):
    result = subprocess.run([sys.executable, "-m", "build", "--sdist", "--no-isolation",
                             "--outdir", str(out), str(tree / PACKAGE)],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    (made,) = out.glob("*.tar.gz")
    with tarfile.open(made) as archive:
        members = [m for m in archive.getmembers() if m.isfile()]
    top = {m.name.split("/", 1)[0] for m in members}
    assert len(top) == 1, top
    return sorted(m.name.split("/", 1)[1] for m in members)


@pytest.mark.parametrize("with_git", [True, False], ids=["git checkout", "plain tree"])
def test_sdist_holds_the_sources_only(tmp_path, sources, with_git):
    tree = make_tree(tmp_path, sources, with_git)
    names = sdist_names(tree, tmp_path / "out")

    expected_cpp = sorted("cpp/" + n for n in sources
                          if n in CPP_NAMES or n.startswith(tuple(c for c in CPP_NAMES
                                                                  if c.endswith("/"))))
    assert [n for n in names if n.startswith("cpp/")] == expected_cpp

    package_sources = {n[len(PACKAGE) + 1:] for n in sources if n.startswith(PACKAGE + "/")}
    for name in names:
        if name.startswith("cpp/") or name.startswith(SETUPTOOLS_OWN):
            continue
        assert name in package_sources, f"{name} is not one of the package's sources"
        assert not name.startswith("tests/"), name
    for needed in ("setup.py", "pyproject.toml", "ctfilter/__init__.py", "src/bindings.cpp"):
        assert needed in names
