# SPDX-License-Identifier: MIT
"""ctfilter.convert against ctconv: the same options give the same pixels,
kind and resolution (PNG, TIFF, PPM and PGM outputs, written by Pillow) and
byte for byte the same CT file; refusals in ctconv's words; the old target
kept when a conversion fails; fsspec URLs as sources and targets."""

import io
import os
import subprocess
import warnings
import zipfile

import fsspec
import numpy
import pytest
from PIL import Image, PngImagePlugin

import ctfilter

from conftest import CMYK_PROFILE, header, tool


def ctconv(cwd, *arguments):
    result = subprocess.run([tool("CT_CTCONV"), *map(str, arguments)], capture_output=True,
                            text=True, cwd=cwd)
    assert result.returncode == 0, result.stderr
    return result


def quietly(function, *arguments, **options):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return function(*arguments, **options)


def picture(path):
    """(mode, pixels, dpi) of an image file as Pillow reads it."""
    with Image.open(path) as image:
        dpi = image.info.get("dpi")
        return image.mode, numpy.asarray(image), None if dpi is None else tuple(map(float, dpi))


def metadata(path):
    """(title, orientation, TIFF resolution unit) of an image file as Pillow
    reads them: a PNG's Title and EXIF orientation, a TIFF's
    ImageDescription (its bytes as UTF-8), Orientation and unit."""
    with Image.open(path) as image:
        if image.format == "TIFF":
            title = image.tag_v2.get(270)
            title = None if title is None else title.encode("latin-1").decode("utf-8")
            return title, image.tag_v2.get(274, 1), image.tag_v2.get(296)
        return image.info.get("Title"), image.getexif().get(274, 1), None


@pytest.fixture
def inputs(tmp_path, sample):
    """Sources of every kind, made by ctsample, ctconv and Pillow."""
    folder = tmp_path / "in"
    folder.mkdir()
    made = {"rgb.sct": sample(9, 5), "cmyk.sct": sample(6, 4, cmyk=True)}
    for name, path in list(made.items()):
        os.rename(path, folder / name)
    rng = numpy.random.default_rng(7)
    gray = rng.integers(0, 256, (4, 7), numpy.uint8)
    Image.fromarray(gray, "L").save(folder / "gray.png", dpi=(150, 150))
    ctconv(folder, "encode", "--quiet", "--keep-gray", "--resolution", "96.01", "gray.png",
           "gray.sct")
    rgb = rng.integers(0, 256, (5, 6, 3), numpy.uint8)
    Image.fromarray(rgb).save(folder / "rgb.png", dpi=(300, 300))
    Image.fromarray(rgb).save(folder / "rgb.ppm")
    rgba = rng.integers(0, 256, (3, 5, 4), numpy.uint8)
    Image.fromarray(rgba, "RGBA").save(folder / "rgba.png")
    Image.fromarray(rgb).convert("P", palette=Image.ADAPTIVE, colors=7).save(folder / "p.png")
    deep = rng.integers(0, 65536, (3, 4), numpy.uint16)
    Image.fromarray(deep, "I;16").save(folder / "gray16.png")
    Image.fromarray(rgb).save(folder / "turned.tif", tiffinfo={274: 3}, dpi=(72.5, 72.5))
    Image.fromarray(rgb).save(folder / "columns.tif", tiffinfo={274: 6})  # rows are columns
    Image.fromarray(rgb).save(folder / "cm.tif", resolution=47.25, resolution_unit=3)
    for orientation in range(1, 9):
        Image.fromarray(rgb).save(folder / f"oriented-{orientation}.tif",
                                  tiffinfo={274: orientation})
        exif = Image.Exif()
        exif[274] = orientation
        Image.fromarray(rgb).save(folder / f"oriented-{orientation}.png", exif=exif.tobytes())
    exif = Image.Exif()
    exif[274] = 8
    Image.fromarray(gray, "L").save(folder / "gray-turned.png", exif=exif.tobytes())
    titled = PngImagePlugin.PngInfo()
    titled.add_text("Title", "Plate 7, caf\u00e9")
    exif = Image.Exif()
    exif[274] = 6
    Image.fromarray(rgb).save(folder / "titled.png", pnginfo=titled, exif=exif.tobytes())
    too_long = PngImagePlugin.PngInfo()
    too_long.add_text("Title", "x" * 81)
    Image.fromarray(rgb).save(folder / "long-title.png", pnginfo=too_long)
    # A TIFF whose ImageDescription holds UTF-8, as ctconv's decode writes it.
    ctconv(folder, "encode", "--quiet", "--name", "Fen\u00eatre", "rgb.png", "named.sct")
    ctconv(folder, "decode", "--quiet", "named.sct", "named.tif")
    ctconv(folder, "decode", "--quiet", "--keep-cmyk", "cmyk.sct", "cmyk.tif")
    ctconv(folder, "decode", "--quiet", "--keep-cmyk", "--cmyk-profile", CMYK_PROFILE, "cmyk.sct",
           "cmyk-icc.tif")
    (folder / "cut.sct").write_bytes(bytes(header(4, 3)) + bytes(range(1, 21)))
    # A file with a name and a scan direction; one in millimetres.
    ctconv(folder, "encode", "--quiet", "--name", "Fen\u00eatre 7", "--orientation", "6",
           "--resolution", "300x150", "rgb.png", "named-turned.sct")
    ctconv(folder, "encode", "--quiet", "cm.tif", "mm.sct")
    return folder


