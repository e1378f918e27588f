# SPDX-License-Identifier: MIT
"""What prepress needs kept: the exact resolution both ways, gray files read,
gray and CMYK files written, pad bytes, and the name a Pillow save records."""

import numpy
import pytest
from PIL import Image

import ctfilter
import ctfilter.pillow

from conftest import header


def inch_file(width, height, separations, size=b"+.10000000E+01+.10000000E+01", mask=8):
    """A file in inches, one inch each way unless `size` says otherwise."""
    h = header(width, height, separations, units=1, mask=(0, mask))
    h[1028:1056] = size
    return bytes(h)


def test_gray_files_read_as_height_by_width(tmp_path, kernel_balance):
    pixels = numpy.arange(15, dtype=numpy.uint8).reshape(3, 5)
    padded = numpy.concatenate([pixels, numpy.full((3, 1), 0xEE, numpy.uint8)], axis=1)
    for name, stored in (("plain", pixels), ("padded", padded)):
        path = tmp_path / f"{name}.sct"
        path.write_bytes(inch_file(5, 3, 1) + stored.tobytes())
        assert ctfilter.info(path) == ctfilter.Info(5, 3, "Gray", (5, 3))
        numpy.testing.assert_array_equal(ctfilter.read(path), pixels)


@pytest.mark.parametrize("size,resolution", [
    (b"+.66666667E+00+.66666667E+00", (300, 300)),      # the probe's 299
    (b"+.10413499E+00+.10413499E+00", (96.03, 96.03)),
    (b"+-.2666666E+01+-.3413333E+01", None),           # its own minus sign
    (b"+.00000000E+00+.10000000E+01", None),
])
def test_info_gives_the_exact_resolution_or_none(tmp_path, size, resolution):
    path = tmp_path / "r.sct"
    width = 200 if resolution == (300, 300) else 10
    path.write_bytes(inch_file(width, width, 3, size, mask=7) + bytes(3 * width * width))
    try:
        got = ctfilter.info(path).resolution
    except ctfilter.FormatError:
        got = None  # a zero size the module refuses
    assert got == resolution
    if resolution is None:
        return
    with Image.open(path) as image:
        assert image.info["dpi"] == resolution


def test_unknown_resolution_has_no_dpi(tmp_path):
    path = tmp_path / "neg.sct"
    path.write_bytes(inch_file(4, 2, 3, b"+-.2666666E+01+-.3413333E+01", mask=7) + bytes(24))
    with Image.open(path) as image:
        assert "dpi" not in image.info


@pytest.mark.parametrize("width", [1, 6, 7])
@pytest.mark.parametrize("pad", [False, True])
def test_gray_and_cmyk_round_trips_byte_exact(tmp_path, kernel_balance, width, pad):
    rng = numpy.random.default_rng(width)
    gray = rng.integers(0, 256, (4, width), numpy.uint8)
    inks = rng.integers(0, 256, (4, width, 4), numpy.uint8)
    line = width + (1 if pad and width % 2 else 0)
    for array, options, separations in ((gray, {"keep_gray": True}, 1),
                                        (inks, {"keep_cmyk": True}, 4)):
        path = tmp_path / "out.sct"
        ctfilter.write(path, array, pad=pad, dpi=300, **options)
        data = path.read_bytes()
        assert len(data) == 2048 + 4 * separations * line
        assert data[1025] == separations and data[1027] == (8 if separations == 1 else 15)
        assert data[1024] == 1  # inches
        assert ctfilter.info(path).resolution == (300, 300)
        back = ctfilter.read(path, keep_cmyk=True)
        numpy.testing.assert_array_equal(back, array)
    # CMYK samples are stored as 255 minus the ink, separation by separation.
    stored = numpy.frombuffer(data[2048:], numpy.uint8).reshape(4, 4, line)[:, :, :width]
    numpy.testing.assert_array_equal(stored, 255 - inks.transpose(0, 2, 1))


