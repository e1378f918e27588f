# SPDX-License-Identifier: MIT
"""One file converted in this process as ``ctconv decode`` or ``ctconv
encode`` converts it.

A Scitex CT file is read and written through the module and the host core
(as ``read`` and ``write`` do), so a CT output holds the very bytes ctconv's
encode writes for the same pixels, options and name. PNG, TIFF, PPM and PGM
files are read and written by Pillow (its libpng, libtiff and netpbm code),
made to give what ctconv's own readers and writers give: the same pixels
(16-bit gray samples scaled as libpng scales them; a TIFF's rows as stored,
its orientation recorded, or turned by it with ``auto_orient``), the same
kind (gray, RGB, CMYK inks) and the same resolution.

Targets: a local path is written beside itself under a hidden temporary name
and renamed over the old file only once complete (its permission bits kept, a
symbolic link followed); any other fsspec target is written once the whole
output is made in memory, so a failure writes nothing to it.
"""

import io
import os
import stat
import tempfile
import warnings

import numpy

from ._errors import FormatError
from . import _ctfilter
from . import _files

_DECODE_OUTPUTS = {".png": "PNG", ".tif": "TIFF", ".tiff": "TIFF", ".ppm": "PPM", ".pgm": "PGM"}
_ENCODE_INPUTS = ("PNG", "TIFF", "PPM")
_TIFF_COMPRESSIONS = {"none": None, "lzw": "tiff_lzw", "deflate": "tiff_adobe_deflate"}
_METRES_PER_INCH = 0.0254
_DECODE_OPTIONS = {"keep_cmyk", "cmyk_profile", "rgb_profile", "intent", "bpc",
                   "allow_truncated", "png_level", "tiff_compression", "threads", "max_memory",
                   "auto_orient"}
_ENCODE_OPTIONS = {"keep_cmyk", "keep_gray", "pad", "resolution", "cmyk_profile", "rgb_profile",
                   "intent", "bpc", "threads", "max_memory", "auto_orient", "name"}
_ORIENTATION_TAG = 0x0112  # TIFF's Orientation, EXIF's too
# ctconv's bounds: the threads one conversion may use, and the most an input
# held whole may take unless max_memory says otherwise.
_MAX_THREADS = 256
_DEFAULT_MAX_MEMORY = 1 << 30
_MEMORY_SHIFTS = {"": 0, "k": 10, "m": 20, "g": 30}
_INT64_MAX = (1 << 63) - 1
# ctconv's reader of a CT file holds, for one row, the module's row (up to
# four bytes a pixel), its queued rows and the save's row, and the module's.
_CT_QUEUED_ROWS = 4
_MODULE_BYTES_PER_PIXEL = 3


def _name_of(place):
    """A target or source as messages name it."""
    if isinstance(place, (str, bytes, os.PathLike)):
        return os.fsdecode(place)
    path = getattr(place, "path", None)
    if isinstance(path, str) and hasattr(place, "fs"):  # an fsspec OpenFile
        return place.fs.unstrip_protocol(path) if hasattr(place.fs, "unstrip_protocol") else path
    return _files.shown_name(place)


def _local(place):
    """The local path a target or source names, or None (an fsspec URL of
    another file system, an open file)."""
    if isinstance(place, (bytes, os.PathLike)):
        return os.fsdecode(place)
    if isinstance(place, str):
        if "://" not in place and "::" not in place:
            return place
        if place.startswith("file://"):
            return place[len("file://"):]
        return None
    fs = getattr(place, "fs", None)
    if fs is not None and "file" in _protocols(fs):
        return place.path
    return None


def _protocols(fs):
    protocol = getattr(fs, "protocol", ())
    return (protocol,) if isinstance(protocol, str) else tuple(protocol)


def _extension(place):
    return os.path.splitext(_name_of(place))[1].lower()


def _open_source(source):
    """A context giving a binary file object or a local path to read."""
    local = _local(source)
    if local is not None:
        return _Given(local)
    if hasattr(source, "read"):
        return _Given(source)
    import fsspec
    return fsspec.open(source, "rb") if isinstance(source, str) else source


