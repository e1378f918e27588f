# SPDX-License-Identifier: MIT
"""Scitex CT files as NumPy arrays, through the ctfilter module.

The package is a host of the filter module, as ctconv is: it loads the module
through the kernel (``$CTFILTER_MODULE``, else the module it was built
against) and calls its operations. Files are decoded and encoded without the
interpreter lock held, so threads read and write files at the same time.

    import ctfilter
    image = ctfilter.read("scan.sct")          # (height, width, 3) uint8, RGB
    ctfilter.write("copy.sct", image[::-1].copy())
    ctfilter.convert("scan.sct", "scan.png")   # as ctconv decode converts it
    with open("scan.sct", "rb") as f:          # binary file objects too
        image = ctfilter.read(f)

``import ctfilter.pillow`` makes Pillow open and save ``.sct``/``.ct`` files.
"""

import operator
import os
from collections import namedtuple

import numpy

from ._errors import FormatError
from ._version import __version__
from . import _ctfilter
from . import _files
from ._convert import convert

__all__ = ["FormatError", "Info", "info", "read", "write", "convert", "module_path",
           "__version__"]

class Info(namedtuple("Info", "width height colour resolution")):
    """What the header of a file says: width and height in pixels, colour
    "RGB" (three separations), "CMYK" (four) or "Gray" (one), resolution (x, y)
    in pixels per inch, exact from the header's physical sizes and rounded to
    two decimals, or None when the header gives no usable one (sizes not
    positive and finite).

    Beside the four fields (the tuple, compared as it is), attributes: ``name``
    (the name field, "" when empty), ``orientation`` (the scan direction as a
    TIFF/EXIF orientation: 1 as stored, 6 turned 90 degrees, ...; an unknown
    one is 1, with a RuntimeWarning) and ``units`` ("millimetres" or "inches",
    of the physical sizes)."""

    def __new__(cls, width, height, colour, resolution, name="", orientation=1,
                units="millimetres"):
        record = super().__new__(cls, width, height, colour, resolution)
        record.name = name
        record.orientation = orientation
        record.units = units
        return record

# Rendering intents by the names ctconv gives them.
_INTENTS = {
    "perceptual": _ctfilter.INTENT_PERCEPTUAL,
    "relative": _ctfilter.INTENT_RELATIVE,
    "saturation": _ctfilter.INTENT_SATURATION,
    "absolute": _ctfilter.INTENT_ABSOLUTE,
}

_COLOURS = {1: "Gray", 3: "RGB", 4: "CMYK"}

# The names write() takes for a path, as ctconv's encode does (any case).
CT_EXTENSIONS = (".sct", ".ct")

# The largest resolution a header holds, in pixels per inch (the host core's
# limit, which the extension checks again).
_MAX_DPI = 1000000


def _profile(path, what):
    try:
        return os.fsencode(path)
    except TypeError:
        raise TypeError(
            f"{what} must be str, bytes or os.PathLike, not {type(path).__name__}"
        ) from None


def is_ct_name(path):
    """Whether a path names a Scitex CT file by its extension, ``.sct`` or
    ``.ct`` in any case, as ctconv's encode requires of its output."""
    return os.path.splitext(os.fsdecode(path))[1].lower() in CT_EXTENSIONS


def module_path():
    """The path the module was loaded from, or will be on first use:
    ``$CTFILTER_MODULE`` when set, else the module beside the kernel library
    this package runs with (where a build tree and an install both put it)."""
    return _ctfilter.module_path()


def info(file):
    """The header of a Scitex CT file as an :class:`Info` record.

    ``file`` is a path (str, bytes or os.PathLike) or a binary file object
    open for reading; of a file object the header is read from its current
    position (a seekable one is put back there afterwards; it is never
    closed).

    Raises :class:`FormatError` (an ``OSError``) for a file the module does
    not read, and ``OSError`` (``FileNotFoundError``, ``PermissionError``,
    ...) with the file name when it cannot be opened.
    """
    with _files.readable(file, header_only=True) as path:
        width, height, separations, x, y = _ctfilter.info(path)
        name, orientation, units = _ctfilter.facts(path)
    resolution = None if x is None else (round(x, 2), round(y, 2))
    return Info(width, height, _COLOURS[separations], resolution, name, orientation, units)


