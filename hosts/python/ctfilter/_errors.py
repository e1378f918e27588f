# SPDX-License-Identifier: MIT
"""The package's own exception, apart so that the extension can raise it."""


class FormatError(OSError, ValueError):
    """A file that cannot be read: not a Scitex CT file, a separation
    count other than one (gray), three (RGB) or four (CMYK), a damaged
    header, or pixel data shorter than the header says.

    It is an ``OSError``, as imaging libraries raise for files they cannot
    read (Pillow's ``UnidentifiedImageError`` and truncated images), and a
    ``ValueError`` too.

    ``str(error)`` is ``"FILE: reason"``; ``filename`` and ``reason`` hold
    the two parts.
    """

    def __init__(self, message, filename=None, reason=None):
        # OSError's own constructor would take three arguments for (errno,
        # strerror, filename); this one keeps the message whole.
        super().__init__(message)
        self.filename = filename
        self.reason = reason if reason is not None else message

    def __str__(self):
        return str(self.args[0]) if self.args else ""

    def __reduce__(self):
        # Pickled whole (as a Dask worker sends it back): message, file, reason.
        return (type(self), (str(self), self.filename, self.reason))


FormatError.__module__ = "ctfilter"
