# SPDX-License-Identifier: MIT
"""Threads: the interpreter lock is released while the module works (another
Python thread runs while a read or a write waits inside the extension), and
eight threads reading different files through the one loaded module are
inside it at the same time and get the arrays one thread gets."""

import os
import threading
import time

import numpy
import pytest

import ctfilter
from ctfilter import _ctfilter

from conftest import CMYK_PROFILE

# Only a guard against a hang: every wait below ends as soon as what it waits
# for has happened.
GIVE_UP_SECONDS = 60


def wait_until(condition):
    deadline = time.monotonic() + GIVE_UP_SECONDS
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.001)
    return True


@pytest.fixture
def hold():
    """The extension's test hold: the first row of each of the next n
    operations waits inside the module until released."""
    yield _ctfilter._test_hold
    _ctfilter._test_release()


def run_in_thread(function):
    outcome = {}

    def body():
        try:
            outcome["value"] = function()
        except BaseException as error:  # reported by the test
            outcome["error"] = error

    thread = threading.Thread(target=body)
    thread.start()
    return thread, outcome


@pytest.mark.parametrize("operation", ["read", "write"])
def test_the_lock_is_released_inside_the_module(sample, tmp_path, hold, operation):
    path = sample(40, 30, cmyk=True)
    expected = ctfilter.read(path)
    if operation == "read":
        work = lambda: ctfilter.read(path)
    else:
        work = lambda: ctfilter.write(tmp_path / "out.sct", expected)
    hold(1)
    thread, outcome = run_in_thread(work)
    # This thread runs Python while the other one is inside the module: with
    # the lock held there, none of this could run until its row was released.
    progress = 0
    entered = wait_until(lambda: _ctfilter._test_holding() == 1)
    for _ in range(1000):
        progress += 1
    assert thread.is_alive(), "the operation did not wait for this thread"
    _ctfilter._test_release()
    thread.join()
    assert entered and progress == 1000
    assert _ctfilter._test_timeouts() == 0
    assert "error" not in outcome, outcome.get("error")
    if operation == "read":
        numpy.testing.assert_array_equal(outcome["value"], expected)
    else:
        numpy.testing.assert_array_equal(ctfilter.read(tmp_path / "out.sct"), expected)


THREADS = 8


def test_eight_threads_read_at_once_as_one_thread_reads(sample, hold, kernel_balance):
    # Different files: RGB and CMYK, odd and padded widths; the CMYK files
    # under different colour settings on different threads: the device
    # formula, the inks, an ICC profile.
    settings = [{}, {"keep_cmyk": True}, {"cmyk_profile": CMYK_PROFILE, "intent": "relative"}]
    jobs = []
    for i in range(THREADS):
        cmyk = i % 2 == 1
        path = sample(97 + 31 * i, 40 + i, cmyk=cmyk, padded=i % 3 == 0)
        jobs.append((path, settings[(i // 2) % len(settings)] if cmyk else {}))
    alone = [ctfilter.read(path, **options) for path, options in jobs]

    for round_ in range(3):
        hold(THREADS)
        started = [run_in_thread(lambda p=p, o=o: ctfilter.read(p, **o)) for p, o in jobs]
        # All eight are inside the module at once before any goes on.
        together = wait_until(lambda: _ctfilter._test_holding() == THREADS)
        _ctfilter._test_release()
        for thread, _ in started:
            thread.join()
        assert together, f"round {round_}: only {_ctfilter._test_holding()} inside at once"
        assert _ctfilter._test_timeouts() == 0
        for (path, _), expected, (_, outcome) in zip(jobs, alone, started):
            assert "error" not in outcome, outcome.get("error")
            numpy.testing.assert_array_equal(outcome["value"], expected, err_msg=str(path))


def test_threads_reading_and_writing_freely(sample, tmp_path, kernel_balance):
    # No hold: reads and writes interleave as they will.
    sources = [sample(64 + i, 16, cmyk=i % 2 == 1) for i in range(THREADS)]
    expected = [ctfilter.read(p) for p in sources]

    def copy(i):
        for r in range(5):
            image = ctfilter.read(sources[i])
            ctfilter.write(tmp_path / f"copy-{i}-{r}.sct", image)
        return ctfilter.read(tmp_path / f"copy-{i}-4.sct")

    started = [run_in_thread(lambda i=i: copy(i)) for i in range(THREADS)]
    for thread, _ in started:
        thread.join()
    for want, (_, outcome) in zip(expected, started):
        assert "error" not in outcome, outcome.get("error")
        numpy.testing.assert_array_equal(outcome["value"], want)


def test_threads_writing_one_name_write_one_after_the_other(tmp_path, kernel_balance):
    target = tmp_path / "shared.sct"
    images = [numpy.full((5, 9, 3), i * 30, numpy.uint8) for i in range(THREADS)]
    started = [run_in_thread(lambda image=image: ctfilter.write(target, image))
               for image in images]
    for thread, _ in started:
        thread.join()
    for _, outcome in started:
        assert "error" not in outcome, outcome.get("error")
    assert any(numpy.array_equal(ctfilter.read(target), image) for image in images)
    assert os.listdir(tmp_path) == ["shared.sct"]


def _replace_with(sample, width):
    def change(path):
        os.replace(sample(width, 30), path)
    return change


def _grow(path):
    with open(path, "ab") as file:
        file.write(b"more bytes")


CHANGES = {
    "cut": lambda sample: lambda path: os.truncate(path, 2048 + 100),
    "grown": lambda sample: _grow,
    "touched": lambda sample: lambda path: os.utime(path, ns=(10**18, 10**18)),
    "replaced by a narrower file": lambda sample: _replace_with(sample, 4),
    "replaced by a wider file": lambda sample: _replace_with(sample, 400),
}


@pytest.mark.parametrize("change", list(CHANGES))
def test_a_file_changed_while_it_is_read_is_refused(sample, hold, kernel_balance, change):
    # Another process changes the file while the first row waits inside the
    # module: the read fails, and says why, whatever rows it had.
    path = sample(40, 30)
    alter = CHANGES[change](sample)
    hold(1)
    thread, outcome = run_in_thread(lambda: ctfilter.read(path))
    assert wait_until(lambda: _ctfilter._test_holding() == 1)
    alter(path)
    _ctfilter._test_release()
    thread.join()
    error = outcome.get("error")
    assert isinstance(error, OSError), outcome
    assert str(error) == f"{path}: the file changed while it was read"
