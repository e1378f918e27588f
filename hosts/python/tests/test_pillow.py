# SPDX-License-Identifier: MIT
"""The Pillow plugin: Image.open reads the header and decodes on load, CMYK
files as inks when asked, file objects without a name through a private
spooled copy, image.save through the module, and damaged files raise."""

import io
import os
import tempfile

import numpy
import pytest
from PIL import Image, ImageFile, UnidentifiedImageError

import ctfilter
import ctfilter.pillow
from ctfilter import _ctfilter

from conftest import box_reduce, header


@pytest.fixture
def spool_folder(tmp_path, monkeypatch):
    """Where the plugin's temporary files go during the test."""
    folder = tmp_path / "spool"
    folder.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(folder))
    return folder


def test_registered():
    assert Image.EXTENSION[".sct"] == "SCT" and Image.EXTENSION[".ct"] == "SCT"
    assert Image.MIME["SCT"] == "image/x-sct"
    assert "SCT" in Image.OPEN and "SCT" in Image.SAVE


@pytest.mark.parametrize("cmyk", [False, True], ids=["rgb", "cmyk"])
def test_open_reads_the_header_and_decodes_on_load(sample, monkeypatch, cmyk):
    path = sample(13, 7, cmyk=cmyk, padded=True)
    reads = []
    real_read = ctfilter.read
    real_read_into_rows = _ctfilter._read_into_rows
    monkeypatch.setattr(ctfilter, "read", lambda *a, **k: reads.append(a) or real_read(*a, **k))
    monkeypatch.setattr(_ctfilter, "_read_into_rows",
                        lambda *a, **k: reads.append(a) or real_read_into_rows(*a, **k))
    with Image.open(path) as image:
        assert (image.format, image.mode, image.size) == ("SCT", "RGB", (13, 7))
        assert image.info["dpi"] == ctfilter.info(path).resolution
        assert reads == [], "the pixels were read before they were asked for"
        image.load()
        assert len(reads) == 1
        numpy.testing.assert_array_equal(numpy.asarray(image), real_read(path))


@pytest.mark.parametrize("rows_shown", [True, False], ids=["into-rows", "through-array"])
@pytest.mark.parametrize("cmyk", [False, True], ids=["rgb", "cmyk"])
@pytest.mark.parametrize("keep_cmyk", [False, True], ids=["colours", "inks"])
def test_loads_the_same_bytes_as_pillows_own_decoder(sample, monkeypatch, rows_shown, cmyk,
                                                     keep_cmyk):
    # Straight into the image's rows where Pillow shows them, through an
    # array where it does not: the image's memory, fourth bytes included, is
    # what Pillow's own raw decoder makes of the same pixels.
    if not rows_shown:
        monkeypatch.setattr(ctfilter.pillow, "_row_table", lambda im, size: None)
    path = sample(37, 5, cmyk=cmyk, padded=True)
    pixels = ctfilter.read(path, keep_cmyk=keep_cmyk)
    mode = "CMYK" if pixels.shape[2] == 4 else "RGB"
    own = Image.frombytes(mode, (37, 5), pixels.tobytes())
    with ctfilter.pillow.open(path, keep_cmyk=keep_cmyk) as image:
        assert image.mode == mode
        image.load()
        raw = "CMYK" if mode == "CMYK" else "RGBX"
        assert image.tobytes("raw", raw) == own.tobytes("raw", raw)


def _gray_file(folder):
    path = folder / "gray.sct"
    ctfilter.write(path, numpy.zeros((4, 9), numpy.uint8), keep_gray=True)
    return path


@pytest.mark.parametrize("replacement", [
    lambda sample, folder: sample(9, 4, cmyk=False),  # colours, not inks
    lambda sample, folder: sample(5, 4, cmyk=True),  # narrower
    lambda sample, folder: sample(9, 3, cmyk=True),  # fewer rows
    lambda sample, folder: _gray_file(folder),  # one byte a pixel
], ids=["kind", "width", "height", "gray"])
def test_a_file_that_changed_kind_or_size_since_it_was_opened_raises(sample, tmp_path,
                                                                     replacement):
    path = sample(9, 4, cmyk=True)
    with ctfilter.pillow.open(path, keep_cmyk=True) as image:
        os.replace(replacement(sample, tmp_path), path)
        with pytest.raises(OSError, match="changed"):
            image.load()


