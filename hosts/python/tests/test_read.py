# SPDX-License-Identifier: MIT
"""ctfilter.info and ctfilter.read: the arrays ctconv's decode gives, the
channel order and pad bytes on files built byte by byte, the colour modes of
CMYK files, and every refusal in words, without a crash on any file."""

import errno
import os
import pathlib
import pickle
import shutil
import subprocess
import sys

import numpy
import pytest

import ctfilter
from ctfilter import _ctfilter

from PIL import Image, ImageCms

from conftest import (CMYK_PROFILE, RGB_PROFILE, box_reduce, ct_bytes, header, needs_ctconv_option,
                      run_unprivileged)

SIZES = [(1, 1), (2, 1), (7, 5), (64, 3), (513, 9)]


@pytest.mark.parametrize("padded", [False, True], ids=["exact", "padded"])
@pytest.mark.parametrize("cmyk", [False, True], ids=["rgb", "cmyk"])
@pytest.mark.parametrize("width,height", SIZES, ids=[f"{w}x{h}" for w, h in SIZES])
def test_read_equals_ctconv_decode(sample, ctconv_decode, kernel_balance, width, height, cmyk,
                                   padded):
    path = sample(width, height, cmyk=cmyk, padded=padded)
    pixels = ctfilter.read(path)
    assert pixels.dtype == numpy.uint8
    assert pixels.shape == (height, width, 3)
    assert pixels.flags["C_CONTIGUOUS"] and pixels.flags["WRITEABLE"]
    numpy.testing.assert_array_equal(pixels, ctconv_decode(path))


def test_rgb_channels_and_pad_bytes_from_the_stored_separations(tmp_path):
    rng = numpy.random.default_rng(7)
    # The last, of 16 MiB of pixel data and more, is read on several threads
    # by bands of rows.
    for width, height, pad in [(3, 4, False), (5, 4, True), (1, 4, True), (2001, 2801, True)]:
        # red, green, blue
        separations = rng.integers(0, 256, (height, 3, width), numpy.uint8)
        path = tmp_path / f"rgb-{width}-{pad}.sct"
        path.write_bytes(ct_bytes(separations, pad=pad))
        expected = separations.transpose(0, 2, 1)  # (height, width, 3)
        numpy.testing.assert_array_equal(ctfilter.read(path), expected)


def test_keep_cmyk_gives_the_inks_of_the_stored_separations(tmp_path, kernel_balance):
    # A stored byte of 255 is no ink: the ink is 255 minus the stored byte.
    stored = numpy.array([[[0, 255, 1, 128, 77]] * 4] * 2, numpy.uint8)  # (2, 4, 5)
    stored[1] = 255 - stored[1]
    for pad in (False, True):
        path = tmp_path / f"cmyk-{pad}.sct"
        path.write_bytes(ct_bytes(stored, pad=pad))
        inks = ctfilter.read(path, keep_cmyk=True)
        assert inks.shape == (2, 5, 4) and inks.flags["C_CONTIGUOUS"]
        numpy.testing.assert_array_equal(inks, 255 - stored.transpose(0, 2, 1))


@needs_ctconv_option("--keep-cmyk")
@pytest.mark.parametrize("width,height,padded", [(1, 1, False), (7, 5, True), (130, 4, False)])
def test_keep_cmyk_equals_ctconv_cmyk_tiff(sample, ctconv_decode, width, height, padded):
    path = sample(width, height, cmyk=True, padded=padded)
    inks = ctfilter.read(path, keep_cmyk=True)
    numpy.testing.assert_array_equal(inks, ctconv_decode(path, "--keep-cmyk", to=".tif"))


def test_keep_cmyk_leaves_rgb_files_rgb(sample):
    path = sample(7, 3)
    numpy.testing.assert_array_equal(ctfilter.read(path, keep_cmyk=True), ctfilter.read(path))


ICC_CASES = [
    ("perceptual", False, None),
    ("relative", False, None),
    ("saturation", False, None),
    ("absolute", False, None),
    ("relative", True, None),
    ("perceptual", False, RGB_PROFILE),
]


INTENT_CODES = {"perceptual": 0, "relative": 1, "saturation": 2, "absolute": 3}
ICC_IDS = [f"{i}{'-bpc' if b else ''}{'-rgb' if r else ''}" for i, b, r in ICC_CASES]


