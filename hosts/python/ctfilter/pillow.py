# SPDX-License-Identifier: MIT
"""A Pillow plugin for Scitex CT files, through the ctfilter module.

``import ctfilter.pillow`` registers the format "SCT" (extensions ``.sct``
and ``.ct``, MIME type ``image/x-sct``), so that ``PIL.Image.open("x.sct")``
and ``image.save("x.sct")`` work:

- Opening reads the header only; the pixels are decoded by ``load()`` (or
  whatever needs them). RGB files open as "RGB" images, gray (one
  separation) files as "L"; CMYK files as "RGB" too,
  converted by the colour library's device formula, unless the ink amounts are
  asked for before loading, with ``image.draft("CMYK", None)`` or
  ``ctfilter.pillow.open(path, keep_cmyk=True)``: then the image is "CMYK"
  (0 = no ink, as Pillow has it).
- ``image.draft(mode, (width, height))`` (which ``Image.thumbnail`` calls)
  makes the image the host core's preview at a whole fraction of its size
  that is still at least the one asked: only that preview is ever held.
- ``image.info["dpi"]`` holds the file's resolution in pixels per inch (to
  two decimals), absent when the header gives no usable one.
- The module reads files by name: an image opened from a file object without
  a name (``io.BytesIO``, a socket) is first copied to a private temporary
  file, which is removed once the image is loaded or closed.
- Saving: "L" images are written as gray (one separation) files, "CMYK" as
  CMYK files of their inks, "RGB" through the module as it writes them,
  "RGBA" without its alpha, any other mode through Pillow's own conversion
  to "RGB". The ``dpi`` save option (else the image's ``info["dpi"]``) goes
  into the file's physical sizes; ``pad=True`` writes a pad byte after each
  separation line of an odd width. Pillow opens the target itself, so it is
  Pillow that creates or overwrites it; the file is made in a private
  temporary folder and copied into it, with the name the user gave in its
  header. A save that fails after Pillow opened the target leaves it empty
  (Pillow's own PNG save does the same); ``ctfilter.write`` keeps the old
  file instead.
- Errors are Pillow's: a file tagged as a Scitex CT file that the module
  refuses raises ``PIL.UnidentifiedImageError`` from ``Image.open`` (also a
  ``ctfilter.FormatError``), with the module's words; a file whose pixel data
  ends early raises ``OSError`` "image file is truncated (N of M rows)" from
  ``load()`` (a ``ctfilter.FormatError`` too), unless
  ``ImageFile.LOAD_TRUNCATED_IMAGES`` is true: then, as ctconv's
  ``--allow-truncated``, the rows that are there are loaded, the rest come
  out black, and a ``RuntimeWarning`` names them.
"""

import builtins
import os
import shutil
import tempfile
import weakref

import numpy
from PIL import Image, ImageFile, UnidentifiedImageError

import ctfilter
from ctfilter import _ctfilter
from ctfilter import _files

FORMAT = "SCT"
EXTENSIONS = (".sct", ".ct")
MIME = "image/x-sct"

__all__ = ["open", "SctImageFile", "UnidentifiedCtFile", "FORMAT", "EXTENSIONS", "MIME"]

# The first bytes of a file that this plugin takes for a Scitex CT file
# without asking the module: the "CT" tag, millimetres or inches, a
# separation count and a mask the probe takes (whatever the count is, so that
# a grayscale file is named as such). A file that lacks them is left to Pillow's other formats,
# unless its name says it is ours and the module reads it.
_HEADER_SIZE = _ctfilter.HEADER_SIZE
_TAG_OFFSET = 80
_TAG = b"CT"
_UNITS_OFFSET = 1024
_SEPARATIONS_OFFSET = 1025
_MASK_OFFSET = 1026

_COPY_BLOCK = 1 << 20


# The host core's words for pixel data shorter than the header says.
_TRUNCATED_WORDS = "truncated pixel data"


class UnidentifiedCtFile(ctfilter.FormatError, UnidentifiedImageError):
    """A file that looks like a Scitex CT file and that the module refuses:
    Pillow's error for a file it cannot identify, and the package's."""


UnidentifiedCtFile.__module__ = "ctfilter.pillow"