def test_cmyk_inks_when_asked_before_loading(sample):
    path = sample(9, 4, cmyk=True)
    inks = ctfilter.read(path, keep_cmyk=True)
    with Image.open(path) as image:
        assert image.draft("CMYK", None) == ("CMYK", (0, 0, 9, 4))
        assert image.mode == "CMYK"
        numpy.testing.assert_array_equal(numpy.asarray(image), inks)
    with ctfilter.pillow.open(path, keep_cmyk=True) as image:
        assert image.mode == "CMYK"
        numpy.testing.assert_array_equal(numpy.asarray(image), inks)
    rgb = sample(9, 4)
    with ctfilter.pillow.open(rgb, keep_cmyk=True) as image:
        assert image.mode == "RGB"  # an RGB file has no inks to keep


def test_draft_after_loading_or_for_other_modes_changes_nothing(sample):
    path = sample(3, 3, cmyk=True)
    with Image.open(path) as image:
        assert image.draft("L", None) is None
        image.load()
        assert image.draft("CMYK", None) is None and image.mode == "RGB"


# draft() with a size, as Image.thumbnail calls it: the image becomes the
# host core's preview at the largest whole fraction of its size that is still
# at least the size asked, and only that is loaded.
@pytest.mark.parametrize("cmyk", [False, True])
def test_draft_to_a_size_loads_the_preview(sample, cmyk):
    path = sample(64, 48, cmyk=cmyk)
    mode = "CMYK" if cmyk else "RGB"
    whole = ctfilter.read(path, keep_cmyk=cmyk)
    for asked, drafted in [((16, 12), (16, 12)), ((20, 20), (32, 24)), ((15, 5), (16, 12)),
                           ((40, 40), (64, 48))]:
        with Image.open(path) as image:
            result = image.draft(mode, asked)
            assert image.size == drafted
            if drafted != (64, 48) or cmyk:
                assert result == (mode, (0, 0) + drafted)
            numpy.testing.assert_array_equal(numpy.asarray(image),
                                             box_reduce(whole, *drafted))
    with Image.open(path) as image, Image.fromarray(ctfilter.read(path)) as same:
        image.thumbnail((10, 10))
        same.thumbnail((10, 10))
        assert image.size == same.size


def test_file_objects(sample, spool_folder):
    path = sample(11, 3, cmyk=True)
    expected = ctfilter.read(path)
    # Without a name: spooled to a private temporary file, removed after
    # loading.
    with Image.open(io.BytesIO(path.read_bytes())) as image:
        assert len(os.listdir(spool_folder)) == 1
        spooled = spool_folder / os.listdir(spool_folder)[0]
        assert spooled.stat().st_mode & 0o077 == 0
        numpy.testing.assert_array_equal(numpy.asarray(image), expected)
        assert os.listdir(spool_folder) == []
    # Closed without loading: removed too.
    image = Image.open(io.BytesIO(path.read_bytes()))
    assert len(os.listdir(spool_folder)) == 1
    image.close()
    assert os.listdir(spool_folder) == []
    # With the name of the file it reads: read by name, nothing spooled.
    with open(path, "rb") as f, Image.open(f) as image:
        assert os.listdir(spool_folder) == []
        numpy.testing.assert_array_equal(numpy.asarray(image), expected)


@pytest.mark.parametrize("mode", ["RGB", "L", "RGBA", "P", "CMYK"])
def test_save_and_open_again(tmp_path, mode):
    rng = numpy.random.default_rng(5)
    original = Image.fromarray(rng.integers(0, 256, (6, 17, 3), numpy.uint8)).convert(mode)
    target = tmp_path / "saved.sct"
    original.save(target)
    # "L" is saved as a gray file and opens as "L"; "CMYK" as a CMYK file,
    # whose inks come back as they were; the others as RGB files.
    keep_cmyk = mode == "CMYK"
    with ctfilter.pillow.open(target, keep_cmyk=keep_cmyk) as image:
        assert image.format == "SCT" and image.size == (17, 6)
        expected = original if mode in ("L", "CMYK") else original.convert("RGB")
        assert image.mode == expected.mode
        numpy.testing.assert_array_equal(numpy.asarray(image), numpy.asarray(expected))


