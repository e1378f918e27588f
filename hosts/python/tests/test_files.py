# SPDX-License-Identifier: MIT
"""The package as Pillow and NumPy users meet it: info, read and write on
binary file objects of every kind (seekable or not, with or without a name),
the names write takes, dpi given as any pair of numbers, the public
signatures and the version."""

import inspect
import importlib.metadata
import io
import os
import subprocess
import tempfile
import threading

import fsspec
import numpy
import pytest

import ctfilter
from conftest import header, tool


@pytest.fixture
def spool_folder(tmp_path, monkeypatch):
    """Where the package's private temporary files go during the test."""
    folder = tmp_path / "spool"
    folder.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(folder))
    return folder


class Unseekable(io.RawIOBase):
    """A stream that reads forward only, in small pieces, as a pipe does."""

    def __init__(self, data):
        self.data = data
        self.at = 0

    def readable(self):
        return True

    def readinto(self, buffer):
        piece = self.data[self.at:self.at + min(len(buffer), 1000)]
        buffer[:len(piece)] = piece
        self.at += len(piece)
        return len(piece)


def opened(kind, path, data, stack):
    """A binary file object of that kind holding the CT file `data` (stored
    at `path`) from its current position."""
    if kind == "named file":
        return stack(open(path, "rb"))
    if kind == "file past a prefix":
        prefixed = path.with_suffix(".prefixed")
        prefixed.write_bytes(b"junk" * 100 + data)
        f = stack(open(prefixed, "rb"))
        f.seek(400)
        return f
    if kind == "BytesIO":
        return io.BytesIO(data)
    if kind == "unseekable":
        return io.BufferedReader(Unseekable(data))
    if kind == "pipe":
        read_end, write_end = os.pipe()

        def feed():
            with open(write_end, "wb") as w:
                w.write(data)

        thread = threading.Thread(target=feed)
        thread.start()
        stack.threads.append(thread)
        return stack(open(read_end, "rb"))
    if kind == "fsspec memory":
        with fsspec.open(f"memory://{path.name}", "wb") as w:
            w.write(data)
        return stack(fsspec.open(f"memory://{path.name}", "rb").open())
    raise AssertionError(kind)


class Stack(list):
    def __init__(self):
        super().__init__()
        self.threads = []

    def __call__(self, f):
        self.append(f)
        return f


@pytest.fixture
def stack():
    opened_files = Stack()
    yield opened_files
    for thread in opened_files.threads:
        thread.join()
    for f in opened_files:
        f.close()


KINDS = ["named file", "file past a prefix", "BytesIO", "unseekable", "pipe", "fsspec memory"]


@pytest.mark.parametrize("kind", KINDS)
def test_read_and_info_take_file_objects(sample, spool_folder, stack, kind):
    path = sample(9, 4, cmyk=True)
    data = path.read_bytes()
    expected = ctfilter.read(path)
    f = opened(kind, path, data, stack)
    numpy.testing.assert_array_equal(ctfilter.read(f), expected)
    assert not f.closed
    numpy.testing.assert_array_equal(
        ctfilter.read(opened(kind, path, data, stack), keep_cmyk=True),
        ctfilter.read(path, keep_cmyk=True))
    f = opened(kind, path, data, stack)
    start = f.tell() if f.seekable() else None
    assert ctfilter.info(f) == ctfilter.info(path)
    if start is not None:  # a seekable object is put back
        assert f.tell() == start
        numpy.testing.assert_array_equal(ctfilter.read(f), expected)
    assert os.listdir(spool_folder) == []


def test_damaged_file_objects_are_named_not_their_copies(tmp_path, spool_folder):
    cut = bytes(header(4, 2)) + bytes(10)
    with pytest.raises(ctfilter.FormatError) as raised:
        ctfilter.read(io.BytesIO(cut))
    assert str(raised.value) == "<BytesIO>: truncated pixel data: 10 of 24 bytes"
    assert raised.value.filename == "<BytesIO>"
    path = tmp_path / "cut.sct"
    path.write_bytes(b"prefix" + cut)
    with open(path, "rb") as f:
        f.read(6)  # past the prefix: read through a copy, named as the file
        with pytest.raises(ctfilter.FormatError) as raised:
            ctfilter.read(f)
    assert str(raised.value) == f"{path}: truncated pixel data: 10 of 24 bytes"
    # The same words as for the file itself, whatever they are.
    short = tmp_path / "short.sct"
    short.write_bytes(b"short")
    with pytest.raises(ctfilter.FormatError) as by_path:
        ctfilter.info(short)
    with pytest.raises(ctfilter.FormatError) as by_object:
        ctfilter.info(io.BytesIO(b"short"))
    assert str(by_object.value) == "<BytesIO>: " + by_path.value.reason
    with open(path, "r") as text, pytest.raises(TypeError, match="binary mode"):
        ctfilter.read(text)
    assert os.listdir(spool_folder) == []


