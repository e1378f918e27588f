# SPDX-License-Identifier: MIT
"""ctfilter.write: round trips, the bytes ctconv's encode writes for gray,
RGB and RGBA images, the arrays it refuses, and the atomic replacement of the
file it writes."""

import errno
import os
import stat
import subprocess
import sys
import textwrap

import numpy
import pytest
from PIL import Image

import ctfilter
from ctfilter import _ctfilter

from conftest import NOBODY, run_unprivileged


def pattern(height, width, channels=3, seed=1):
    rng = numpy.random.default_rng(seed)
    shape = (height, width) if channels == 1 else (height, width, channels)
    return rng.integers(0, 256, shape, numpy.uint8)


@pytest.mark.parametrize("width,height", [(1, 1), (7, 5), (640, 3), (1001, 2)])
def test_write_then_read(tmp_path, kernel_balance, width, height):
    image = pattern(height, width)
    path = tmp_path / "round.sct"
    ctfilter.write(path, image)
    numpy.testing.assert_array_equal(ctfilter.read(path), image)
    assert ctfilter.info(path).colour == "RGB"
    assert path.stat().st_size == 2048 + 3 * width * height


MODES = [("RGB", 3), ("L", 1), ("RGBA", 4)]


@pytest.mark.parametrize("mode,channels", MODES, ids=[m for m, _ in MODES])
def test_written_like_ctconv_encodes(tmp_path, ctconv, mode, channels):
    image = pattern(6, 9, channels, seed=channels)
    png = tmp_path / "in.png"
    Image.fromarray(image, mode).save(png)
    # Under the same name, one after the other: the module records the name
    # in the header.
    target = tmp_path / "out.sct"
    ctconv("encode", "--quiet", png, target)
    by_ctconv = target.read_bytes()
    target.unlink()
    ctfilter.write(target, image)
    assert target.read_bytes() == by_ctconv
    rgb = numpy.repeat(image[:, :, None], 3, axis=2) if channels == 1 else image[:, :, :3]
    numpy.testing.assert_array_equal(ctfilter.read(target), rgb)


REFUSED_ARRAYS = [
    ("float", numpy.zeros((2, 2, 3), numpy.float32), "uint8"),
    ("int16", numpy.zeros((2, 2, 3), numpy.int16), "uint8"),
    ("bool", numpy.zeros((2, 2, 3), bool), "uint8"),
    ("list of ints", [[[0, 0, 0]]], "uint8"),  # numpy makes it int64
    ("strided", numpy.zeros((2, 4, 3), numpy.uint8)[:, ::2], "C-contiguous"),
    ("fortran", numpy.asfortranarray(numpy.zeros((2, 3, 3), numpy.uint8)), "C-contiguous"),
    ("two channels", numpy.zeros((2, 2, 2), numpy.uint8), "gray"),
    ("five channels", numpy.zeros((2, 2, 5), numpy.uint8), "gray"),
    ("one dimension", numpy.zeros(6, numpy.uint8), "gray"),
    ("four dimensions", numpy.zeros((1, 2, 2, 3), numpy.uint8), "gray"),
    ("no rows", numpy.zeros((0, 2, 3), numpy.uint8), "no pixels"),
    ("no columns", numpy.zeros((2, 0), numpy.uint8), "no pixels"),
]


@pytest.mark.parametrize("name,array,words", REFUSED_ARRAYS, ids=[c[0] for c in REFUSED_ARRAYS])
def test_refused_arrays_leave_the_target_alone(tmp_path, kernel_balance, name, array, words):
    target = tmp_path / "kept.sct"
    target.write_bytes(b"precious")
    with pytest.raises(ValueError, match=words):
        ctfilter.write(target, array)
    assert target.read_bytes() == b"precious"
    assert os.listdir(tmp_path) == ["kept.sct"]


SAVE_FAILURES = [
    # name, kernel service, n-th call, exception, words
    ("create", _ctfilter._KERNEL_OPEN_FILE, 1, OSError, "cannot create"),
    ("header write", _ctfilter._KERNEL_WRITE_FILE, 1, OSError, "write failed"),
    ("row write", _ctfilter._KERNEL_WRITE_FILE, 3, OSError, "write failed"),
    ("row buffer", _ctfilter._KERNEL_ALLOCATE, 1, MemoryError, "out of memory"),
    ("separation buffer", _ctfilter._KERNEL_ALLOCATE, 3, MemoryError, "out of memory"),
]


@pytest.mark.parametrize("existing", [True, False], ids=["replacing", "new"])
@pytest.mark.parametrize("name,service,n,error,words", SAVE_FAILURES,
                         ids=[c[0] for c in SAVE_FAILURES])
def test_failed_save_keeps_the_old_file_and_leaves_nothing(tmp_path, kernel_balance, name,
                                                           service, n, error, words, existing):
    target = tmp_path / "out.sct"
    if existing:
        target.write_bytes(b"precious")
    _ctfilter._test_fail_kernel_call(service, n)
    with pytest.raises(error) as raised:
        ctfilter.write(target, pattern(5, 7))
    # The kernel's planned failures give no system reason: "FILE: words".
    assert str(raised.value) == f"{target}: {words}"
    if existing:
        assert target.read_bytes() == b"precious"
        assert os.listdir(tmp_path) == ["out.sct"]
    else:
        assert os.listdir(tmp_path) == []