def test_save_to_a_file_object_and_through_a_ct_name(tmp_path, spool_folder):
    image = Image.fromarray(numpy.arange(60, dtype=numpy.uint8).reshape(4, 5, 3))
    out = io.BytesIO()
    image.save(out, format="SCT")
    (tmp_path / "a.sct").write_bytes(out.getvalue())
    image.save(tmp_path / "b.ct")
    for name in ("a.sct", "b.ct"):
        numpy.testing.assert_array_equal(ctfilter.read(tmp_path / name), numpy.asarray(image))
    assert os.listdir(spool_folder) == []


DAMAGED = [
    ("cut header", bytes(header(4, 4))[:1500]),
    ("two separations", bytes(header(4, 2, separations=2)) + bytes(16)),
    ("zero height", bytes(header(4, 0))),
]


@pytest.mark.parametrize("name,content", DAMAGED, ids=[c[0] for c in DAMAGED])
def test_open_of_a_damaged_file_raises(tmp_path, kernel_balance, name, content):
    path = tmp_path / "damaged.sct"
    path.write_bytes(content)
    # Pillow's error for a file it cannot identify, with the module's words,
    # and the package's own; both OSErrors.
    for source, shown in ((path, str(path)), (io.BytesIO(content), "<BytesIO>")):
        with pytest.raises(UnidentifiedImageError) as raised:
            Image.open(source)
        assert isinstance(raised.value, ctfilter.FormatError)
        # Named as the caller knows it, never as the private copy.
        assert str(raised.value) == f"{shown}: {raised.value.reason}"


# A file cut short, built byte by byte: 5 rows of 4 RGB pixels, 38 bytes of
# pixel data: two whole rows at the line length the module takes for a short
# file (width + 1 = 5 pixels a separation, 15 bytes a row).
CUT_WIDTH, CUT_HEIGHT, CUT_DATA = 4, 5, 38


def cut_file(tmp_path):
    path = tmp_path / "short.sct"
    data = numpy.arange(1, CUT_DATA + 1, dtype=numpy.uint8).tobytes()
    path.write_bytes(bytes(header(CUT_WIDTH, CUT_HEIGHT)) + data)
    return path


def test_truncated_pixel_data_raises_on_load_as_pillow_does(tmp_path, kernel_balance):
    path = cut_file(tmp_path)
    with Image.open(path) as image:
        with pytest.raises(OSError, match=r"^image file is truncated \(2 of 5 rows\)$") as raised:
            image.load()
    assert isinstance(raised.value, ctfilter.FormatError)
    assert raised.value.reason == "truncated pixel data: 38 of 60 bytes"


def test_load_truncated_images_reads_as_allow_truncated(tmp_path, kernel_balance, monkeypatch,
                                                        ctconv_decode):
    path = cut_file(tmp_path)
    expected = ctconv_decode(path, "--allow-truncated")
    monkeypatch.setattr(ImageFile, "LOAD_TRUNCATED_IMAGES", True)
    with pytest.warns(RuntimeWarning, match="rows 3 to 5 of 5 are missing"):
        with Image.open(path) as image:
            numpy.testing.assert_array_equal(numpy.asarray(image), expected)
    assert not expected[3:].any()  # rows with no byte in the file are black
    with pytest.warns(RuntimeWarning, match="rows 3 to 5 of 5 are missing"):
        numpy.testing.assert_array_equal(ctfilter.read(path, allow_truncated=True), expected)


def test_other_formats_still_open(tmp_path):
    # A PNG, even one named .sct, and a file with the tag but nothing else
    # right are left to Pillow's other plugins.
    png = tmp_path / "real.png"
    Image.new("RGB", (3, 2), (1, 2, 3)).save(png)
    disguised = tmp_path / "disguised.sct"
    disguised.write_bytes(png.read_bytes())
    for path in (png, disguised):
        with Image.open(path) as image:
            assert image.format == "PNG"
    junk = tmp_path / "junk.bin"
    junk.write_bytes(bytes(80) + b"CT" + bytes(3000))
    with pytest.raises(UnidentifiedImageError):
        Image.open(junk)