@pytest.mark.parametrize("intent,bpc,rgb_profile", ICC_CASES, ids=ICC_IDS)
def test_icc_within_one_of_littlecms(sample, intent, bpc, rgb_profile):
    # LittleCMS's own transform of the same inks, through Pillow's binding.
    path = sample(37, 6, cmyk=True, padded=True)
    inks = Image.fromarray(ctfilter.read(path, keep_cmyk=True), "CMYK")
    transform = ImageCms.buildTransform(
        CMYK_PROFILE, rgb_profile or ImageCms.createProfile("sRGB"), "CMYK", "RGB",
        renderingIntent=INTENT_CODES[intent],
        flags=ImageCms.FLAGS["BLACKPOINTCOMPENSATION"] if bpc else 0)
    reference = numpy.asarray(ImageCms.applyTransform(inks, transform)).astype(int)
    pixels = ctfilter.read(path, cmyk_profile=CMYK_PROFILE, rgb_profile=rgb_profile,
                           intent=intent, bpc=bpc)
    assert numpy.abs(pixels.astype(int) - reference).max() <= 1
    assert not numpy.array_equal(pixels, ctfilter.read(path)), "the profile made no difference"


@needs_ctconv_option("--cmyk-profile")
@pytest.mark.parametrize("intent,bpc,rgb_profile", ICC_CASES, ids=ICC_IDS)
def test_icc_equals_ctconv_decode(sample, ctconv_decode, intent, bpc, rgb_profile):
    path = sample(37, 6, cmyk=True, padded=True)
    options = ["--cmyk-profile", CMYK_PROFILE, "--intent", intent]
    options += ["--bpc"] if bpc else []
    options += ["--rgb-profile", rgb_profile] if rgb_profile else []
    pixels = ctfilter.read(path, cmyk_profile=CMYK_PROFILE, rgb_profile=rgb_profile,
                           intent=intent, bpc=bpc)
    numpy.testing.assert_array_equal(pixels, ctconv_decode(path, *options))


def test_info_is_the_header(sample, ctconv):
    for cmyk, colour in [(False, "RGB"), (True, "CMYK")]:
        path = sample(640, 480, cmyk=cmyk)
        record = ctfilter.info(path)
        assert record == ctfilter.Info(640, 480, colour, (300.0, 300.0))
        assert (record.width, record.height, record.colour) == (640, 480, colour)
        assert "640x480, 24 bpp, 300x300 ppi" in ctconv("info", path).stdout


class PathLike:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


def test_paths_as_str_bytes_and_path_like(sample):
    path = sample(5, 2)
    expected = ctfilter.read(str(path))
    for form in (os.fsencode(path), pathlib.Path(path), PathLike(str(path))):
        numpy.testing.assert_array_equal(ctfilter.read(form), expected)
        assert ctfilter.info(form).width == 5
    with pytest.raises(TypeError):
        ctfilter.read(42)
    with pytest.raises(ValueError):
        ctfilter.read(str(path) + "\0x")


REFUSED_FILES = [
    # name, file bytes, words
    ("not CT", b"P6\n1 1\n255\n" + bytes(3000), "not a Scitex CT file"),
    ("empty", b"", "too short to be a CT file (0 bytes)"),
    ("cut header", bytes(header(4, 4))[:1060], "truncated header"),
    ("two separations", bytes(header(4, 2, separations=2)) + bytes(16),
     "a file of 2 separations: only gray, RGB and CMYK files are read"),
    ("five separations", bytes(header(4, 2, separations=5)) + bytes(40),
     "a file of 5 separations: only gray, RGB and CMYK files are read"),
    ("bad mask", bytes(header(4, 2, mask=(1, 7))) + bytes(24), "a bad separation mask"),
    ("negative mask", bytes(header(4, 2, mask=(0, 0x80))) + bytes(24), "a bad separation mask"),
    ("no separations", bytes(header(4, 2, separations=0)) + bytes(24), "a separation count of 0"),
    ("bad units", bytes(header(4, 2, units=2)) + bytes(24), "not a Scitex CT file"),
    ("no tag", bytes(header(4, 2, tag=b"\0\0")) + bytes(24), "not a Scitex CT file"),
    ("other type", bytes(header(4, 2, tag=b"LW")) + bytes(24),
     "a linework (LW) file: only continuous-tone (CT) files are read"),
    ("no width", bytes(header(0, 2)), "the header gives no pixels (width 0, height 2)"),
    ("cut pixel data", bytes(header(4, 2)) + bytes(20), "truncated pixel data: 20 of 24 bytes"),
    ("cut cmyk data", bytes(header(4, 2, separations=4)) + bytes(24),
     "truncated pixel data: 24 of 32 bytes"),
]


