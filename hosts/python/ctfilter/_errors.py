# SPDX-License-Identifier: MIT
"""The package's own exception, apart so that the extension can raise it."""


class FormatError(ValueError):
    """A file that cannot be read: not a Scitex CT file, a separation
    count other than one (gray), three (RGB) or four (CMYK), a damaged
    header, or pixel data shorter than the header says.

    ``str(error)`` is ``"FILE: reason"``; ``filename`` and ``reason`` hold
    the two parts.
    """

    def __init__(self, message, filename=None, reason=None):
        super().__init__(message)
        self.filename = filename
        self.reason = reason if reason is not None else message


FormatError.__module__ = "ctfilter"