class _Given:
    def __init__(self, value):
        self.value = value

    def __enter__(self):
        return self.value

    def __exit__(self, *exc):
        return False


def _refuse(words):
    raise ValueError(words)


def _threads(value):
    """The threads option as ctconv's --threads takes it: 1 to 256."""
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, int) or not 1 <= value <= _MAX_THREADS:
        _refuse(f"threads needs a number from 1 to {_MAX_THREADS}, not {value!r}")
    return value


def _max_memory(value):
    """The max_memory option in bytes, as ctconv's --max-memory takes it: a
    number of bytes, or digits then K, M or G (powers of 1024); 1 GiB when not
    given."""
    if value is None:
        return _DEFAULT_MAX_MEMORY
    fault = f"max_memory needs a number of bytes (with K, M or G), not {value!r}"
    if isinstance(value, bool):
        _refuse(fault)
    if isinstance(value, int):
        if not 0 <= value <= _INT64_MAX:
            _refuse(fault)
        return value
    if not isinstance(value, str):
        _refuse(fault)
    digits = value.rstrip("KMGkmg")
    unit = value[len(digits):].lower()
    if not digits or not digits.isascii() or not digits.isdigit() or unit not in _MEMORY_SHIFTS:
        _refuse(fault)
    shift = _MEMORY_SHIFTS[unit]
    number = int(digits)
    if number > _INT64_MAX >> shift:
        _refuse(fault)
    return number << shift


def _memory_words(count, decimals=1):
    """A byte count as ctconv words it: GiB, MiB, or bytes when too few to
    show in MiB at these places."""
    if count >= 1 << 30:
        return f"{count / (1 << 30):.{decimals}f} GiB"
    if count * 10 ** decimals / (1 << 20) >= 0.5:
        return f"{count / (1 << 20):.{decimals}f} MiB"
    return f"{count} bytes"


def _check_memory(what, width, height, row_bytes, samples, limit, name):
    """Refuses, as ctconv does, an input whose row buffers or whole image
    (convert holds every image whole, as ctconv holds an interlaced PNG)
    would take more than max_memory allows."""
    if row_bytes > limit:
        raise FormatError(f"{name}: a {what} row of {width} pixels needs "
                          f"{_memory_words(row_bytes, 2)}, more than max_memory allows "
                          f"({_memory_words(limit, 2)})", name, "more than max_memory allows")
    whole = width * height * samples
    if whole > limit:
        raise FormatError(f"{name}: a {what} image ({width}x{height}) must be held whole in "
                          f"{_memory_words(whole)}, more than max_memory allows "
                          f"({_memory_words(limit)})", name, "more than max_memory allows")


def _check_options(direction, options, target):
    allowed = _DECODE_OPTIONS if direction == "decode" else _ENCODE_OPTIONS
    unknown = sorted(set(options) - _DECODE_OPTIONS - _ENCODE_OPTIONS)
    if unknown:
        raise TypeError(f"convert() got an unexpected option {unknown[0]!r}")
    for name in sorted(set(options) - allowed):
        if options[name] not in (None, False):
            _refuse(f"{name} applies to {'encode' if direction == 'decode' else 'decode'} "
                    f"only (a {'.sct or .ct' if direction == 'decode' else 'PNG, TIFF or PPM'} "
                    f"target)")
    _threads(options.get("threads"))
    _max_memory(options.get("max_memory"))
    intent = options.get("intent", "perceptual")
    if intent not in ("perceptual", "relative", "saturation", "absolute"):
        _refuse(f"intent needs perceptual, relative, saturation or absolute, not {intent!r}")
    if options.get("keep_gray") and options.get("keep_cmyk"):
        _refuse("keep_gray and keep_cmyk cannot be given together")
    if direction != "decode":
        if options.get("name") is not None and not isinstance(options["name"], str):
            raise TypeError(f"name must be str, not {type(options['name']).__name__}")
        return
    output = _DECODE_OUTPUTS.get(_extension(target))
    if output is None:
        _refuse(f"{_name_of(target)}: unknown output format (use .pgm, .png, .ppm, .tif, .tiff)")
    if options.get("keep_cmyk") and output != "TIFF":
        _refuse(f"keep_cmyk writes TIFF only (.tif or .tiff), not '{_name_of(target)}'")
    if options.get("rgb_profile") is not None and options.get("cmyk_profile") is None \
            and not options.get("keep_cmyk"):
        _refuse("rgb_profile needs a CMYK profile to convert from (cmyk_profile)")
    level = options.get("png_level")
    if level is not None:
        if output != "PNG":
            _refuse("png_level applies to PNG only")
        if isinstance(level, bool) or not isinstance(level, int) or not 0 <= level <= 9:
            _refuse(f"png_level needs a level from 0 to 9, not {level!r}")
    compression = options.get("tiff_compression")
    if compression is not None:
        if output != "TIFF":
            _refuse("tiff_compression applies to TIFF only")
        if compression not in _TIFF_COMPRESSIONS:
            _refuse(f"tiff_compression needs none, lzw or deflate, not {compression!r}")