DECODES = [
    # source, target, options (ctconv's spelling), convert's options
    ("rgb.sct", "out.png", [], {}),
    ("rgb.sct", "out.tif", ["--tiff-compression", "deflate"], {"tiff_compression": "deflate"}),
    ("rgb.sct", "out.ppm", [], {}),
    ("cmyk.sct", "out.png", [], {}),
    ("cmyk.sct", "out.png", ["--cmyk-profile", CMYK_PROFILE, "--intent", "relative", "--bpc"],
     {"cmyk_profile": CMYK_PROFILE, "intent": "relative", "bpc": True}),
    ("cmyk.sct", "out.tif", ["--keep-cmyk"], {"keep_cmyk": True}),
    ("gray.sct", "out.pgm", [], {}),
    ("gray.sct", "out.png", ["--png-level", "1"], {"png_level": 1}),
    ("gray.sct", "out.ppm", [], {}),
    ("cut.sct", "out.png", ["--allow-truncated"], {"allow_truncated": True}),
    # The name and the scan direction recorded, the pixels as stored; turned
    # and none recorded with auto_orient. A millimetre file's TIFF in
    # centimetres.
    ("named-turned.sct", "out.png", [], {}),
    ("named-turned.sct", "out.tif", [], {}),
    ("named-turned.sct", "out.png", ["--auto-orient"], {"auto_orient": True}),
    ("named-turned.sct", "out.tif", ["--auto-orient"], {"auto_orient": True}),
    ("mm.sct", "out.tif", [], {}),
]


@pytest.mark.parametrize("source,target,flags,options", DECODES,
                         ids=[f"{s}-{t}-{'-'.join(o) or 'plain'}" for s, t, _, o in DECODES])
def test_decode_gives_what_ctconv_gives(inputs, tmp_path, source, target, flags, options):
    by_ctconv = tmp_path / "ctconv"
    by_ctconv.mkdir()
    ctconv(inputs, "decode", "--quiet", *flags, source, by_ctconv / target)
    quietly(ctfilter.convert, inputs / source, tmp_path / target, **options)
    mode, pixels, dpi = picture(tmp_path / target)
    expected_mode, expected, expected_dpi = picture(by_ctconv / target)
    if not target.endswith((".ppm", ".pgm")):
        assert metadata(tmp_path / target) == metadata(by_ctconv / target)
    assert mode == expected_mode
    numpy.testing.assert_array_equal(pixels, expected)
    if expected_dpi is None:
        assert dpi is None
    else:
        numpy.testing.assert_allclose(dpi, expected_dpi, rtol=1e-6)


ENCODES = [
    ("rgb.png", [], {}),
    ("rgb.ppm", ["--resolution", "300x600"], {"resolution": (300, 600)}),
    ("rgba.png", ["--pad"], {"pad": True}),
    ("p.png", [], {}),
    ("gray.png", [], {}),
    ("gray.png", ["--keep-gray", "--pad"], {"keep_gray": True, "pad": True}),
    ("gray16.png", ["--keep-gray"], {"keep_gray": True}),
    # Gray rows turned by a PNG's EXIF orientation, kept gray.
    ("gray-turned.png", ["--keep-gray", "--auto-orient"], {"keep_gray": True, "auto_orient": True}),
    # A TIFF's pixels as stored and its Orientation tag recorded; turned by
    # the tag and none recorded with auto_orient (--auto-orient).
    ("turned.tif", [], {}),
    ("columns.tif", [], {}),
    ("turned.tif", ["--auto-orient"], {"auto_orient": True}),
    ("columns.tif", ["--auto-orient"], {"auto_orient": True}),
    # The input's title in the name field (a PNG's Title, a TIFF's
    # ImageDescription), name= before it; a PNG's EXIF orientation recorded.
    ("titled.png", [], {}),
    ("titled.png", ["--auto-orient"], {"auto_orient": True}),
    ("titled.png", ["--name", "Given"], {"name": "Given"}),
    ("named.tif", [], {}),
    ("cm.tif", [], {}),  # pixels per centimetre
    ("cmyk.tif", ["--keep-cmyk"], {"keep_cmyk": True}),
    ("cmyk.tif", [], {}),
    ("cmyk-icc.tif", [], {}),  # the TIFF's own profile
    ("cmyk.tif", ["--cmyk-profile", CMYK_PROFILE, "--intent", "saturation"],
     {"cmyk_profile": CMYK_PROFILE, "intent": "saturation"}),
]