def _size(size):
    """A preview box as two whole numbers of pixels from 1 up."""
    try:
        width, height = size
        width, height = operator.index(width), operator.index(height)
    except (TypeError, ValueError):
        raise TypeError(f"size must be (width, height), not {size!r}") from None
    if width < 1 or height < 1:
        raise ValueError(f"size must be at least one pixel each way, not {size!r}")
    return width, height


def read(file, keep_cmyk=False, cmyk_profile=None, rgb_profile=None,
         intent="perceptual", bpc=False, allow_truncated=False, size=None):
    """Decodes a Scitex CT file into a new C-contiguous ``uint8`` array.

    With ``size=(width, height)`` the array is a preview that fits that box,
    the image's proportions kept (an 8000x6000 file in ``(256, 256)`` gives
    ``(192, 256, 3)``): each pixel the rounded mean of the file's pixels it
    covers, the same preview every host of ctfilter makes, without the whole
    image ever being held. A box the image fits already gives the whole image.

    RGB files give ``(height, width, 3)`` red, green, blue; gray (one
    separation) files ``(height, width)``. CMYK files give
    the same, converted by the colour library: by the device formula, or,
    with ``cmyk_profile`` (a CMYK ICC profile file), through that profile to
    ``rgb_profile`` (an RGB profile file; built-in sRGB when None) with the
    rendering ``intent`` ("perceptual", "relative", "saturation" or
    "absolute") and black-point compensation when ``bpc``. With
    ``keep_cmyk`` a CMYK file gives ``(height, width, 4)`` ink amounts cyan,
    magenta, yellow, black, 0 = no ink; an RGB file still gives RGB.

    With ``allow_truncated`` (ctconv's ``--allow-truncated``) a file whose
    pixel data ends early is read: the rows that are missing come out black,
    and a ``RuntimeWarning`` names them.

    ``file`` is a path (str, bytes or os.PathLike) or a binary file object
    open for reading, seekable or not: the file is read from its current
    position to its end, and the object is left open. The module's rows are
    written straight into the array.

    Raises :class:`FormatError` (an ``OSError`` and a ``ValueError``) for a
    file the module does not read, ``OSError`` with the file name when it (or
    a profile) cannot be opened, ``ValueError`` for an unknown intent or a
    profile that cannot be used, ``MemoryError``.
    """
    try:
        intent_value = _INTENTS[intent]
    except (KeyError, TypeError):
        raise ValueError(
            f"unknown rendering intent {intent!r} (use {', '.join(_INTENTS)})"
        ) from None
    cmyk = None if cmyk_profile is None else _profile(cmyk_profile, "cmyk_profile")
    rgb = None if rgb_profile is None else _profile(rgb_profile, "rgb_profile")
    asked = (0, 0) if size is None else _size(size)
    with _files.readable(file) as path:
        return _ctfilter.read(path, bool(keep_cmyk), cmyk, rgb, intent_value, bool(bpc),
                              bool(allow_truncated), *asked)


def _resolution(dpi):
    """``dpi`` as an (x, y) pair of floats: a number, or any sequence of two
    numbers (a tuple, a list, a NumPy array), each above 0 and at most
    1000000 pixels per inch."""
    if dpi is None:
        return None
    values = numpy.asarray(dpi, dtype=object)
    if values.ndim == 0:
        values = numpy.array([dpi, dpi], dtype=object)
    if values.shape != (2,):
        raise ValueError(f"dpi must be a number or a pair of numbers (x, y), not {dpi!r}")
    pair = []
    for value in values:
        if isinstance(value, (bool, numpy.bool_, str, bytes)):
            raise ValueError(f"dpi must be numbers of pixels per inch, not {value!r}")
        try:
            number = float(value)
        except (TypeError, ValueError):
            raise ValueError(f"dpi must be numbers of pixels per inch, not {value!r}") from None
        if not 0 < number <= _MAX_DPI:  # also refuses NaN
            raise ValueError(f"dpi must be above 0 and at most {_MAX_DPI} pixels per inch, "
                             f"not {value!r}")
        pair.append(number)
    return tuple(pair)