def test_rgb_keeps_the_module_file_but_for_the_resolution(tmp_path, kernel_balance):
    rgb = numpy.random.default_rng(1).integers(0, 256, (3, 5, 3), numpy.uint8)
    plain = tmp_path / "plain.sct"
    ctfilter.write(plain, rgb)
    with_dpi = tmp_path / "dpi" / "plain.sct"
    with_dpi.parent.mkdir()
    ctfilter.write(with_dpi, rgb, dpi=(96.01, 72))
    a = plain.read_bytes()
    b = with_dpi.read_bytes()
    assert len(a) == len(b) == 2048 + 45
    assert a[1028:1056] == b"+.26666666E+01+.34133333E+01" and a[1024] == 0
    assert ctfilter.info(with_dpi).resolution == (96.01, 72)
    assert a[1080:] == b[1080:]
    padded = tmp_path / "padded.sct"
    ctfilter.write(padded, rgb, pad=True)
    assert len(padded.read_bytes()) == 2048 + 3 * 3 * 6
    numpy.testing.assert_array_equal(ctfilter.read(padded)[:, :5], rgb)


@pytest.mark.parametrize("array,options,words", [
    (numpy.zeros((2, 3, 3), numpy.uint8), {"keep_gray": True}, "keep_gray"),
    (numpy.zeros((2, 3, 3), numpy.uint8), {"keep_cmyk": True}, "keep_cmyk"),
    (numpy.zeros((2, 3), numpy.uint8), {"keep_gray": True, "keep_cmyk": True}, "together"),
    (numpy.zeros((2, 3), numpy.uint8), {"dpi": 0}, "dpi"),
    (numpy.zeros((2, 3), numpy.uint8), {"dpi": (300, -1)}, "dpi"),
    (numpy.zeros((2, 3), numpy.uint8), {"dpi": 2000000}, "dpi"),
])
def test_bad_write_options_are_value_errors_and_leave_the_file(tmp_path, array, options, words):
    path = tmp_path / "kept.sct"
    path.write_bytes(b"old")
    with pytest.raises(ValueError, match=words):
        ctfilter.write(path, array, **options)
    assert path.read_bytes() == b"old"


def test_pillow_saves_gray_cmyk_dpi_pad_and_the_name_given(tmp_path, kernel_balance):
    rng = numpy.random.default_rng(2)
    gray = Image.fromarray(rng.integers(0, 256, (3, 7), numpy.uint8), "L")
    target = tmp_path / "gray.sct"
    gray.save(target, dpi=(300, 300), pad=True)
    data = target.read_bytes()
    assert data[1025] == 1 and len(data) == 2048 + 3 * 8
    # The name the user gave, not the private folder the file was made in.
    assert data[:80].rstrip(b"\0") == bytes(str(target), "utf-8")[:80]
    with Image.open(target) as image:
        assert image.mode == "L" and image.info["dpi"] == (300, 300)
        numpy.testing.assert_array_equal(numpy.asarray(image), numpy.asarray(gray))

    cmyk = Image.fromarray(rng.integers(0, 256, (3, 4, 4), numpy.uint8), "CMYK")
    cmyk.save(tmp_path / "cmyk.sct")
    with ctfilter.pillow.open(tmp_path / "cmyk.sct", keep_cmyk=True) as image:
        numpy.testing.assert_array_equal(numpy.asarray(image), numpy.asarray(cmyk))

    rgb = Image.fromarray(rng.integers(0, 256, (3, 4, 3), numpy.uint8))
    rgb.info["dpi"] = (150, 150)  # the image's own resolution is kept
    rgb.save(tmp_path / "rgb.sct")
    assert ctfilter.info(tmp_path / "rgb.sct").resolution == (150, 150)
    assert (tmp_path / "rgb.sct").read_bytes()[:80].rstrip(b"\0") == \
        bytes(str(tmp_path / "rgb.sct"), "utf-8")[:80]