def convert(source, target, **options):
    """Converts one file in this process as ctconv converts it.

    A ``target`` named ``.sct`` or ``.ct`` (any case) is an encode (``ctconv
    encode``): ``source`` is a PNG, TIFF, PPM or PGM image. Any other target
    is a decode (``ctconv decode``): ``source`` is a Scitex CT file and the
    target's extension picks PNG, TIFF (``.tif``, ``.tiff``), PPM or PGM
    (gray files only).

    ``source`` and ``target`` are paths, fsspec URLs (``"zip://a.sct::
    archive.zip"``, ``"memory://x.png"``, ...), fsspec open files or binary
    file objects. A local target is replaced atomically, as ctconv replaces
    it; another target is written once the whole output is made, so that a
    failure leaves it untouched.

    The options are ctconv's, by their Python names:

    - decode: ``keep_cmyk`` (a CMYK file's inks as a CMYK TIFF),
      ``cmyk_profile``, ``rgb_profile``, ``intent``, ``bpc``,
      ``allow_truncated``, ``png_level`` (0-9), ``tiff_compression``
      ("none", "lzw", "deflate");
    - both: ``auto_orient`` (below), ``threads`` (1 to 256; convert works
      on one thread) and ``max_memory`` (bytes, an int or a string with K,
      M or G; default 1 GiB): an input whose rows or whole image would take
      more is refused;
    - encode: ``keep_gray``, ``keep_cmyk`` (a CMYK TIFF's inks as a CMYK
      file), ``pad``, ``resolution`` (a number or an (x, y) pair of pixels per
      inch, else the input's own), ``cmyk_profile``, ``rgb_profile``,
      ``intent``, ``bpc`` (a CMYK TIFF converted to RGB: the profile given,
      else the TIFF's own, else the device formula), ``name`` (ctconv's
      ``--name``).

    A decode keeps the stored pixel order and records the scan direction
    (a TIFF's Orientation tag, a PNG's EXIF orientation) and the name field
    (a PNG's ``Title``, a TIFF's ImageDescription), and writes a millimetre
    file's TIFF in centimetres, as ``ctconv decode`` does; ``auto_orient=True``
    turns the pixels by the scan direction instead and records none.

    An encode records the input's title (a PNG's ``Title`` text, a TIFF's
    ImageDescription), or ``name`` when given, in the header's name field,
    refused with ``ValueError`` before anything is written when the field
    cannot hold it; without either, the target's name. It keeps the input's
    pixels as stored and records its orientation (a TIFF's Orientation tag,
    a PNG's EXIF orientation) in the header's scan direction, as ``ctconv
    encode`` does; ``auto_orient=True`` (ctconv's ``--auto-orient``) turns the
    pixels by that orientation instead and records none.

    Notes and warnings ctconv prints (a file cut short, an input without a
    resolution, a multi-page TIFF) come as ``RuntimeWarning``. Raises what
    :func:`ctfilter.read` and :func:`ctfilter.write` raise, ``ValueError``
    for options that do not go together, in ctconv's words, and ``TypeError``
    for an option ctconv has not.
    """
    from . import is_ct_name
    direction = "encode" if is_ct_name(_name_of(target)) else "decode"
    _check_options(direction, options, target)
    if direction == "decode":
        _decode(source, target, options)
    else:
        _encode(source, target, options)