WRITERS = [
    # name, write options, channels of the array; an odd width throughout
    ("module's save", {}, 3),
    ("padded", {"pad": True}, 3),
    ("gray", {"keep_gray": True}, 1),
    ("cmyk", {"keep_cmyk": True}, 4),
]


@pytest.mark.parametrize("name,options,channels", WRITERS, ids=[c[0] for c in WRITERS])
def test_a_failed_write_is_worded_alike_by_every_writer(tmp_path, name, options, channels):
    # The module's save and the host core's own writer give the system's
    # reason after the same words. A file size limit (SIGXFSZ ignored, as
    # ctconv does) makes the write fail, in a fresh interpreter of its own.
    target = tmp_path / "out.sct"
    target.write_bytes(b"precious")
    shape = (100, 101) if channels == 1 else (100, 101, channels)
    script = textwrap.dedent(f"""\
        import resource, signal
        import numpy
        import ctfilter
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
        try:
            ctfilter.write({str(target)!r}, numpy.zeros({shape!r}, numpy.uint8), **{options!r})
        except OSError as error:
            print(error.errno, error.strerror, error.filename, sep="|")
    """)
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            cwd="/")
    assert result.returncode == 0, result.stderr
    assert result.stdout == f"{errno.EFBIG}|write failed: File too large|{target}\n"
    assert target.read_bytes() == b"precious"
    assert os.listdir(tmp_path) == ["out.sct"]


def test_replacing_keeps_the_mode_and_follows_links(tmp_path):
    old = tmp_path / "old.sct"
    old.write_bytes(b"x")
    old.chmod(0o640)
    ctfilter.write(old, pattern(2, 2))
    assert stat.S_IMODE(old.stat().st_mode) == 0o640
    assert ctfilter.info(old).width == 2

    real = tmp_path / "real.sct"
    real.write_bytes(b"x")
    link = tmp_path / "link.sct"
    link.symlink_to(real.name)
    ctfilter.write(link, pattern(3, 4))
    assert link.is_symlink() and ctfilter.info(real).width == 4
    assert sorted(os.listdir(tmp_path)) == ["link.sct", "old.sct", "real.sct"]


def test_new_file_mode_is_0666_less_the_umask(tmp_path):
    # The umask the extension read when it was imported.
    mask = os.umask(0)
    os.umask(mask)
    target = tmp_path / "new.sct"
    ctfilter.write(target, pattern(1, 1))
    assert stat.S_IMODE(target.stat().st_mode) == 0o666 & ~mask


def test_targets_that_cannot_be_created(tmp_path, kernel_balance):
    missing = tmp_path / "no-folder" / "out.sct"
    with pytest.raises(FileNotFoundError) as raised:
        ctfilter.write(missing, pattern(1, 1))
    assert raised.value.filename == str(missing) and raised.value.errno == errno.ENOENT
    assert "cannot create" in str(raised.value)
    with pytest.raises(IsADirectoryError):
        ctfilter.write(tmp_path, pattern(1, 1), any_name=True)


def test_a_file_in_a_folder_without_room_for_a_temporary_is_written_in_place(reachable_folder):
    folder = os.path.join(reachable_folder, "locked")
    os.mkdir(folder)
    target = os.path.join(folder, "out.sct")
    with open(target, "wb") as file:
        file.write(b"x")
    if os.geteuid() == 0:
        os.chown(target, NOBODY, NOBODY)
    os.chmod(folder, 0o555)
    run_unprivileged("""
        import warnings
        import numpy
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            ctfilter.write(target, numpy.zeros((2, 2, 3), numpy.uint8))
        assert any("overwritten in place" in str(w.message) for w in caught), caught
        assert ctfilter.info(target).width == 2
    """, target=target)


def test_unwritable_folder_raises_permission_error(reachable_folder):
    folder = os.path.join(reachable_folder, "locked")
    os.mkdir(folder)
    os.chmod(folder, 0o555)
    run_unprivileged("""
        import numpy
        try:
            ctfilter.write(os.path.join(folder, "out.sct"), numpy.zeros((1, 1, 3), numpy.uint8))
        except PermissionError:
            pass
        else:
            raise AssertionError("wrote into a folder of mode 0555")
        assert os.listdir(folder) == []
    """, folder=folder)


def test_paths_as_bytes_and_path_like(tmp_path):
    image = pattern(2, 3)
    ctfilter.write(os.fsencode(tmp_path / "b.sct"), image)
    ctfilter.write(tmp_path / "p.sct", image)
    assert ctfilter.read(tmp_path / "b.sct").tobytes() == image.tobytes()
    # The module records the name it was given, not the temporary's.
    name = os.fsencode(tmp_path / "p.sct")[:80]
    assert (tmp_path / "p.sct").read_bytes()[:len(name)] == name