def _truncation(error, path):
    """Pillow's "image file is truncated" error for the host core's refusal of
    a file cut short: the whole rows there, counted at the line length the
    module takes for a short file (width + 1), of the file's height (whatever
    size a draft asked for)."""
    try:
        width, height, separations = _ctfilter.info(path)[:3]
        data = max(os.path.getsize(path) - _HEADER_SIZE, 0)
    except (OSError, ValueError):
        return error
    rows = min(data // ((width + 1) * separations), height)
    return ctfilter.FormatError(f"image file is truncated ({rows} of {height} rows)",
                                error.filename, error.reason)


def _looks_like_ct(header):
    return (
        len(header) > _MASK_OFFSET + 1
        and header[_TAG_OFFSET:_TAG_OFFSET + len(_TAG)] == _TAG
        and header[_UNITS_OFFSET] in (0, 1)
        and 0 < header[_SEPARATIONS_OFFSET] < 0x80
        and header[_MASK_OFFSET] == 0
        and 0 < header[_MASK_OFFSET + 1] < 0x80
    )


def _named_ours(filename):
    return os.path.splitext(os.fsdecode(filename))[1].lower() in EXTENSIONS


def _accept(prefix):
    # Pillow shows a plugin the first 16 bytes; the tag lies further in, so
    # the decision is made when the file is opened.
    return True


def _remove(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


def _set_mode(image, mode):
    # Pillow 10.1 made "mode" a read-only property over "_mode".
    if isinstance(getattr(type(image), "mode", None), property):
        image._mode = mode
    else:
        image.mode = mode


def _same_file(fp, name):
    try:
        a = os.fstat(fp.fileno())
        b = os.stat(name)
    except (AttributeError, OSError, TypeError, ValueError):
        return False
    return (a.st_dev, a.st_ino) == (b.st_dev, b.st_ino)


class SctImageFile(ImageFile.ImageFile):
    """A Scitex CT file opened by Pillow: the header now, the pixels on load."""

    format = FORMAT
    format_description = "Scitex CT"
    _ct_spool = None  # the finalizer that removes a spooled copy
    _ct_colour = None

    def _open(self):
        header = self.fp.read(_HEADER_SIZE)
        looks_ct = _looks_like_ct(header)
        name = self.filename
        if not name:
            # A file object whose name is the file it reads is read by name.
            name = getattr(self.fp, "name", None)
            if not (isinstance(name, (str, bytes)) and name and _same_file(self.fp, name)):
                name = None
        if not looks_ct and not (name and _named_ours(name)):
            raise SyntaxError("not a Scitex CT file")

        if name:
            path = os.fsencode(name)
        else:
            path = self._spool()
        try:
            header_info = ctfilter.info(path)
        except ctfilter.FormatError as error:
            self._remove_spool()
            if not looks_ct:
                raise SyntaxError(str(error)) from None
            # Said of the name the caller knows, never of a spooled copy.
            shown = os.fsdecode(name) if name else _files.shown_name(self.fp)
            raise UnidentifiedCtFile(f"{shown}: {error.reason}", shown, error.reason) from None
        except BaseException:
            self._remove_spool()
            raise

        self._ct_path = path
        self._ct_colour = header_info.colour
        self._size = (header_info.width, header_info.height)
        self._ct_full_size = self._size
        _set_mode(self, "L" if header_info.colour == "Gray" else "RGB")
        if header_info.resolution is not None:
            self.info["dpi"] = header_info.resolution
        # The name field as a title, the scan direction as EXIF orientation
        # (so that ImageOps.exif_transpose turns the image for viewing).
        if header_info.name:
            self.info["Title"] = header_info.name
        if header_info.orientation != 1:
            self.info["exif"] = _exif_orientation(header_info.orientation)
        self.tile = [("ctfilter", (0, 0) + self.size, 0, (path, header_info.colour, False))]

    def _spool(self):
        """Copies the file object to a private temporary file."""
        descriptor, spooled = tempfile.mkstemp(prefix="ctfilter-", suffix=".sct")
        self._ct_spool = weakref.finalize(self, _remove, spooled)
        try:
            with builtins.open(descriptor, "wb") as out:
                self.fp.seek(0)
                shutil.copyfileobj(self.fp, out, _COPY_BLOCK)
        except BaseException:
            self._remove_spool()
            raise
        return os.fsencode(spooled)

    def _remove_spool(self):
        if self._ct_spool is not None:
            self._ct_spool()

    def draft(self, mode, size):
        """Before the image is loaded: asks for the inks of a CMYK file
        ("CMYK") or the converted colours ("RGB"), and, with a size, for the
        image reduced by the largest whole factor that keeps it at least
        that size both ways (``Image.thumbnail`` asks so): the host core's
        preview of the file at that size, each pixel the mean of those it
        covers."""
        if not self.tile:
            return None
        changed = False
        if mode in ("RGB", "CMYK") and self._ct_colour == "CMYK":
            if mode != self.mode:
                _set_mode(self, mode)
            changed = True
        if size:
            width, height = self._ct_full_size
            factor = min(width // max(1, int(size[0])), height // max(1, int(size[1])))
            if factor >= 2:
                self._size = (-(-width // factor), -(-height // factor))
                self.tile = [("ctfilter", (0, 0) + self.size, 0,
                              (self._ct_path, self._ct_colour, True))]
                changed = True
        return (self.mode, (0, 0) + self.size) if changed else None

    def load_end(self):
        self._remove_spool()

    def close(self):
        try:
            super().close()
        finally:
            self._remove_spool()


def _row_table(im, size):
    """The address of the table of row addresses of a Pillow image of four
    bytes a pixel ("RGB", "CMYK") and of this size, or None where this
    Pillow does not tell it."""
    try:
        pointers = dict(im.unsafe_ptrs)
    except (AttributeError, TypeError, ValueError):
        return None
    if im.mode not in ("RGB", "CMYK") or tuple(im.size) != tuple(size):
        return None
    if not pointers.get("image32") or not pointers.get("image"):
        return None
    return pointers["image"]


class _Decoder(ImageFile.PyDecoder):
    """Decodes the whole image through the module by its file name, the
    module's rows written straight into the image's own memory (Pillow keeps
    "RGB" and "CMYK" as four bytes a pixel); where this Pillow does not show
    its rows, through an array handed to its raw decoder."""

    _pulls_fd = True

    def decode(self, buffer):
        path, colour, drafted = self.args
        keep_cmyk = self.mode == "CMYK"
        size = (self.state.xsize, self.state.ysize)
        # A drafted image is the preview of exactly its size.
        asked = size if drafted else (0, 0)
        whole = (self.state.xoff, self.state.yoff) == (0, 0) and size == tuple(self.im.size)
        rows = _row_table(self.im, size) if whole else None
        allow = bool(ImageFile.LOAD_TRUNCATED_IMAGES)
        try:
            if rows is not None:
                _ctfilter._read_into_rows(path, rows, size[0], size[1], keep_cmyk, allow, *asked)
            else:
                pixels = _ctfilter.read(path, keep_cmyk, None, None, 0, False, allow, *asked, True)
                self.set_as_raw(pixels, self.mode)
        except ctfilter.FormatError as error:
            if not error.reason.startswith(_TRUNCATED_WORDS):
                raise
            raise _truncation(error, path) from None
        return -1, 0


def _exif_orientation(orientation):
    """An EXIF block ("Exif" and a big-endian TIFF directory) of one
    Orientation entry."""
    return (b"Exif\x00\x00MM\x00\x2a\x00\x00\x00\x08\x00\x01\x01\x12\x00\x03"
            b"\x00\x00\x00\x01\x00" + bytes([orientation]) + b"\x00\x00\x00\x00\x00\x00")


def _save(image, fp, filename):
    options = image.encoderinfo
    dpi = options.get("dpi")
    if dpi is None:
        # The image's own, where it is one the format can hold.
        dpi = image.info.get("dpi")
        try:
            if not all(0 < float(v) <= 1000000 for v in dpi):
                dpi = None
        except (TypeError, ValueError):
            dpi = None
    keep_gray = image.mode == "L"
    keep_cmyk = image.mode == "CMYK"
    if image.mode not in ("RGB", "L", "CMYK"):
        image = image.convert("RGB")
    pixels = numpy.asarray(image)
    # The header records the name the user gave, not that of the private
    # file the module writes first.
    # The name: name=, else the image's title; the scan direction:
    # orientation=, else its EXIF orientation (the pixels as they are).
    title = options.get("name", image.info.get("Title"))
    orientation = options.get("orientation")
    if orientation is None:
        orientation = image.getexif().get(0x0112)
        if not isinstance(orientation, int) or not 1 <= orientation <= 8:
            orientation = None
    ctfilter._write_object(fp, pixels, os.fsdecode(filename) if filename else None, dpi,
                           bool(options.get("pad", False)), keep_cmyk, keep_gray,
                           title if isinstance(title, str) else None, orientation)


def open(fp, keep_cmyk=False):
    """Opens a Scitex CT file (a path or a file object) as a Pillow image;
    with ``keep_cmyk`` a CMYK file is a "CMYK" image of its inks."""
    image = Image.open(fp, formats=[FORMAT])
    if keep_cmyk:
        image.draft("CMYK", None)
    return image


Image.register_open(FORMAT, SctImageFile, _accept)
Image.register_decoder("ctfilter", _Decoder)
Image.register_save(FORMAT, _save)
Image.register_extensions(FORMAT, list(EXTENSIONS))
Image.register_mime(FORMAT, MIME)