def _decode(source, target, options):
    from PIL import Image
    keep_cmyk = bool(options.get("keep_cmyk"))
    intent = _intent(options.get("intent", "perceptual"))
    cmyk = _profile_path(options.get("cmyk_profile"), "cmyk_profile")
    rgb = _profile_path(options.get("rgb_profile"), "rgb_profile")
    with _open_source(source) as opened, \
            _files.readable(opened, shown=_name_of(source)) as path:
        width, height, separations, x, y = _ctfilter.info(path)
        samples = 1 if separations == 1 else 4 if keep_cmyk and separations == 4 else 3
        row = (4 + (_CT_QUEUED_ROWS + 1) * samples + _MODULE_BYTES_PER_PIXEL) * width
        _check_memory("Scitex CT", width, height, row, samples,
                      _max_memory(options.get("max_memory")), _name_of(source))
        pixels = _ctfilter.read(path, keep_cmyk, cmyk, rgb, intent, bool(options.get("bpc")),
                                bool(options.get("allow_truncated")))
        title, orientation, units = _ctfilter.facts(path)
    if options.get("auto_orient"):
        pixels = numpy.ascontiguousarray(_turned(pixels, orientation))
        orientation = 1
    output = _DECODE_OUTPUTS[_extension(target)]
    if output == "PGM" and pixels.ndim != 2:
        raise ValueError(f"{_name_of(target)}: PGM output is for gray files only")
    if pixels.ndim == 2:
        mode = "L"
    else:
        mode = "CMYK" if pixels.shape[2] == 4 else "RGB"
    image = Image.fromarray(pixels, mode)
    if output == "PPM" and mode == "L":
        image = image.convert("RGB")
    save = {}
    centimetres = units == "millimetres" and output == "TIFF"
    if x is not None and output in ("PNG", "TIFF"):
        if centimetres:
            save.update(resolution_unit=3, x_resolution=x / 2.54, y_resolution=y / 2.54)
        else:
            save["dpi"] = (x, y)
    if output == "PNG":
        from PIL import PngImagePlugin
        if title:
            texts = PngImagePlugin.PngInfo()
            texts.add_text("Title", title)
            save["pnginfo"] = texts
        if orientation != 1:
            exif = Image.Exif()
            exif[_ORIENTATION_TAG] = orientation
            save["exif"] = exif.tobytes()
        save["compress_level"] = 6 if options.get("png_level") is None else options["png_level"]
        if cmyk is not None and rgb is not None:
            # The RGB profile the colours were converted to, in an iCCP chunk.
            with open(rgb, "rb") as profile:
                save["icc_profile"] = profile.read()
    elif output == "TIFF":
        # The tag's bytes as ctconv's TIFF writer gives them: UTF-8.
        save["tiffinfo"] = {_ORIENTATION_TAG: orientation}
        if title:
            save["tiffinfo"][270] = title.encode("utf-8")
        compression = _TIFF_COMPRESSIONS[options.get("tiff_compression") or "none"]
        if compression is not None:
            save["compression"] = compression
        if keep_cmyk and cmyk is not None and separations == 4:
            with open(cmyk, "rb") as profile:
                save["icc_profile"] = profile.read()
        elif cmyk is not None and rgb is not None and separations == 4:
            with open(rgb, "rb") as profile:
                save["icc_profile"] = profile.read()
    format_name = "PPM" if output == "PGM" else output

    def made(out):
        image.save(out, format=format_name, **save)

    _put(target, made)


