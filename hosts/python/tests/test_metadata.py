# SPDX-License-Identifier: MIT
"""The header beyond the image in Python and Pillow: the name field, the scan
direction as an orientation (Pillow's EXIF, so that ImageOps.exif_transpose
turns the image), the units; and write's name and orientation, refused in
words where the field cannot hold them."""

import io
import re
import warnings

import numpy
import pytest
from PIL import Image, ImageOps

import ctfilter
import ctfilter.pillow  # noqa: F401 (registers the plugin)

from conftest import header


def ct_file(path, name=b"", direction=0, units=1, width=5, height=3):
    """An RGB file of a pattern, one inch each way, with the fields given."""
    h = header(width, height, units=units)
    h[0:len(name)] = name
    h[1028:1056] = b"+.10000000E+01+.10000000E+01"
    h[1080] = direction
    pixels = numpy.arange(width * height * 3, dtype=numpy.uint8)
    path.write_bytes(bytes(h) + pixels.tobytes())
    return path


# Scan direction, the orientation Python gives, and numpy's turn of the
# stored array that ImageOps.exif_transpose must match.
TURNS = [
    (0, 1, lambda a: a),
    (1, 4, lambda a: a[::-1]),
    (2, 2, lambda a: a[:, ::-1]),
    (3, 3, lambda a: a[::-1, ::-1]),
    (4, 5, lambda a: a.transpose(1, 0, 2)),
    (5, 8, lambda a: numpy.rot90(a, 1)),
    (6, 6, lambda a: numpy.rot90(a, -1)),
    (7, 7, lambda a: numpy.rot90(a, 2).transpose(1, 0, 2)),
]


@pytest.mark.parametrize("direction,orientation,turn", TURNS, ids=[str(t[0]) for t in TURNS])
def test_orientation_in_info_and_pillow_exif(tmp_path, direction, orientation, turn):
    path = ct_file(tmp_path / "a.sct", direction=direction)
    assert ctfilter.info(path).orientation == orientation
    stored = ctfilter.read(path)
    with Image.open(path) as image:
        assert image.getexif().get(0x0112, 1) == orientation
        turned = numpy.asarray(ImageOps.exif_transpose(image))
    assert numpy.array_equal(turned, turn(stored))


def test_unknown_scan_direction_is_read_as_stored_with_a_warning(tmp_path):
    path = ct_file(tmp_path / "a.sct", direction=9)
    with pytest.warns(RuntimeWarning, match="an unknown scan direction 9, read as stored"):
        assert ctfilter.info(path).orientation == 1


@pytest.mark.parametrize("field,name,units,words", [
    (b"", "", 1, "inches"),
    (b"Scan 12   ", "Scan 12", 1, "inches"),
    (b"caf\xe9", "caf\u00e9", 0, "millimetres"),
])
def test_name_and_units_in_info_and_pillow(tmp_path, field, name, units, words):
    path = ct_file(tmp_path / "a.sct", name=field, units=units)
    info = ctfilter.info(path)
    assert (info.name, info.units) == (name, words)
    with Image.open(path) as image:
        assert image.info.get("Title", "") == name


def test_write_name_and_orientation_round_trip(tmp_path):
    array = numpy.arange(4 * 3 * 3, dtype=numpy.uint8).reshape(3, 4, 3)
    path = tmp_path / "out.sct"
    ctfilter.write(path, array, dpi=300, name="Archive \u00e9 7", orientation=6)
    info = ctfilter.info(path)
    assert (info.name, info.orientation) == ("Archive \u00e9 7", 6)
    assert numpy.array_equal(ctfilter.read(path), array)  # the pixels as given
    assert path.read_bytes()[:10] == b"Archive \xe9 "
    # Through Pillow: the title and EXIF orientation of an image are kept.
    again = tmp_path / "again.sct"
    with Image.open(path) as image:
        image.save(again)
    info = ctfilter.info(again)
    assert (info.name, info.orientation) == ("Archive \u00e9 7", 6)
    # ... or given.
    third = tmp_path / "third.sct"
    Image.fromarray(array).save(third, name="Given", orientation=3)
    info = ctfilter.info(third)
    assert (info.name, info.orientation) == ("Given", 3)
    # A file object gets them too.
    out = io.BytesIO()
    ctfilter.write(out, array, name="In memory", orientation=8)
    assert out.getvalue()[:9] == b"In memory" and out.getvalue()[1080] == 5


@pytest.mark.parametrize("kwargs,words", [
    ({"name": "n" * 81}, "a name of 81 characters: the header's name field holds at most 80"),
    ({"name": "\u65e5"}, "the name holds U+65E5, outside Latin-1"),
    ({"orientation": 9}, "orientation must be a TIFF/EXIF orientation from 1 to 8, not 9"),
    ({"orientation": 0}, "orientation must be a TIFF/EXIF orientation from 1 to 8, not 0"),
])
def test_write_refuses_what_the_header_cannot_hold(tmp_path, kwargs, words):
    path = tmp_path / "out.sct"
    path.write_bytes(b"kept")
    with pytest.raises(ValueError, match=re.escape(words)):
        ctfilter.write(path, numpy.zeros((2, 2, 3), numpy.uint8), **kwargs)
    assert path.read_bytes() == b"kept"


def test_other_types_are_named(tmp_path):
    path = ct_file(tmp_path / "lw.sct")
    data = bytearray(path.read_bytes())
    data[80:82] = b"LW"
    path.write_bytes(bytes(data))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(ctfilter.FormatError) as raised:
            ctfilter.info(path)
    assert raised.value.reason == "a linework (LW) file: only continuous-tone (CT) files are read"
