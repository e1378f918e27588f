# SPDX-License-Identifier: MIT
"""Files per second of ctfilter.convert spread over a Dask LocalCluster of 1
and of 4 worker processes, beside ctconv's own batch (-j 1 and -j 4) on the
same files: CT files, half in a folder and half as zip:// members of an
archive, decoded to PNG. Every output is checked against ctconv's before
anything is timed; the cluster's start is timed apart from the conversions.

    build/native/hosts/python/venv/bin/python bench/cluster.py CTCONV [--files N] [--runs R]
        [--size WxH] [--dir DIR]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

import numpy
from PIL import Image

import ctfilter
import distributed


def make_inputs(folder, files, width, height):
    rng = numpy.random.default_rng(1)
    local = os.path.join(folder, "local")
    os.makedirs(local)
    archive = os.path.join(folder, "archive.zip")
    sources = []
    with zipfile.ZipFile(archive, "w") as z:
        for k in range(files):
            name = f"scan-{k:04d}.sct"
            path = os.path.join(local, name)
            ctfilter.write(path, rng.integers(0, 256, (height, width, 3), numpy.uint8), dpi=300)
            if k % 2:
                z.write(path, name)
                os.unlink(path)
                sources.append(f"zip://{name}::{archive}")
            else:
                sources.append(path)
    return sources


def targets_in(out, sources):
    return [os.path.join(out, os.path.basename(s.split("::")[0])[:-4] + ".png") for s in sources]


def converted(client, sources, out):
    futures = client.map(ctfilter.convert, sources, targets_in(out, sources), pure=False)
    distributed.wait(futures)
    failed = [f for f in futures if f.status == "error"]
    if failed:
        sys.exit(f"cluster.py: {len(failed)} conversions failed: {failed[0].exception()}")


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("ctconv")
    parser.add_argument("--files", type=int, default=200)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--size", default="256x192")
    parser.add_argument("--dir")
    options = parser.parse_args()
    width, height = (int(v) for v in options.size.split("x"))
    work = tempfile.mkdtemp(prefix="ctfilter-dask-", dir=options.dir)
    try:
        sources = make_inputs(work, options.files, width, height)
        extracted = os.path.join(work, "extracted")
        with zipfile.ZipFile(os.path.join(work, "archive.zip")) as z:
            z.extractall(extracted)
        plain = [s if "::" not in s else os.path.join(extracted, s[6:].split("::")[0])
                 for s in sources]
        out = os.path.join(work, "out")
        reference = os.path.join(work, "reference")
        fresh(reference)
        subprocess.run([options.ctconv, "decode", "--quiet", "-j", "4", "--to", "png",
                        "--out-dir", reference, *plain], check=True, capture_output=True)

        rows = []
        for workers in (1, 4):
            started = time.perf_counter()
            with distributed.LocalCluster(n_workers=workers, threads_per_worker=1,
                                          processes=True, dashboard_address=None,
                                          silence_logs=40) as cluster, \
                    distributed.Client(cluster) as client:
                start_seconds = time.perf_counter() - started
                # The check before timing: every output is ctconv's.
                fresh(out)
                converted(client, sources, out)
                for name in os.listdir(reference):
                    with Image.open(os.path.join(out, name)) as a, \
                            Image.open(os.path.join(reference, name)) as b:
                        if a.tobytes() != b.tobytes() or a.info.get("dpi") != b.info.get("dpi"):
                            sys.exit(f"cluster.py: {name} differs from ctconv's")
                times = []
                for _ in range(options.runs):
                    fresh(out)
                    began = time.perf_counter()
                    converted(client, sources, out)
                    times.append(time.perf_counter() - began)
            rows.append((f"dask, {workers} worker{'s' if workers > 1 else ''}",
                         statistics.median(times), start_seconds))
        for jobs in (1, 4):
            times = []
            for _ in range(options.runs):
                fresh(out)
                began = time.perf_counter()
                subprocess.run([options.ctconv, "decode", "--quiet", "-j", str(jobs), "--to",
                                "png", "--out-dir", out, *plain], check=True, capture_output=True)
                times.append(time.perf_counter() - began)
            rows.append((f"ctconv -j {jobs} (local files)", statistics.median(times), None))

        print(f"{options.files} CT files of {width}x{height} to PNG, median of {options.runs} runs")
        print(f"{'':32} {'seconds':>8} {'files/s':>8} {'start s':>8}")
        for name, seconds, start in rows:
            start_text = f"{start:8.2f}" if start is not None else f"{'':>8}"
            print(f"{name:32} {seconds:8.3f} {options.files / seconds:8.0f} {start_text}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