def _intent(name):
    return {"perceptual": _ctfilter.INTENT_PERCEPTUAL, "relative": _ctfilter.INTENT_RELATIVE,
            "saturation": _ctfilter.INTENT_SATURATION,
            "absolute": _ctfilter.INTENT_ABSOLUTE}[name]


def _profile_path(value, what):
    if value is None:
        return None
    try:
        return os.fsencode(value)
    except TypeError:
        raise TypeError(f"{what} must be str, bytes or os.PathLike, "
                        f"not {type(value).__name__}") from None


def _scale16(values):
    """16-bit samples to 8 bits, rounded, as libpng's png_set_scale_16 does
    (and ctconv's TIFF reader): (v * 255 + 32895) >> 16."""
    return ((values.astype(numpy.uint32) * 255 + 32895) >> 16).astype(numpy.uint8)


def _png_inches(dpi):
    """The resolution ctconv reads from a PNG's pHYs: the pixels per metre
    Pillow turned into pixels per inch, taken back, and given with the fewest
    decimals (none, one or two) that give the same pixels per metre."""
    def per_metre(ppi):
        value = ppi / _METRES_PER_INCH
        return int(numpy.floor(value + 0.5)) if 0.5 <= value < 2147483647.0 else 0

    result = []
    for value in dpi:
        stored = per_metre(float(value))
        exact = stored * _METRES_PER_INCH
        chosen = exact
        for scale in (1.0, 10.0, 100.0):
            candidate = float(numpy.round(exact * scale)) / scale
            if per_metre(candidate) == stored:
                chosen = candidate
                break
        result.append(chosen)
    return tuple(result)


def _tiff_inches(image):
    """The resolution ctconv reads from a TIFF: both resolution tags (as
    libtiff's 32-bit floats) in inches or centimetres (the unit inches when
    absent); none otherwise. Pillow's own dpi says (1, 1) for a TIFF without
    them."""
    tags = image.tag_v2
    unit = tags.get(296, 2)
    if 282 not in tags or 283 not in tags or unit not in (2, 3):
        return None
    factor = 2.54 if unit == 3 else 1.0
    return tuple(float(numpy.float32(float(tags[t]))) * factor for t in (282, 283))


def _rawmode(image):
    """How Pillow unpacks the file's samples ("RGB;16B", ...), before it is
    loaded."""
    tile = getattr(image, "tile", None)
    if not tile or len(tile[0]) < 4:
        return ""
    args = tile[0][3]
    return str(args[0] if isinstance(args, tuple) and args else args)


def _input_pixels(image, rawmode, name, keep_gray):
    """The pixels of a Pillow image as write() takes them, with the kind of
    file to write: "gray", "rgb" or "cmyk" (inks). `rawmode` is the file's
    samples as Pillow unpacks them."""
    mode = image.mode
    if mode in ("I;16", "I;16B", "I;16L", "I;16N") or (mode == "I" and "16" in str(rawmode)):
        image.load()
        gray = _scale16(numpy.asarray(image).astype(numpy.uint16))
        return gray, "gray" if keep_gray else "rgb"
    if ";16" in str(rawmode) and mode in ("RGB", "RGBA", "LA"):
        # Pillow keeps only the high byte of these: ctconv rounds all 16 bits.
        raise FormatError(f"{name}: a 16-bit {mode} image: convert reads 8-bit colour images "
                          f"and 16-bit gray ones (ctconv encode reads it)", name,
                          f"a 16-bit {mode} image")
    image.load()
    if mode in ("1", "L", "LA"):
        gray = numpy.asarray(image.convert("L"))
        return gray, "gray" if keep_gray else "rgb"
    if mode == "CMYK":
        return numpy.asarray(image), "cmyk"
    if mode in ("RGB", "RGBA", "P", "PA"):
        return numpy.asarray(image.convert("RGB")), "rgb"
    raise FormatError(f"{name}: an image of Pillow's mode {mode}: not one ctconv encodes",
                      name, f"an image of mode {mode}")


