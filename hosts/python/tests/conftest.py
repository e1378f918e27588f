# SPDX-License-Identifier: MIT
"""What the tests of the Python package share: the built tools, sample files
made by ctsample or byte by byte, decodes by ctconv to compare with, and the
kernel's live counts."""

import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import time

import numpy
import pytest
from PIL import Image

import ctfilter
from ctfilter import _ctfilter

# A CMYK profile Debian ships (ghostscript's, in libgs-common) and an RGB one
# beside it.
CMYK_PROFILE = "/usr/share/color/icc/ghostscript/default_cmyk.icc"
RGB_PROFILE = "/usr/share/color/icc/ghostscript/default_rgb.icc"

HEADER_SIZE = 2048
PHYSICAL_SIZES = b"+.26666666E+01+.34133333E+01"

def ctconv_offers(option):
    """Whether the built ctconv takes the option (its usage names it)."""
    program = os.environ.get("CT_CTCONV")
    if not program:
        return False
    result = subprocess.run([program, "--help"], capture_output=True, text=True)
    return option in result.stdout + result.stderr


def needs_ctconv_option(option):
    return pytest.mark.skipif(not ctconv_offers(option),
                              reason=f"the built ctconv has no {option} to compare with")


def tool(name):
    path = os.environ.get(name)
    if not path or not os.access(path, os.X_OK):
        pytest.fail(f"{name} must name the built program (CTest sets it)")
    return path


def pytest_report_header(config):
    return [f"ctfilter from {ctfilter.__file__}", f"module {ctfilter.module_path()}"]


@pytest.fixture(scope="session", autouse=True)
def installed_package():
    # The package under test is the one pip installed, not the source folder.
    assert "site-packages" in ctfilter.__file__, ctfilter.__file__


@pytest.fixture
def sample(tmp_path):
    """sample(width, height, cmyk=False, padded=False): a ctsample test pattern."""
    ctsample = tool("CT_CTSAMPLE")
    made = iter(range(1_000_000))

    def make(width, height, cmyk=False, padded=False):
        path = tmp_path / f"sample-{next(made)}-{width}x{height}.sct"
        command = [ctsample]
        command += ["--cmyk"] if cmyk else []
        command += ["--padded"] if padded else []
        subprocess.run(command + [str(width), str(height), str(path)], check=True)
        return path

    return make


def read_ppm(path):
    data = path.read_bytes()
    fields = data.split(maxsplit=4)
    assert fields[0] == b"P6" and fields[3] == b"255", fields[:4]
    width, height = int(fields[1]), int(fields[2])
    pixels = fields[4]
    assert len(pixels) == width * height * 3
    return numpy.frombuffer(pixels, numpy.uint8).reshape(height, width, 3)


@pytest.fixture
def ctconv(tmp_path):
    """ctconv(*arguments): runs the built ctconv; fails the test when it fails."""
    program = tool("CT_CTCONV")

    def run(*arguments):
        result = subprocess.run([program, *map(str, arguments)], capture_output=True, text=True)
        assert result.returncode == 0, result.stderr
        return result

    return run


@pytest.fixture
def ctconv_decode(ctconv, tmp_path):
    """ctconv_decode(path, *options, to=".ppm"): ctconv's decode as an array."""
    made = iter(range(1_000_000))

    def decode(path, *options, to=".ppm"):
        out = tmp_path / f"ctconv-{next(made)}{to}"
        ctconv("decode", "--quiet", *options, path, out)
        if to == ".ppm":
            return read_ppm(out)
        with Image.open(out) as image:
            return numpy.asarray(image)

    return decode


def header(width, height, separations=3, units=0, mask=(0, 7), tag=b"CT"):
    """A header as the saver writes one, every field open to change."""
    h = bytearray(HEADER_SIZE)
    h[80:80 + len(tag)] = tag
    h[1024] = units
    h[1025] = separations & 0xFF
    h[1026], h[1027] = mask
    h[1028:1056] = PHYSICAL_SIZES
    h[1056:1068] = b"+" + b"%011d" % height
    h[1068:1080] = b"+" + b"%011d" % width
    return h


def ct_bytes(separations, pad=False):
    """A whole file from separations: a (height, count, width) array of the
    stored bytes, row by row and within a row separation by separation,
    with a pad byte (0x5A) after every separation line when pad."""
    height, count, width = separations.shape
    stored = separations
    if pad:
        stored = numpy.concatenate(
            [stored, numpy.full((height, count, 1), 0x5A, numpy.uint8)], axis=2)
    return bytes(header(width, height, count)) + stored.astype(numpy.uint8).tobytes()


@pytest.fixture
def kernel_balance():
    """The kernel's open handles, blocks and bitmaps are as they were when the
    test ends (after a warm-up read on this thread, whose per-thread block
    the module keeps until the thread ends); planned failures are cancelled."""
    _ctfilter._test_kernel_reset()
    before = _ctfilter._test_live()
    yield
    _ctfilter._test_kernel_reset()
    # A thread's block goes when the thread itself ends, which may be just
    # after join() has returned.
    deadline = time.monotonic() + 30
    while _ctfilter._test_live() != before and time.monotonic() < deadline:
        time.sleep(0.01)
    assert _ctfilter._test_live() == before, "something was left open or allocated"


@pytest.fixture(scope="session", autouse=True)
def warm_up(tmp_path_factory):
    # The first operation on the main thread gives the module its per-thread
    # block, which stays until the thread ends.
    path = tmp_path_factory.mktemp("warm-up") / "warm.sct"
    ctfilter.write(path, numpy.zeros((1, 1, 3), numpy.uint8))
    ctfilter.read(path)


# The unprivileged user the permission tests run as when the tests run as root
# (who reads and writes whatever the modes say), as the C++ replacement test
# does.
NOBODY = 65534


@pytest.fixture
def reachable_folder():
    """A folder the unprivileged user can reach (pytest's own and /root are
    0700), removed afterwards."""
    folder = tempfile.mkdtemp(prefix="ctfilter-unprivileged-", dir="/tmp")
    os.chmod(folder, 0o755)
    yield folder
    for root, folders, _ in os.walk(folder):
        for name in folders:
            os.chmod(os.path.join(root, name), 0o700)
    shutil.rmtree(folder)


def run_unprivileged(body, **values):
    """Runs `body` (Python source; `values` are its globals) in a fresh
    interpreter that loads the module first and then, when run as root, drops
    to uid and gid 65534, so that file modes hold for it. A fresh interpreter
    rather than a fork of this one: the kernel keeps writer threads of earlier
    saves, which a forked child would wait for in vain. Fails the test with the
    child's output when the body fails."""
    script = textwrap.dedent(f"""\
        import os, sys
        import ctfilter
        from ctfilter import _ctfilter
        try:
            ctfilter.info(os.devnull)  # loads the module (and is refused)
        except ctfilter.FormatError:
            pass
        if os.geteuid() == 0:
            os.setgroups([])
            os.setgid({NOBODY})
            os.setuid({NOBODY})
        globals().update({values!r})
    """) + textwrap.dedent(body)
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            cwd="/")
    assert result.returncode == 0, result.stdout + result.stderr
    return result


def box_reduce(image, width, height):
    """The box reduction of an image array to width x height: pixel (x, y)
    the rounded mean of the pixels (c, r) with c * width // W == x and
    r * height // H == y, summed over the whole image at once."""
    rows_in, columns_in = image.shape[:2]
    rows = (numpy.arange(rows_in) * height // rows_in)[:, None]
    columns = (numpy.arange(columns_in) * width // columns_in)[None, :]
    flat = image.reshape(rows_in, columns_in, -1).astype(numpy.uint64)
    sums = numpy.zeros((height, width, flat.shape[2]), numpy.uint64)
    numpy.add.at(sums, (rows, columns), flat)
    counts = numpy.zeros((height, width, 1), numpy.uint64)
    numpy.add.at(counts, (rows, columns), 1)
    reduced = ((sums + counts // 2) // counts).astype(numpy.uint8)
    return reduced.reshape((height, width) + image.shape[2:])
