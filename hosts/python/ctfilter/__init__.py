# SPDX-License-Identifier: MIT
"""Scitex CT files as NumPy arrays, through the ctfilter module.

The package is a host of the filter module, as ctconv is: it loads the module
through the kernel (``$CTFILTER_MODULE``, else the module it was built
against) and calls its operations. Files are decoded and encoded without the
interpreter lock held, so threads read and write files at the same time.

    import ctfilter
    image = ctfilter.read("scan.sct")          # (height, width, 3) uint8, RGB
    ctfilter.write("copy.sct", image[::-1].copy())

``import ctfilter.pillow`` makes Pillow open and save ``.sct``/``.ct`` files.
"""

import operator
import os
from collections import namedtuple

import numpy

from ._errors import FormatError
from . import _ctfilter

__all__ = ["FormatError", "Info", "info", "read", "write", "module_path"]

Info = namedtuple("Info", "width height colour resolution")
Info.__doc__ = """What the header of a file says: width and height in pixels, colour
"RGB" (three separations), "CMYK" (four) or "Gray" (one), resolution (x, y) in
pixels per inch, exact from the header's physical sizes and rounded to two
decimals, or None when the header gives no usable one (sizes not positive and
finite)."""

# Rendering intents by the names ctconv gives them.
_INTENTS = {
    "perceptual": _ctfilter.INTENT_PERCEPTUAL,
    "relative": _ctfilter.INTENT_RELATIVE,
    "saturation": _ctfilter.INTENT_SATURATION,
    "absolute": _ctfilter.INTENT_ABSOLUTE,
}

_COLOURS = {1: "Gray", 3: "RGB", 4: "CMYK"}


def _path(path, what="path"):
    try:
        return os.fsencode(path)
    except TypeError:
        raise TypeError(
            f"{what} must be str, bytes or os.PathLike, not {type(path).__name__}"
        ) from None


def module_path():
    """The path the module was loaded from, or will be on first use:
    ``$CTFILTER_MODULE`` when set, else the module beside the kernel library
    this package runs with (where a build tree and an install both put it)."""
    return _ctfilter.module_path()


def info(path):
    """The header of a Scitex CT file as an :class:`Info` record.

    Raises :class:`FormatError` for a file the module does not read, and
    ``OSError`` (``FileNotFoundError``, ``PermissionError``, ...) with the
    file name when it cannot be opened.
    """
    width, height, separations, x, y = _ctfilter.info(_path(path))
    resolution = None if x is None else (round(x, 2), round(y, 2))
    return Info(width, height, _COLOURS[separations], resolution)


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


def read(path, keep_cmyk=False, cmyk_profile=None, rgb_profile=None,
         intent="perceptual", bpc=False, size=None):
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

    The module's rows are written straight into the array. Paths are str,
    bytes or os.PathLike.

    Raises :class:`FormatError` for a file the module does not read,
    ``OSError`` with the file name when it (or a profile) cannot be opened,
    ``ValueError`` for an unknown intent or a profile that cannot be used,
    ``MemoryError``.
    """
    try:
        intent_value = _INTENTS[intent]
    except (KeyError, TypeError):
        raise ValueError(
            f"unknown rendering intent {intent!r} (use {', '.join(_INTENTS)})"
        ) from None
    return _ctfilter.read(
        _path(path),
        bool(keep_cmyk),
        None if cmyk_profile is None else _path(cmyk_profile, "cmyk_profile"),
        None if rgb_profile is None else _path(rgb_profile, "rgb_profile"),
        intent_value,
        bool(bpc),
        *((0, 0) if size is None else _size(size)),
    )


def write(path, array, dpi=None, pad=False, keep_cmyk=False, keep_gray=False,
          _name=None):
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

    ``dpi`` (a number or an ``(x, y)`` pair, pixels per inch, rounded to
    hundredths) goes into the file's physical sizes, so that readers and the
    module's own probe give it back; without it the file keeps the module's
    fixed sizes. ``pad`` writes a pad byte after every separation line of an
    odd width, as ImageMagick expects; even widths are never padded.

    The kernel writes the file beside the target under a hidden temporary
    name, renamed over it only when complete: an existing file survives any
    failure and keeps its mode, and a symbolic link at the path is followed.
    Where no temporary can be made (a folder this process may not write,
    holding a file it may), the file is overwritten in place, with a
    ``RuntimeWarning``. Writes to one path from several threads happen one
    after the other.

    Raises ``OSError`` with the file name (``FileNotFoundError``,
    ``PermissionError``, ...) when the file cannot be created or written,
    ``ValueError`` for an array it does not take, ``MemoryError``.
    """
    if dpi is not None and not isinstance(dpi, (tuple, list)):
        dpi = (dpi, dpi)
    _ctfilter.write(_path(path), numpy.asarray(array),
                    None if dpi is None else tuple(float(v) for v in dpi),
                    bool(pad), bool(keep_cmyk), bool(keep_gray),
                    None if _name is None else _path(_name, "_name"))