def _input_orientation(image, image_format):
    """The input's orientation as ctconv's readers take it: a TIFF's
    Orientation tag, a PNG's EXIF orientation; 1 to 8, else 0 (none, or a
    value the tag does not have)."""
    if image_format == "TIFF":
        value = image.tag_v2.get(_ORIENTATION_TAG, 0)
    elif image_format == "PNG" and "exif" in image.info:
        value = image.getexif().get(_ORIENTATION_TAG, 0)
    else:
        value = 0
    return value if isinstance(value, int) and 1 <= value <= 8 else 0


def _input_title(image, image_format):
    """The input's title as ctconv's readers take it: a PNG's Title text, a
    TIFF's ImageDescription (UTF-8 where its bytes are, else Latin-1); None
    when there is none or it is empty."""
    if image_format == "PNG":
        title = image.info.get("Title")
    elif image_format == "TIFF":
        title = image.tag_v2.get(270)
        if isinstance(title, str):
            # Pillow reads the tag's bytes as Latin-1.
            raw = title.encode("latin-1", "replace")
            try:
                title = raw.decode("utf-8")
            except UnicodeDecodeError:
                pass
    else:
        title = None
    return str(title) if isinstance(title, str) and title else None


def _turned(pixels, orientation):
    """Stored rows turned by a TIFF/EXIF orientation into the image shown
    (2 mirrored, 3 turned 180 degrees, 4 flipped, 5 transposed, 6 turned 90
    degrees clockwise, 7 transversed, 8 turned 90 degrees anticlockwise), as
    ctconv's --auto-orient turns them."""
    if orientation == 2:
        return pixels[:, ::-1]
    if orientation == 3:
        return pixels[::-1, ::-1]
    if orientation == 4:
        return pixels[::-1]
    if orientation == 5:
        return pixels.swapaxes(0, 1)
    if orientation == 6:
        return numpy.rot90(pixels, -1)
    if orientation == 7:
        return pixels[::-1, ::-1].swapaxes(0, 1)
    if orientation == 8:
        return numpy.rot90(pixels, 1)
    return pixels


def _encode(source, target, options):
    from PIL import Image, UnidentifiedImageError
    name = _name_of(source)
    keep_gray = bool(options.get("keep_gray"))
    keep_cmyk = bool(options.get("keep_cmyk"))
    from . import _resolution
    resolution = _resolution(options.get("resolution"))
    with _open_source(source) as opened:
        try:
            image = Image.open(opened, formats=_ENCODE_INPUTS)
        except UnidentifiedImageError:
            raise FormatError(f"{name}: not a PNG, TIFF or PPM image", name,
                              "not a PNG, TIFF or PPM image") from None
        with image:
            try:
                pages = getattr(image, "n_frames", 1)
                rawmode = _rawmode(image)
                width, height = image.size
                bands = 4 if image.mode == "CMYK" else 1 if keep_gray and image.mode in (
                    "1", "L", "LA", "I", "I;16", "I;16B", "I;16L", "I;16N") else 3
                _check_memory(image.format, width, height,
                              (bands + _MODULE_BYTES_PER_PIXEL) * width, bands,
                              _max_memory(options.get("max_memory")), name)
                embedded = image.info.get("icc_profile")
                image_format = image.format
                dpi = _tiff_inches(image) if image_format == "TIFF" else image.info.get("dpi")
                # A TIFF per centimetre gives a header in millimetres, as ctconv's.
                centimetres = image_format == "TIFF" and image.tag_v2.get(296) == 3
                orientation = _input_orientation(image, image_format)
                title = _input_title(image, image_format)
                if image_format == "TIFF":
                    # The rows as stored: Pillow would turn them by the tag
                    # as it loads them; the turn, when asked for, is made
                    # below, the same whichever Pillow this is.
                    image._tile_orientation = None
                pixels, kind = _input_pixels(image, rawmode, name, keep_gray)
            except (OSError, SyntaxError, ValueError) as error:
                if isinstance(error, FormatError):
                    raise
                raise FormatError(f"{name}: damaged {image_format}: {error}", name,
                                  f"damaged {image_format}: {error}") from None
    if options.get("auto_orient"):
        pixels = _turned(pixels, orientation)
        orientation = 0
    if pages > 1:
        warnings.warn(f"{name}: a TIFF of {pages} pages: the first is converted", RuntimeWarning,
                      stacklevel=3)
    if resolution is None and dpi is not None:
        try:
            dpi = tuple(float(v) for v in dpi)
            if image_format == "PNG":
                dpi = _png_inches(dpi)
            if all(0 < v <= 1000000 for v in dpi):
                resolution = dpi
        except (TypeError, ValueError):
            pass
    if kind == "cmyk" and not keep_cmyk:
        pixels = _cmyk_to_rgb(pixels, options, embedded)
        kind = "rgb"
    arguments = (resolution, bool(options.get("pad")), kind == "cmyk", kind == "gray")
    if options.get("name") is not None:
        title = options["name"]
    units = 0 if centimetres and options.get("resolution") is None else 1
    recorded = os.fsencode(_name_of(target))
    local = _local(target)
    if local is not None:
        # Replaced atomically by the host core; without a title the name
        # field holds the path.
        _ctfilter.write(os.fsencode(local), numpy.ascontiguousarray(pixels), *arguments, None,
                        title=title, orientation=orientation, units=units)
    else:
        def made(out):
            with _files.writable(out, recorded, shown=_name_of(target)) as (path, field):
                _ctfilter.write(path, numpy.ascontiguousarray(pixels), *arguments, field,
                                title=title, orientation=orientation, units=units)

        _put(target, made)
    # Told once the file is written, as ctconv's note is.
    if resolution is None:
        warnings.warn(f"{_name_of(target)}: the input gives no resolution: the file has the "
                      f"module's fixed physical sizes (give one with resolution=)",
                      RuntimeWarning, stacklevel=3)


