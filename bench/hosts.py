# SPDX-License-Identifier: MIT
"""The Python rows of hostbench: ctfilter.read against numpy.fromfile of the
file's bytes, ctfilter.write against ndarray.tofile of the same array, and
Pillow's Image.open(...).load() of the CT file against the same for a PPM of
the image. Each pair runs alternately, `runs` times, every write into a fresh
file (the last one removed and the system's dirty pages flushed first); the
medians are printed one row a line: name, reference seconds, ours seconds.
Every pair runs once untimed first (the page cache and the allocator warm
for both), the two take turns at going first, and what a call returns is
let go after its clock stops (each makes a new array of the image's size;
giving one back is not part of either's time).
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
    result = function()
    seconds = time.perf_counter() - start
    del result
    return seconds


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
    def thumbnail(path):
        with Image.open(path) as image:
            image.thumbnail((256, 256))
            return image

    def loaded(path):
        image = Image.open(path)
        image.load()
        return image

    # Each row: its reference and ours, with what runs before each (untimed).
    pairs = {
        "read": ((lambda: numpy.fromfile(ct, dtype=numpy.uint8), None),
                 (lambda: ctfilter.read(ct), None)),
        "write": ((lambda: pixels.tofile(raw), lambda: fresh(raw)),
                  (lambda: ctfilter.write(written, pixels), lambda: fresh(written))),
        "pillow": ((lambda: loaded(ppm), None), (lambda: loaded(ct), None)),
    }
    if jpeg:
        pairs["thumbnail"] = ((lambda: thumbnail(jpeg), None), (lambda: thumbnail(ct), None))
    for name, sides in pairs.items():
        for run, before in sides:
            if before:
                before()
            run()
    for round_ in range(runs):
        for name, sides in pairs.items():
            order = (0, 1) if round_ % 2 == 0 else (1, 0)
            for side in order:
                run, before = sides[side]
                if before:
                    before()
                rows[name][side].append(timed(run))
    fresh(raw)
    fresh(written)
    for name, (reference, ours) in rows.items():
        print(f"{name}\t{statistics.median(reference):.6f}\t{statistics.median(ours):.6f}")


if __name__ == "__main__":
    main()
