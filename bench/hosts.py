# SPDX-License-Identifier: MIT
"""The Python rows of hostbench: ctfilter.read against numpy.fromfile of the
file's bytes, ctfilter.write against ndarray.tofile of the same array, and
Pillow's Image.open(...).load() of the CT file against the same for a PPM of
the image. Each pair runs alternately, `runs` times, every write into a fresh
file (the last one removed and the system's dirty pages flushed first); the
medians are printed one row a line: name, reference seconds, ours seconds.
With a JPEG of the image, Image.thumbnail((256, 256)) of the CT file against
the same of the JPEG too.

    python3 hosts.py CT_FILE PPM_FILE OUT_DIR RUNS [JPEG_FILE]
"""

import os
import statistics
import sys
import time

import numpy
from PIL import Image

import ctfilter
import ctfilter.pillow  # noqa: F401 (registers the format)


def fresh(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    os.sync()


def timed(function):
    start = time.perf_counter()
    function()
    return time.perf_counter() - start


def main():
    ct, ppm, out, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    jpeg = sys.argv[5] if len(sys.argv) > 5 else None
    pixels = ctfilter.read(ct)
    # The checks before any timing: the plugin gives the PPM's pixels, and a
    # written file reads back as the array.
    with Image.open(ppm) as reference, Image.open(ct) as ours:
        if reference.tobytes() != ours.tobytes():
            sys.exit("hosts.py: the Pillow image of the CT file is not the PPM's")
    written = os.path.join(out, "python-write.sct")
    ctfilter.write(written, pixels)
    if not numpy.array_equal(ctfilter.read(written), pixels):
        sys.exit("hosts.py: the written file does not read back as the array")

    raw = os.path.join(out, "python-tofile.raw")
    rows = {
        "read": ([], []),
        "write": ([], []),
        "pillow": ([], []),
    }
    if jpeg:
        rows["thumbnail"] = ([], [])
    for _ in range(runs):
        rows["read"][0].append(timed(lambda: numpy.fromfile(ct, dtype=numpy.uint8)))
        rows["read"][1].append(timed(lambda: ctfilter.read(ct)))
        fresh(raw)
        rows["write"][0].append(timed(lambda: pixels.tofile(raw)))
        fresh(written)
        rows["write"][1].append(timed(lambda: ctfilter.write(written, pixels)))
        rows["pillow"][0].append(timed(lambda: Image.open(ppm).load()))
        rows["pillow"][1].append(timed(lambda: Image.open(ct).load()))
        if jpeg:
            rows["thumbnail"][0].append(timed(lambda: Image.open(jpeg).thumbnail((256, 256))))
            rows["thumbnail"][1].append(timed(lambda: Image.open(ct).thumbnail((256, 256))))
    fresh(raw)
    fresh(written)
    for name, (reference, ours) in rows.items():
        print(f"{name}\t{statistics.median(reference):.6f}\t{statistics.median(ours):.6f}")


if __name__ == "__main__":
    main()