def write(file, array, dpi=None, pad=False, keep_cmyk=False, keep_gray=False, any_name=False,
          name=None, orientation=None):
    """Encodes an image as a Scitex CT file: three separations (RGB) unless
    ``keep_gray`` or ``keep_cmyk`` asks for one or four.

    ``array`` is ``uint8`` and C-contiguous (anything else is refused with
    ``ValueError``; ``numpy.ascontiguousarray(a, dtype=numpy.uint8)`` makes
    one): ``(height, width, 3)`` RGB, ``(height, width)`` gray (spread to
    the three separations) or ``(height, width, 4)`` RGBA (alpha dropped),
    as ctconv encodes gray, RGB and RGBA images: a 2-D array stays an RGB
    file unless ``keep_gray`` is true, which writes it as a gray (one
    separation) file. With ``keep_cmyk`` the array is ``(height, width, 4)``
    ink amounts cyan, magenta, yellow, black (0 = no ink; not RGBA), written
    as a CMYK file. Other array-likes go through ``numpy.asarray`` first.

    ``dpi`` (a number or any sequence of two, x and y, in pixels per inch,
    rounded to hundredths) goes into the file's physical sizes, so that
    readers and the module's own probe give it back; without it the file
    keeps the module's fixed sizes. ``pad`` writes a pad byte after every
    separation line of an odd width, as ImageMagick expects; even widths are
    never padded.

    ``name`` (a str) goes into the header's name field: at most 80 characters
    of Latin-1, else ``ValueError`` in words before anything is written (never
    shortened, as in ctconv); without it the field holds the file's name.
    ``orientation`` (a TIFF/EXIF orientation, 1 to 8) goes into the scan
    direction; the pixels are written as given.

    ``file`` is a path or a binary file object open for writing. A path must
    end in ``.sct`` or ``.ct`` (any case), as ctconv's encode requires, unless
    ``any_name`` is true. The kernel writes the file beside the target under
    a hidden temporary name, renamed over it only when complete: an existing
    file survives any failure and keeps its mode, and a symbolic link at the
    path is followed. Where no temporary can be made (a folder this process
    may not write, holding a file it may), the file is overwritten in place,
    with a ``RuntimeWarning``. Writes to one path from several threads
    happen one after the other. A file object is given the whole file once
    it is made (nothing when it fails), at its current position, and is left
    open; the header's name field holds its ``name`` when it has one.

    Raises ``OSError`` with the file name (``FileNotFoundError``,
    ``PermissionError``, ...) when the file cannot be created or written,
    ``ValueError`` for an array, a name or a ``dpi`` it does not take,
    ``MemoryError``.
    """
    if _files.is_file_object(file, "write"):
        _write_object(file, array, None, dpi, pad, keep_cmyk, keep_gray, name, orientation)
        return
    resolution = _resolution(dpi)
    array = numpy.asarray(array)
    options = (bool(pad), bool(keep_cmyk), bool(keep_gray))
    target = _files.path_argument(file)
    if not any_name and not is_ct_name(target):
        raise ValueError(f"{os.fsdecode(target)}: writes Scitex CT files: name the file .sct "
                         f"or .ct (or pass any_name=True)")
    _ctfilter.write(target, array, resolution, *options, None, _title(name),
                    _orientation(orientation))


def _title(name):
    """A name for the header's field: a str, or None."""
    if name is not None and not isinstance(name, str):
        raise TypeError(f"name must be str, not {type(name).__name__}")
    return name


def _orientation(orientation):
    """An orientation for the scan direction: 0 for none, else 1 to 8."""
    if orientation is None:
        return 0
    if isinstance(orientation, bool) or not isinstance(orientation, int) \
            or not 1 <= orientation <= 8:
        raise ValueError(f"orientation must be a TIFF/EXIF orientation from 1 to 8, "
                         f"not {orientation!r}")
    return orientation


def _write_object(file, array, recorded, dpi, pad, keep_cmyk, keep_gray, title=None,
                  orientation=None):
    """write() into a file object, the header's name field `recorded` (else
    the object's name)."""
    resolution = _resolution(dpi)
    array = numpy.asarray(array)
    with _files.writable(file, recorded) as (path, name):
        _ctfilter.write(path, array, resolution, bool(pad), bool(keep_cmyk), bool(keep_gray),
                        name, _title(title), _orientation(orientation))
