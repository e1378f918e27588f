// SPDX-License-Identifier: MIT
// Scitex CT input to encode, read through the module by the host core's
// reader, so that a CT file can be written again with pad bytes, another
// resolution or another kind. The module's load hands rows out as it makes
// them while the save asks for them, so the load runs on a thread of its own
// and passes each row over through a queue of a few rows: the image is never
// held whole.
#include <stdint.h>
#include <string.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "base/format/ctfile.h"
#include "hostcore/pixels.h"
#include "hostcore/reader.h"
#include "hosts/ctconv/formats/formats.h"

namespace ctconv {

namespace {

// Rows the load may run ahead of the save.
constexpr size_t kQueuedRows = 4;

class CtInput : public ct::client::RowSink {
public:
    CtInput(const ct::client::Module& module, bool keepGray, bool keepCmyk)
        : reader_(module), keepGray_(keepGray), keepCmyk_(keepCmyk) {}

    ~CtInput() override { stop(); }

    CtInput(const CtInput&) = delete;
    CtInput& operator=(const CtInput&) = delete;

    bool open(const std::string& path, int64_t maxMemory, ReaderImage* image, std::string* error) {
        ct::client::Failure failure;
        if (!reader_.open(path, &failure) || !reader_.check(ct::client::ReadLimits{}, &failure)) {
            *error = failure.words;
            return false;
        }
        const FileInformation& info = reader_.info();
        const int separations = reader_.header().separations;
        samples_ = separations == 1 && keepGray_                          ? 1
                   : separations == CT_FILE_SEPARATIONS_CMYK && keepCmyk_ ? 4
                                                                          : 3;
        // The module's row (up to four bytes a pixel), the queued rows and
        // the save's own row.
        const int64_t width = info.width;
        const int64_t rowBytes = 4 * width +
                                 static_cast<int64_t>(kQueuedRows + 1) * samples_ * width +
                                 kModuleBytesPerPixel * width;
        if (std::string refusal = rowMemoryRefusal("Scitex CT", width, rowBytes, maxMemory);
            !refusal.empty()) {
            *error = std::move(refusal);
            return false;
        }
        image->width = info.width;
        image->height = info.height;
        image->samples = samples_;
        image->colour = separations == 1                          ? "gray"
                        : separations == CT_FILE_SEPARATIONS_CMYK ? "CMYK"
                                                                  : "RGB";
        image->resolution = reader_.header().resolution;
        // The header's own name, scan direction and units go to the file
        // written anew (its rows come as stored).
        const ct::client::HeaderFacts& facts = reader_.header().facts;
        image->facts.name = facts.name;
        image->facts.orientation = facts.orientation() != 1 ? facts.orientation() : 0;
        image->facts.centimetres = facts.units == 0;
        height_ = info.height;
        try {
            loader_ = std::thread([this] { load(); });
        } catch (const std::system_error&) {
            *error = "cannot start a thread to read the file";
            return false;
        }
        return true;
    }

    bool next(uint8_t* row, std::string* error) {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty() || ended_; });
        if (queue_.empty()) {
            *error = failure_.failed() ? failure_.words : "the file gave fewer rows than it holds";
            return false;
        }
        memcpy(row, queue_.front().data(), queue_.front().size());
        queue_.pop_front();
        room_.notify_one();
        if (++taken_ < height_) {
            return true;
        }
        // The last row: the load's own end (the rows counted, the file
        // unchanged) decides whether the input was whole.
        ready_.wait(lock, [this] { return ended_; });
        if (failure_.failed()) {
            *error = failure_.words;
            return false;
        }
        return true;
    }

    // Ends the load (its further rows are dropped) and waits for its thread.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        room_.notify_all();
        if (loader_.joinable()) {
            loader_.join();
        }
    }

    bool begin(const ct::client::RowShape& shape, ct::client::Failure*) override {
        moduleBytes_ = shape.bytesPerPixel;
        width_ = static_cast<size_t>(shape.width);
        return true;
    }

    // Called by the module's load: nothing may unwind through it.
    bool row(int32_t, const uint8_t* pixels, ct::client::Failure* failure) override {
        try {
            return queueRow(pixels, failure);
        } catch (...) {
            ct::client::failOnException(failure, reader_.path());
            return false;
        }
    }

private:
    bool queueRow(const uint8_t* pixels, ct::client::Failure* failure) {
        std::vector<uint8_t> out(width_ * static_cast<size_t>(samples_));
        if (moduleBytes_ == samples_) {
            memcpy(out.data(), pixels, out.size()); // gray, blue-green-red, or inks kept
        } else if (moduleBytes_ == 1) {
            ct::client::spreadGray(pixels, out.data(), width_);
        } else {
            for (size_t k = 0; k < width_; ++k) { // CMYK converted: blue, green, red, 0
                memcpy(&out[3 * k], pixels + 4 * k, 3);
            }
        }
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [this] { return queue_.size() < kQueuedRows || stopped_; });
        if (stopped_) {
            return ct::client::fail(failure, ct::client::FailureKind::Failed, reader_.path(),
                                    "the save stopped");
        }
        queue_.push_back(std::move(out));
        ready_.notify_one();
        return true;
    }

    void load() {
        ct::client::Failure failure;
        bool loaded = false;
        try {
            loaded = reader_.load(this, &failure);
        } catch (const std::bad_alloc&) {
            ct::client::fail(&failure, ct::client::FailureKind::Memory, reader_.path(),
                             "out of memory");
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (!loaded && !failure.failed()) {
            ct::client::fail(&failure, ct::client::FailureKind::Failed, reader_.path(),
                             "the file could not be read");
        }
        failure_ = failure;
        ended_ = true;
        ready_.notify_all();
    }

    ct::client::Reader reader_;
    const bool keepGray_;
    const bool keepCmyk_;
    int samples_ = 3;
    int32_t height_ = 0;
    int32_t moduleBytes_ = 0;
    size_t width_ = 0;
    std::thread loader_;
    std::mutex mutex_;
    std::condition_variable ready_; // a row queued, or the load ended
    std::condition_variable room_;  // a row taken, or the save stopped
    std::deque<std::vector<uint8_t>> queue_;
    int32_t taken_ = 0;
    bool ended_ = false;
    bool stopped_ = false;
    ct::client::Failure failure_;
};

void* ctOpen(const std::string& path, const ReaderSettings& settings, ReaderImage* image,
             std::string* error) {
    if (settings.module == nullptr) {
        *error = "Scitex CT input needs the module";
        return nullptr;
    }
    auto input = std::make_unique<CtInput>(*settings.module, settings.keepGray, settings.keepCmyk);
    if (!input->open(path, settings.maxMemory, image, error)) {
        return nullptr;
    }
    return input.release();
}

bool ctRow(void* state, uint8_t* row, std::string* error) {
    return static_cast<CtInput*>(state)->next(row, error);
}

void ctClose(void* state) {
    delete static_cast<CtInput*>(state);
}

} // namespace

const ReaderFunctions kCtReader = {ctOpen, ctRow, ctClose};

} // namespace ctconv
