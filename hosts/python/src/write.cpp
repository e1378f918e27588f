// SPDX-License-Identifier: MIT
// Writing from NumPy arrays.
#include "write.h"

#include <string.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "failures.h"
#include "hostcore/pixels.h"
#include "hostcore/save.h"
#include "test_hold.h"

namespace ctpy {

namespace {

// The array's rows as the saver takes them: blue, green, red pixels; or, kept
// as they are, gray bytes or four inks.
class ArraySource : public ct::client::RowSource {
public:
    // Keeps the pointer without copying the pixels, so they must outlive the source.
    ArraySource(const uint8_t* pixels, int32_t width, int32_t channels, bool asStored)
        : pixels_(pixels), width_(static_cast<size_t>(width)),
          channels_(static_cast<size_t>(channels)), asStored_(asStored) {}

    bool row(int32_t index, uint8_t* data, Failure*) override {
#if CTFILTER_TEST_HOLD
        holdPoint(&held_);
#endif
        const size_t width = width_;
        const size_t channels = channels_;
        // Rows follow each other without gaps, which writeImage ensures by accepting C-contiguous
        // arrays only: at width 5 with 3 channels, row 2 starts at byte 2 * 5 * 3 = 30.
        const uint8_t* in = pixels_ + static_cast<size_t>(index) * width * channels;
        if (asStored_) {
            memcpy(data, in, width * channels);
        } else if (channels == 1) {
            ct::client::spreadGray(in, data, width);
        } else if (channels == 3) {
            ct::client::swapRedBlue(in, data, width);
        } else {
            ct::client::swapRedBlueDropFourth(in, data, width);
        }
        return true;
    }

private:
    const uint8_t* pixels_;
    size_t width_;
    size_t channels_;
    bool asStored_;
#if CTFILTER_TEST_HOLD
    bool held_ = false;
#endif
};

// Saves under one name wait for each other: the kernel keeps one replacement
// per name at a time, and two Python threads writing the same file end as two
// programs writing it one after the other would.
class NameLocks {
public:
    void lock(const std::string& name) {
        std::unique_lock<std::mutex> guard(lock_);
        // Waits while another thread has this name; the check and the insert below happen under
        // one hold of the mutex, so two threads cannot both find the name free.
        freed_.wait(guard, [&] { return busy_.count(name) == 0; });
        busy_.insert(name);
    }
    void unlock(const std::string& name) {
        std::lock_guard<std::mutex> guard(lock_);
        busy_.erase(name);
        // Waiters for different names share this one condition variable. Waking a single thread
        // could pick one whose name is still busy and leave the right one asleep.
        freed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable freed_;
    std::set<std::string> busy_;
};

NameLocks& nameLocks() {
    static NameLocks* instance = new NameLocks;
    return *instance;
}

struct NameLock {
    // A reference, not a copy: the string must outlive the lock, as writeImage's path does.
    const std::string& name;
    explicit NameLock(const std::string& locked) : name(locked) { nameLocks().lock(name); }
    ~NameLock() { nameLocks().unlock(name); }
    NameLock(const NameLock&) = delete;
    NameLock& operator=(const NameLock&) = delete;
};

} // namespace

void writeImage(const ct::client::Module& module, const std::string& path, const py::array& array,
                const WriteOptions& options) {
    // Both tests are needed: uint16 is also of kind 'u' but has two bytes an item, and bool has
    // one byte but another kind.
    if (array.dtype().kind() != 'u' || array.dtype().itemsize() != 1) {
        throw py::value_error("the array must be of uint8, not " +
                              py::str(array.dtype()).cast<std::string>());
    }
    if ((array.flags() & py::array::c_style) == 0) {
        throw py::value_error("the array must be C-contiguous (numpy.ascontiguousarray makes one)");
    }
    const py::ssize_t ndim = array.ndim();
    // Any other number of dimensions becomes 0 and fails the next test. A (10, 20, 1) array gives
    // 1 and is taken as gray.
    const py::ssize_t channels = ndim == 2 ? 1 : ndim == 3 ? array.shape(2) : 0;
    if (channels != 1 && channels != 3 && channels != 4) {
        throw py::value_error("the array must be (height, width) gray, (height, width, 3) RGB "
                              "or (height, width, 4) RGBA");
    }
    if (options.keepGray && options.keepCmyk) {
        throw py::value_error("keep_gray and keep_cmyk cannot be given together");
    }
    // Tests the dimensions, not the channels, since a (height, width, 1) array also has one
    // channel.
    if (options.keepGray && ndim != 2) {
        throw py::value_error("keep_gray takes a (height, width) gray array");
    }
    if (options.keepCmyk && channels != 4) {
        throw py::value_error("keep_cmyk takes a (height, width, 4) array of inks");
    }
    const py::ssize_t height = array.shape(0);
    const py::ssize_t width = array.shape(1);
    // Checks the sizes at full width, before the casts below narrow them to 32 bits.
    if (Failure size; !ct::client::checkSaveSize(width, height, path, &size)) {
        throw py::value_error(size.words);
    }

    const int32_t w = static_cast<int32_t>(width);
    const int32_t h = static_cast<int32_t>(height);
    ArraySource source(static_cast<const uint8_t*>(array.data()), w, static_cast<int32_t>(channels),
                       options.keepGray || options.keepCmyk);
    // Declared outside the block so that it outlives it: warning and raising need the interpreter
    // lock, which is held again only after the block ends.
    Failure failure;
    {
        // The array stays alive (the caller holds it) while the save reads it.
        py::gil_scoped_release unlocked;
        // Taken after the interpreter lock is released, so that a thread waiting for its name does
        // not stall the other Python threads. Destructors run in reverse order, so the name is
        // freed before this thread waits to get the interpreter lock back.
        NameLock locked(path);
        ct::client::SavePlan plan;
        plan.kind = ct::client::separationKind(options.keepGray, options.keepCmyk);
        plan.pad = options.pad;
        plan.resolution = options.resolution;
        plan.name = options.name;
        plan.scanDirection = options.scanDirection;
        plan.units = options.units;
        ct::client::saveCtFile(module, path, w, h, plan, &source, &failure);
    }
    // Comes before the failure test, so notes are passed on for a failed save too.
    warnNotes(failure);
    if (failure) {
        raise(failure);
    }
}

} // namespace ctpy