@pytest.mark.parametrize("source,flags,options", ENCODES,
                         ids=[f"{s}-{'-'.join(o) or 'plain'}" for s, _, o in ENCODES])
def test_encode_writes_the_bytes_ctconv_writes(inputs, tmp_path, monkeypatch, source, flags,
                                               options):
    # Under the same name, which the header records.
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    ctconv(tmp_path / "a", "encode", "--quiet", *flags, inputs / source, "out.sct")
    monkeypatch.chdir(tmp_path / "b")
    quietly(ctfilter.convert, inputs / source, "out.sct", **options)
    assert (tmp_path / "b" / "out.sct").read_bytes() == (tmp_path / "a" / "out.sct").read_bytes()


@pytest.mark.parametrize("extension", ["tif", "png"])
@pytest.mark.parametrize("orientation", range(1, 9))
def test_encode_keeps_or_turns_oriented_pixels_as_ctconv(inputs, tmp_path, monkeypatch,
                                                          orientation, extension):
    # A TIFF's Orientation tag or a PNG's EXIF orientation, over the same
    # stored pixels.
    source = inputs / f"oriented-{orientation}.{extension}"
    for auto, flags in ((False, []), (True, ["--auto-orient"])):
        by_ctconv = tmp_path / f"ctconv-{auto}"
        by_convert = tmp_path / f"convert-{auto}"
        by_ctconv.mkdir()
        by_convert.mkdir()
        ctconv(by_ctconv, "encode", "--quiet", *flags, source, "out.sct")
        monkeypatch.chdir(by_convert)
        quietly(ctfilter.convert, source, "out.sct", auto_orient=auto)
        written = (by_convert / "out.sct").read_bytes()
        assert written == (by_ctconv / "out.sct").read_bytes()
        # As stored with the orientation recorded, or turned with none.
        info = ctfilter.info(by_convert / "out.sct")
        assert info.orientation == (1 if auto else orientation)
        turned = orientation >= 5 and auto
        assert (info.height, info.width) == ((6, 5) if turned else (5, 6))
        if auto and extension != "tif":
            # Turned as the TIFF of the same orientation is.
            tiff = tmp_path / f"tiff-{orientation}"
            tiff.mkdir()
            ctconv(tiff, "encode", "--quiet", *flags, inputs / f"oriented-{orientation}.tif",
                   "out.sct")
            assert written[2048:] == (tiff / "out.sct").read_bytes()[2048:]


def test_fsspec_sources_and_targets(inputs, tmp_path):
    archive = tmp_path / "archive.zip"
    with zipfile.ZipFile(archive, "w") as z:
        z.write(inputs / "cmyk.sct", "scans/cmyk.sct")
        z.write(inputs / "rgb.png", "scans/rgb.png")
    ctconv(inputs, "decode", "--quiet", "cmyk.sct", tmp_path / "expected.png")
    quietly(ctfilter.convert, f"zip://scans/cmyk.sct::{archive}", "memory://out/cmyk.png")
    with fsspec.open("memory://out/cmyk.png", "rb") as f:
        mode, pixels, _ = picture(f)
    assert mode == "RGB"
    numpy.testing.assert_array_equal(pixels, picture(tmp_path / "expected.png")[1])
    # An encode to another file system records the target's name, as a
    # local one records its path.
    quietly(ctfilter.convert, fsspec.open(f"zip://scans/rgb.png::{archive}"),
            "memory://out/rgb.sct")
    with fsspec.open("memory://out/rgb.sct", "rb") as f:
        written = f.read()
    assert written[:80].rstrip(b"\0") == b"memory://out/rgb.sct"
    numpy.testing.assert_array_equal(ctfilter.read(io.BytesIO(written)),
                                     picture(inputs / "rgb.png")[1])
    # A damaged member is named by its URL.
    with pytest.raises(ctfilter.FormatError) as raised:
        ctfilter.convert(f"zip://scans/rgb.png::{archive}", tmp_path / "x.png")
    assert str(raised.value).startswith(f"zip://scans/rgb.png::{archive}: ")
    assert not (tmp_path / "x.png").exists()


REFUSED = [
    # source, target, options, error, words
    ("rgb.sct", "out.bmp", {}, ValueError, "unknown output format"),
    ("rgb.sct", "out.png", {"keep_cmyk": True}, ValueError, "keep_cmyk writes TIFF only"),
    ("rgb.sct", "out.tif", {"png_level": 3}, ValueError, "png_level applies to PNG only"),
    ("rgb.sct", "out.png", {"png_level": 10}, ValueError, "png_level needs a level from 0 to 9"),
    ("rgb.sct", "out.png", {"tiff_compression": "lzw"}, ValueError,
     "tiff_compression applies to TIFF only"),
    ("rgb.sct", "out.tif", {"tiff_compression": "zip"}, ValueError,
     "tiff_compression needs none, lzw or deflate"),
    ("rgb.sct", "out.png", {"rgb_profile": CMYK_PROFILE}, ValueError,
     "rgb_profile needs a CMYK profile"),
    ("rgb.sct", "out.png", {"pad": True}, ValueError, "pad applies to encode only"),
    ("rgb.png", "out.sct", {"allow_truncated": True}, ValueError,
     "allow_truncated applies to decode only"),
    ("rgb.png", "out.sct", {"keep_gray": True, "keep_cmyk": True}, ValueError,
     "keep_gray and keep_cmyk cannot be given together"),
    ("rgb.sct", "out.png", {"intent": "vivid"}, ValueError, "intent needs perceptual"),
    ("rgb.sct", "out.png", {"jobs": 4}, TypeError, "unexpected option 'jobs'"),
    ("rgb.sct", "out.png", {"threads": 4, "max_memory": "512M"}, None, None),
    ("rgb.png", "out.sct", {"threads": 1, "max_memory": 4096}, None, None),
    ("rgb.sct", "out.png", {"max_memory": "1k"}, None, None),
    ("rgb.sct", "out.png", {"threads": 0}, ValueError, "threads needs a number from 1 to 256"),
    ("rgb.sct", "out.png", {"threads": 257}, ValueError, "threads needs a number from 1 to 256"),
    ("rgb.sct", "out.png", {"threads": True}, ValueError, "threads needs a number"),
    ("rgb.sct", "out.png", {"max_memory": "1T"}, ValueError,
     r"max_memory needs a number of bytes \(with K, M or G\)"),
    ("rgb.sct", "out.png", {"max_memory": -1}, ValueError, "max_memory needs a number of bytes"),
    ("rgb.sct", "out.png", {"max_memory": ""}, ValueError, "max_memory needs a number of bytes"),
    ("rgb.sct", "out.png", {"max_memory": "99999999999G"}, ValueError,
     "max_memory needs a number of bytes"),
    ("rgb.sct", "out.png", {"max_memory": 100}, ctfilter.FormatError,
     r"a Scitex CT row of 9 pixels needs 198 bytes, more than max_memory allows \(100 bytes\)"),
    ("rgb.png", "out.sct", {"max_memory": 80}, ctfilter.FormatError,
     r"a PNG image \(6x5\) must be held whole in 90 bytes, more than max_memory allows"),
    ("gray.sct", "out.pgm", {}, None, None),  # (accepted: gray to PGM)
    ("rgb.sct", "out.pgm", {}, ValueError, "PGM output is for gray files only"),
    ("cut.sct", "out.png", {}, ctfilter.FormatError, "truncated pixel data: 20 of 36 bytes"),
    ("rgb.sct", "out.sct", {}, ctfilter.FormatError, "not a PNG, TIFF or PPM image"),
    ("long-title.png", "out.sct", {}, ValueError,
     "a name of 81 characters: the header's name field holds at most 80"),
    ("rgb.png", "out.sct", {"name": "\u0101"}, ValueError, "outside Latin-1"),
    ("rgb.png", "out.sct", {"name": 7}, TypeError, "name must be str"),
    ("rgb.sct", "out.png", {"auto_orient": True}, None, None),
]


@pytest.mark.parametrize("source,target,options,error,words", REFUSED,
                         ids=[f"{c[1]}-{c[4] or 'taken'}" for c in REFUSED])
def test_refusals_keep_the_old_target(inputs, tmp_path, source, target, options, error, words):
    out = tmp_path / "out"
    out.mkdir()
    (out / target).write_bytes(b"precious")
    if error is None:
        ctfilter.convert(inputs / source, out / target, **options)
        assert (out / target).read_bytes() != b"precious"
        return
    with pytest.raises(error, match=words), warnings.catch_warnings(record=True) as told:
        warnings.simplefilter("always")
        ctfilter.convert(inputs / source, out / target, **options)
    assert not told  # nothing said of a file that was not written
    assert (out / target).read_bytes() == b"precious"
    assert os.listdir(out) == [target]  # no temporary left
