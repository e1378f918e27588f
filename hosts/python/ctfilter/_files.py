# SPDX-License-Identifier: MIT
"""Binary file objects for the module, which reads and writes files by name.

A file object that reads the very file its ``name`` gives, from its start, is
read by that name. Any other (``io.BytesIO``, a pipe, a socket, an fsspec
file, one moved past its start) is copied to a private temporary file (mode
0600, in ``tempfile``'s folder), which is removed on every path. A write goes
to a file in a private temporary folder and is copied into the object once it
is complete. Messages name the object (its ``name``, or its type), never the
temporary. No object is ever closed here.
"""

import builtins
import contextlib
import io
import os
import shutil
import tempfile

from ._errors import FormatError
from . import _ctfilter

# The header's size: all that is needed of a file to say what it holds.
HEADER_SIZE = _ctfilter.HEADER_SIZE
_COPY_BLOCK = 1 << 20
# The name field of a file written to an object without a name of its own.
UNNAMED = "image.sct"


def path_argument(path, what="path"):
    """A path as the extension takes it (bytes), or TypeError."""
    try:
        return os.fsencode(path)
    except TypeError:
        raise TypeError(
            f"{what} must be str, bytes, os.PathLike or a binary file object, "
            f"not {type(path).__name__}"
        ) from None


def is_file_object(value, method="read"):
    return not isinstance(value, (str, bytes, os.PathLike)) and callable(
        getattr(value, method, None))


def shown_name(fp):
    """What messages call a file object: its name, or its type."""
    name = getattr(fp, "name", None)
    if isinstance(name, bytes):
        name = os.fsdecode(name)
    if isinstance(name, str) and name:
        return name
    return f"<{type(fp).__name__}>"


def _binary(fp):
    """Refuses a text stream, whose str the module cannot take."""
    if isinstance(fp, io.TextIOBase):
        raise TypeError(f"{shown_name(fp)}: the file object must be opened in binary mode")


def _seekable(fp):
    try:
        return bool(fp.seekable())
    except (AttributeError, OSError, ValueError):
        return False


def _tell(fp):
    try:
        return fp.tell()
    except (AttributeError, OSError, ValueError):
        return None


def _named_file(fp):
    """The name of the file the object reads, when it is that file and is at
    its start, else None."""
    name = getattr(fp, "name", None)
    if not isinstance(name, (str, bytes)) or not name or _tell(fp) != 0:
        return None
    try:
        a = os.fstat(fp.fileno())
        b = os.stat(name)
    except (AttributeError, OSError, TypeError, ValueError):
        return None
    if (a.st_dev, a.st_ino) != (b.st_dev, b.st_ino):
        return None
    return os.fsencode(name)


def _chunks(fp, limit=None):
    """The object's bytes from its position, at most `limit` of them."""
    left = limit
    while left is None or left > 0:
        block = fp.read(_COPY_BLOCK if left is None else min(left, _COPY_BLOCK))
        if block is None:  # a non-blocking raw stream with nothing yet
            continue
        if isinstance(block, str):
            raise TypeError(f"{shown_name(fp)}: the file object must be opened in binary mode")
        if not block:
            return
        if left is not None:
            left -= len(block)
        yield block


def _renamed(error, private, shown):
    """The exception raised for the private file `private`, about `shown`."""
    private_text = os.fsdecode(private)
    if isinstance(error, FormatError):
        return FormatError(f"{shown}: {error.reason}", shown, error.reason)
    if isinstance(error, OSError) and error.filename is not None \
            and os.fsdecode(error.filename) == private_text:
        return type(error)(error.errno, error.strerror, shown)
    text = str(error)
    if private_text in text:
        try:
            return type(error)(text.replace(private_text, shown))
        except TypeError:
            return None
    return None


@contextlib.contextmanager
def _about(private, shown):
    """Raises what the module says of `private` as said of `shown`."""
    try:
        yield
    except Exception as error:
        renamed = _renamed(error, private, shown)
        if renamed is None:
            raise
        raise renamed from None


@contextlib.contextmanager
def readable(file, header_only=False, shown=None):
    """A path (bytes) the module reads: the path given, the object's own
    file, or a private copy of what the object holds from its position (only
    the header when `header_only`; a seekable object is then put back).
    Messages about a copy name `shown`, else the object."""
    if not is_file_object(file, "read"):
        yield path_argument(file)
        return
    _binary(file)
    named = _named_file(file)
    if named is not None:
        yield named
        if not header_only:
            file.seek(0, os.SEEK_END)
        return
    start = _tell(file) if header_only and _seekable(file) else None
    descriptor, private = tempfile.mkstemp(prefix="ctfilter-", suffix=".sct")
    try:
        with builtins.open(descriptor, "wb") as out:
            for block in _chunks(file, HEADER_SIZE if header_only else None):
                out.write(block)
        if start is not None:
            file.seek(start)
        with _about(private, shown or shown_name(file)):
            yield os.fsencode(private)
    finally:
        os.unlink(private)


@contextlib.contextmanager
def writable(file, recorded=None, shown=None):
    """(path, name field) of a private file for the module to write; once the
    body succeeds, its bytes go into the object. The name field is
    `recorded`, else the object's name, else UNNAMED. Messages name `shown`,
    else the object."""
    _binary(file)
    if not recorded:
        recorded = getattr(file, "name", None)
    if not isinstance(recorded, (str, bytes)) or not recorded:
        recorded = UNNAMED
    recorded = os.fsencode(recorded)
    with tempfile.TemporaryDirectory(prefix="ctfilter-") as folder:
        private = os.path.join(folder, UNNAMED)
        with _about(private, shown or shown_name(file)):
            yield os.fsencode(private), recorded
        with builtins.open(private, "rb") as made:
            shutil.copyfileobj(made, file, _COPY_BLOCK)