def test_write_to_file_objects(tmp_path, spool_folder, monkeypatch):
    image = numpy.arange(7 * 3 * 3, dtype=numpy.uint8).reshape(3, 7, 3)
    target = tmp_path / "by-path.sct"
    ctfilter.write(target, image, dpi=300)
    # An object opened on a name records that name in the header, as a
    # write to the path does, and gets the same bytes.
    monkeypatch.chdir(tmp_path)
    ctfilter.write("by-path.sct", image, dpi=300)
    by_path = target.read_bytes()
    with open("by-object.sct", "wb") as f:
        f.write(b"kept")  # written at the object's position, after this
        ctfilter.write(f, image, dpi=300)
        assert not f.closed
    written = (tmp_path / "by-object.sct").read_bytes()
    assert written[:4] == b"kept"
    assert written[4:84].rstrip(b"\0") == b"by-object.sct"
    assert written[84:] == by_path[80:]
    # Without a name: the name field says image.sct.
    memory = io.BytesIO()
    ctfilter.write(memory, image, keep_gray=False, pad=True)
    assert memory.getvalue()[:80].rstrip(b"\0") == b"image.sct"
    numpy.testing.assert_array_equal(ctfilter.read(io.BytesIO(memory.getvalue())), image)
    # A refusal gives the object nothing.
    memory = io.BytesIO()
    with pytest.raises(ValueError, match="uint8"):
        ctfilter.write(memory, image.astype(numpy.float32))
    assert memory.getvalue() == b""
    assert os.listdir(spool_folder) == []


NAMES = [
    # name, any_name, taken
    ("out.sct", False, True),
    ("OUT.SCT", False, True),
    ("out.Ct", False, True),
    ("out.png", False, False),
    ("out.sct.png", False, False),
    ("out", False, False),
    (".sct", False, False),
    ("out.png", True, True),
    ("out", True, True),
]


@pytest.mark.parametrize("name,any_name,taken", NAMES,
                         ids=[f"{n}{'-any' if a else ''}" for n, a, _ in NAMES])
def test_write_takes_ct_names_as_ctconv_does(tmp_path, name, any_name, taken):
    target = tmp_path / name
    image = numpy.zeros((2, 3, 3), numpy.uint8)
    if taken:
        ctfilter.write(target, image, any_name=any_name)
        assert ctfilter.info(target).width == 3
        return
    with pytest.raises(ValueError) as raised:
        ctfilter.write(target, image)
    assert str(raised.value).count(str(target)) == 1
    assert ".sct or .ct" in str(raised.value) and "any_name=True" in str(raised.value)
    assert os.listdir(tmp_path) == []


DPI_TAKEN = [
    ("number", 300, (300, 300)),
    ("float", 96.014, (96.01, 96.01)),
    ("tuple", (300, 600), (300, 600)),
    ("list", [72.5, 150], (72.5, 150)),
    ("numpy array", numpy.array([300., 600.]), (300, 600)),
    ("numpy scalar", numpy.float32(200), (200, 200)),
    ("numpy integers", numpy.array([120, 240], numpy.int16), (120, 240)),
    ("range", range(100, 300, 100), (100, 200)),
]

DPI_REFUSED = [
    ("three numbers", (1, 2, 3), "a pair of numbers"),
    ("empty", (), "a pair of numbers"),
    ("a 2x2 array", numpy.ones((2, 2)), "a pair of numbers"),
    ("text", "300", "numbers of pixels per inch"),
    ("text in a pair", (300, "600"), "numbers of pixels per inch"),
    ("a boolean", True, "numbers of pixels per inch"),
    ("None in a pair", (300, None), "numbers of pixels per inch"),
    ("zero", 0, "above 0 and at most 1000000"),
    ("negative", (300, -1), "above 0 and at most 1000000"),
    ("not a number", float("nan"), "above 0 and at most 1000000"),
    ("infinite", float("inf"), "above 0 and at most 1000000"),
    ("too large", 2e6, "above 0 and at most 1000000"),
]


@pytest.mark.parametrize("name,dpi,resolution", DPI_TAKEN, ids=[c[0] for c in DPI_TAKEN])
def test_dpi_takes_any_pair_of_numbers(tmp_path, name, dpi, resolution):
    target = tmp_path / "dpi.sct"
    ctfilter.write(target, numpy.zeros((2, 2, 3), numpy.uint8), dpi=dpi)
    assert ctfilter.info(target).resolution == resolution


@pytest.mark.parametrize("name,dpi,words", DPI_REFUSED, ids=[c[0] for c in DPI_REFUSED])
def test_dpi_refusals_in_words(tmp_path, name, dpi, words):
    target = tmp_path / "dpi.sct"
    with pytest.raises(ValueError, match=words):
        ctfilter.write(target, numpy.zeros((2, 2, 3), numpy.uint8), dpi=dpi)
    assert os.listdir(tmp_path) == []


def test_public_signatures_and_version():
    for name in ctfilter.__all__:
        value = getattr(ctfilter, name)
        if callable(value) and not isinstance(value, type):
            private = [p for p in inspect.signature(value).parameters if p.startswith("_")]
            assert private == [], f"{name} shows {private}"
    assert ctfilter.__version__ == importlib.metadata.version("ctfilter")
    result = subprocess.run([tool("CT_CTCONV"), "--version"], capture_output=True, text=True,
                            check=True)
    assert result.stdout.split() == ["ctconv", ctfilter.__version__]