def _cmyk_to_rgb(inks, options, embedded):
    """A CMYK TIFF's inks in RGB through the colour library, as the module's
    load converts a CMYK file's: the inks written as a CMYK file of their own
    and read back with the profiles."""
    cmyk = _profile_path(options.get("cmyk_profile"), "cmyk_profile")
    rgb = _profile_path(options.get("rgb_profile"), "rgb_profile")
    with tempfile.TemporaryDirectory(prefix="ctfilter-") as folder:
        if cmyk is None and embedded:
            cmyk = os.fsencode(os.path.join(folder, "embedded.icc"))
            with open(cmyk, "wb") as profile:
                profile.write(embedded)
        inks_file = os.fsencode(os.path.join(folder, "inks.sct"))
        _ctfilter.write(inks_file, numpy.ascontiguousarray(inks), None, False, True, False, None)
        return _ctfilter.read(inks_file, False, cmyk, rgb,
                              _intent(options.get("intent", "perceptual")),
                              bool(options.get("bpc")), False)


def _put(target, made):
    """Writes what made(out) writes into `out` to the target: a local path
    through a hidden temporary beside it, renamed over it when complete;
    another target once the whole output is in memory."""
    local = _local(target)
    if local is None:
        data = io.BytesIO()
        made(data)
        if hasattr(target, "write"):
            target.write(data.getvalue())
            return
        import fsspec
        opened = fsspec.open(target, "wb") if isinstance(target, str) else target
        with opened as out:
            out.write(data.getvalue())
        return
    _replace_local(local, made)


def _replace_local(path, made):
    real = os.path.realpath(path)  # a symbolic link is followed
    folder, base = os.path.split(real)
    try:
        mode = stat.S_IMODE(os.stat(real).st_mode)
    except FileNotFoundError:
        mask = os.umask(0)
        os.umask(mask)
        mode = 0o666 & ~mask
    descriptor, temporary = tempfile.mkstemp(prefix=f".{base[:200]}.", dir=folder or ".")
    try:
        with open(descriptor, "wb") as out:
            made(out)
        os.chmod(temporary, mode)
        os.replace(temporary, real)
    except BaseException:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise
