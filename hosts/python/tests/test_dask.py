# SPDX-License-Identifier: MIT
"""ctfilter.convert spread over a Dask cluster, as the README's recipe does
it: a LocalCluster of 4 worker processes converts 200 CT files listed
through fsspec (local paths and zip:// members of an archive) into a folder;
every output is what ctconv's decode gives, a damaged input fails alone with
its words in the per-file result table, and no worker is left afterwards."""

import os
import subprocess
import time
import zipfile

import fsspec
import numpy
import pytest
from PIL import Image

import ctfilter

from conftest import header, tool

distributed = pytest.importorskip("distributed")

# Debian's tornado under distributed 2022.12 warns of its own event loop use.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")

FILES = 200
DAMAGED = "scan-137.sct"


def result_table(client, sources, targets):
    """The recipe: one convert() a file, each file's outcome a row (as GNU
    parallel's --joblog keeps one a job): source, target, "ok" or the words
    of its failure."""
    futures = client.map(ctfilter.convert, sources, targets, pure=False)
    distributed.wait(futures)
    rows = []
    for source, target, future in zip(sources, targets, futures):
        error = future.exception() if future.status == "error" else None
        rows.append((source, target, "ok" if error is None else str(error)))
    return rows


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    """200 small CT files, half in a folder and half in a zip archive, one of
    them cut short."""
    root = tmp_path_factory.mktemp("scans")
    folder = root / "local"
    folder.mkdir()
    rng = numpy.random.default_rng(3)
    zipped = root / "archive.zip"
    with zipfile.ZipFile(zipped, "w") as z:
        for k in range(FILES):
            name = f"scan-{k:03d}.sct"
            width, height = 3 + k % 11, 2 + k % 5
            path = folder / name
            if k % 3 == 0:
                inks = rng.integers(0, 256, (height, width, 4), numpy.uint8)
                ctfilter.write(path, inks, keep_cmyk=True, dpi=300)
            else:
                ctfilter.write(path, rng.integers(0, 256, (height, width, 3), numpy.uint8))
            if name == DAMAGED:
                path.write_bytes(bytes(header(width, height)) + bytes(5))
            if k % 2:
                z.write(path, f"batch/{name}")
                path.unlink()
    return root


def test_a_local_cluster_converts_an_archive(archive, tmp_path):
    # Listed through fsspec: the local files and the archive's members.
    local = sorted(fsspec.open_files(f"{archive}/local/*.sct"), key=lambda f: f.path)
    members = fsspec.open_files(f"zip://batch/*.sct::{archive}/archive.zip")
    sources = [f.path for f in local] + \
        [f"zip://{f.path}::{archive}/archive.zip" for f in members]
    assert len(sources) == FILES
    out = tmp_path / "png"
    out.mkdir()
    targets = [str(out / (os.path.basename(s.split("::")[0])[:-4] + ".png")) for s in sources]

    started = time.monotonic()
    with distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                                  dashboard_address=None, silence_logs=40) as cluster, \
            distributed.Client(cluster) as client:
        workers = list(client.run(os.getpid).values())
        assert len(workers) == 4
        rows = result_table(client, sources, targets)
    print(f"{FILES} files on 4 workers in {time.monotonic() - started:.2f} s")

    # The cluster is closed and its worker processes are gone.
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and any(alive(p) for p in workers):
        time.sleep(0.05)
    assert [p for p in workers if alive(p)] == []

    failed = [row for row in rows if row[2] != "ok"]
    damaged = next(s for s in sources if DAMAGED in s)
    assert failed == [(damaged, targets[sources.index(damaged)],
                       f"{damaged}: truncated pixel data: 5 of "
                       f"{3 * (3 + 137 % 11) * (2 + 137 % 5)} bytes")]
    assert sorted(os.listdir(out)) == sorted(os.path.basename(t) for t, s in zip(targets, sources)
                                              if s != damaged)

    # Every output is what ctconv's decode of the same file gives.
    extracted = tmp_path / "extracted"
    with zipfile.ZipFile(archive / "archive.zip") as z:
        z.extractall(extracted)
    inputs = sorted((archive / "local").glob("*.sct")) + sorted((extracted / "batch").glob("*"))
    expected = tmp_path / "ctconv"
    expected.mkdir()
    subprocess.run([tool("CT_CTCONV"), "decode", "--quiet", "-j", "4", "--to", "png", "--out-dir",
                    str(expected), *map(str, inputs)], capture_output=True)
    for name in os.listdir(out):
        with Image.open(out / name) as ours, Image.open(expected / name) as theirs:
            assert (ours.mode, ours.info.get("dpi")) == (theirs.mode, theirs.info.get("dpi"))
            numpy.testing.assert_array_equal(numpy.asarray(ours), numpy.asarray(theirs))


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True