@pytest.mark.parametrize("name,content,words", REFUSED_FILES, ids=[c[0] for c in REFUSED_FILES])
def test_refused_files_raise_format_error_in_words(tmp_path, kernel_balance, name, content, words):
    path = tmp_path / "refused.sct"
    path.write_bytes(content)
    with pytest.raises(ctfilter.FormatError) as raised:
        ctfilter.read(path)
    assert raised.value.reason == words
    assert raised.value.filename == str(path)
    assert str(raised.value) == f"{path}: {words}"
    # What imaging code catches (OSError, as Pillow raises for a file it
    # cannot read) and what older code of ours catches (ValueError); whole
    # after a trip through pickle, as a worker process sends it back.
    assert isinstance(raised.value, OSError) and isinstance(raised.value, ValueError)
    returned = pickle.loads(pickle.dumps(raised.value))
    assert type(returned) is ctfilter.FormatError
    assert (str(returned), returned.filename, returned.reason) == (str(path) + ": " + words,
                                                                  str(path), words)


def test_info_refuses_what_read_refuses_in_the_header(tmp_path):
    path = tmp_path / "two.sct"
    path.write_bytes(bytes(header(4, 2, separations=2)) + bytes(16))
    with pytest.raises(ctfilter.FormatError, match="2 separations"):
        ctfilter.info(path)


def test_files_that_cannot_be_opened_raise_os_errors_naming_them(tmp_path, kernel_balance):
    missing = tmp_path / "missing.sct"
    with pytest.raises(FileNotFoundError) as raised:
        ctfilter.read(missing)
    assert raised.value.filename == str(missing) and raised.value.errno == errno.ENOENT
    assert "cannot open" in str(raised.value)
    with pytest.raises(FileNotFoundError):
        ctfilter.info(missing)
    with pytest.raises(IsADirectoryError):
        ctfilter.read(tmp_path)
    fifo = tmp_path / "fifo.sct"
    os.mkfifo(fifo)
    with pytest.raises(ctfilter.FormatError, match="not a regular file"):
        ctfilter.read(fifo)  # would block for ever if it were opened


def test_unreadable_file_raises_permission_error(sample, reachable_folder):
    path = os.path.join(reachable_folder, "unreadable.sct")
    shutil.copyfile(sample(2, 2), path)
    os.chmod(path, 0)
    run_unprivileged("""
        try:
            ctfilter.read(path)
        except PermissionError as raised:
            assert raised.filename == path, raised.filename
        else:
            raise AssertionError("read a file of mode 0")
    """, path=path)


KERNEL_FAILURES = [
    ("open", _ctfilter._KERNEL_OPEN_FILE, 1, OSError),
    ("first block", _ctfilter._KERNEL_ALLOCATE, 1, MemoryError),
    ("last block", _ctfilter._KERNEL_ALLOCATE, 6, MemoryError),
]


@pytest.mark.parametrize("name,service,n,error", KERNEL_FAILURES,
                         ids=[c[0] for c in KERNEL_FAILURES])
def test_kernel_failures_raise_and_give_everything_back(sample, kernel_balance, name, service, n,
                                                        error):
    path = sample(9, 4, cmyk=True)
    _ctfilter._test_fail_kernel_call(service, n)
    with pytest.raises(error) as raised:
        ctfilter.read(path)
    assert str(path) in str(raised.value)


def test_arguments_refused(sample):
    path = sample(2, 2)
    with pytest.raises(ValueError, match="intent"):
        ctfilter.read(path, intent="vivid")


def test_profiles_refused_before_the_file_is_read(sample, tmp_path):
    path = sample(2, 2, cmyk=True)
    missing = tmp_path / "missing.icc"
    with pytest.raises(FileNotFoundError) as raised:
        ctfilter.read(path, cmyk_profile=missing)
    assert raised.value.filename == str(missing)
    # An RGB profile is no CMYK source, and a CMYK one no RGB destination:
    # said once, naming the profile that is wrong once.
    gray = RGB_PROFILE.replace("default_rgb", "default_gray")
    for cmyk, rgb, wrong in [(RGB_PROFILE, None, RGB_PROFILE),
                             (CMYK_PROFILE, CMYK_PROFILE, CMYK_PROFILE),
                             (CMYK_PROFILE, gray, gray)]:
        with pytest.raises(ValueError) as raised:
            ctfilter.read(path, cmyk_profile=cmyk, rgb_profile=rgb)
        assert str(raised.value).count(wrong) == 1, str(raised.value)
    bad = tmp_path / "bad.sct"
    bad.write_bytes(b"nothing")
    with pytest.raises(ctfilter.FormatError):  # the profile is fine, the file is not
        ctfilter.read(bad, cmyk_profile=CMYK_PROFILE)


def damaged_variants(original):
    """Every cut of the file, and its header fields overwritten byte by byte
    with values that matter to the probe and the loader."""
    for length in range(0, len(original) + 1, 7):
        yield original[:length]
    values = [0x00, 0x01, 0x03, 0x04, 0x7F, 0x80, 0xFF, ord("+"), ord("-"), ord("9"), ord(" ")]
    for offset in [80, 81, 1024, 1025, 1026, 1027] + list(range(1028, 1080)):
        for value in values:
            damaged = bytearray(original)
            damaged[offset] = value
            yield bytes(damaged)


def test_no_damaged_file_crashes_or_leaks(tmp_path, kernel_balance):
    rng = numpy.random.default_rng(3)
    original = ct_bytes(rng.integers(0, 256, (3, 4, 5), numpy.uint8))
    path = tmp_path / "damaged.sct"
    outcomes = {"read": 0, "refused": 0}
    for variant in damaged_variants(original):
        path.write_bytes(variant)
        try:
            pixels = ctfilter.read(path)
        except (ctfilter.FormatError, MemoryError):
            outcomes["refused"] += 1
            continue
        # A count byte of 1 makes a gray file: (height, width).
        assert pixels.ndim == 2 or (pixels.ndim == 3 and pixels.shape[2] == 3)
        assert pixels.nbytes <= len(variant), "an array larger than the file"
        outcomes["read"] += 1
    assert outcomes["read"] and outcomes["refused"]


def test_module_path_from_the_environment(tmp_path):
    # A fresh interpreter, since the module is loaded once for a process.
    bogus = tmp_path / "no-such-module.so"
    script = ("import ctfilter\n"
              f"assert ctfilter.module_path() == {str(bogus)!r}\n"
              "try:\n"
              f"    ctfilter.read({str(bogus)!r})\n"
              "except ImportError as e:\n"
              "    print(e)\n")
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            env={**os.environ, "CTFILTER_MODULE": str(bogus)})
    assert result.returncode == 0, result.stderr
    assert f"cannot load the filter module {bogus}" in result.stdout
    assert ctfilter.module_path() == _ctfilter.DEFAULT_MODULE
    assert os.path.isfile(ctfilter.module_path())


# A preview asked by size: the box reduction of the whole image, for every
# kind of file, the proportions kept; a box the image fits gives it whole.
@pytest.mark.parametrize("kind", ["rgb", "cmyk", "gray", "padded"])
@pytest.mark.parametrize("box, shape", [((4, 4), (3, 4)), ((10, 2), (2, 3)),
                                        ((5, 100), (3, 5)), ((100, 100), (9, 13))])
def test_read_at_a_size_is_the_box_reduction_of_the_whole_image(tmp_path, kind, box, shape):
    count = {"gray": 1, "cmyk": 4}.get(kind, 3)
    stored = numpy.random.default_rng(len(kind) + box[0]).integers(
        0, 256, (9, count, 13), dtype=numpy.uint8)
    path = tmp_path / f"{kind}.sct"
    path.write_bytes(ct_bytes(stored, pad=kind == "padded"))
    for keep_cmyk in (False, True):
        whole = ctfilter.read(path, keep_cmyk=keep_cmyk)
        preview = ctfilter.read(path, keep_cmyk=keep_cmyk, size=box)
        assert preview.shape[:2] == shape and preview.shape[2:] == whole.shape[2:]
        numpy.testing.assert_array_equal(preview, box_reduce(whole, shape[1], shape[0]))


@pytest.mark.parametrize("size, error", [((0, 5), ValueError), ((5, -1), ValueError),
                                         ((5,), TypeError), ("ab", TypeError),
                                         ((2.5, 3), TypeError)])
def test_a_bad_size_is_refused_in_words(sample, size, error):
    with pytest.raises(error, match="size must be"):
        ctfilter.read(sample(8, 6), size=size)
