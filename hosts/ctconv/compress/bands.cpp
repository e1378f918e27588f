// SPDX-License-Identifier: MIT
#include "hosts/ctconv/compress/bands.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <system_error>

namespace ctconv {

// Cuts an image into bands of rows, has them coded in parallel and hands the results on in image
// order. The caller alternates row() and push(), then calls finish(); a full band goes through
// submit() to the queue, where run() on a worker thread encodes it, and emitHead() later passes it
// to the coder's emit on the caller's thread. Slots are reused through a free list, which bounds
// the memory. The lock guards only the queue, the stop flag and each slot's result; the rest of
// the pipeline's changing state belongs to the caller's thread.
ByteBuffer::~ByteBuffer() {
    free(bytes_);
}

bool ByteBuffer::reserve(size_t count) {
    if (count <= capacity_) {
        return true;
    }
    // The result is held apart from bytes_, because a failed realloc leaves the old block alive
    // and still owned here.
    void* grown = realloc(bytes_, count);
    if (grown == nullptr) {
        return false;
    }
    bytes_ = static_cast<uint8_t*>(grown);
    capacity_ = count;
    return true;
}

int64_t BandPipeline::bandCount(const BandLayout& layout) {
    const int64_t rows = std::max<int64_t>(layout.bandRows, 1);
    // Rounds up, so a short last band counts: 10 rows in bands of 4 give (10 + 3) / 4 = 3. No rows
    // give no bands.
    return (int64_t{std::max(layout.height, 0)} + rows - 1) / rows;
}

int BandPipeline::workersFor(const BandLayout& layout, int threads) {
    const int64_t bands = bandCount(layout);
    if (threads <= 1 || bands <= 1) {
        return 0;
    }
    // A worker beyond the number of bands would never get work: 8 threads for 3 bands make 3
    // workers.
    return static_cast<int>(std::min<int64_t>(threads, bands));
}

bool bandLayout(int32_t width, int32_t height, int bytesPerPixel, size_t rowPrefix,
                size_t bandBytes, int32_t contextRows, BandLayout* layout, std::string* error) {
    size_t rowBytes = 0;
    size_t stride = 0;
    if (width <= 0 || height <= 0 || bytesPerPixel < 1 ||
        __builtin_mul_overflow(static_cast<size_t>(width), static_cast<size_t>(bytesPerPixel),
                               &rowBytes) ||
        __builtin_add_overflow(rowBytes, rowPrefix, &stride)) {
        *error = "image too large";
        return false;
    }
    layout->height = height;
    layout->rowBytes = rowBytes;
    layout->stride = stride;
    layout->offset = rowPrefix;
    // Counts pixel bytes only, without the prefix: rows of 3000 bytes in bands of 1048576 give 349
    // rows. A row larger than the band size still makes a band of one row, and the next line caps
    // the band at the image's height.
    const size_t rows = std::max<size_t>(1, std::max<size_t>(bandBytes, 1) / rowBytes);
    layout->bandRows = static_cast<int32_t>(std::min<size_t>(rows, static_cast<size_t>(height)));
    layout->contextRows = contextRows;
    return true;
}

bool deflateBand(z_stream* stream, const uint8_t* input, size_t count, int flush, size_t keepFree,
                 Band* band) {
    // zlib's avail_in and avail_out are 32 bits wide.
    constexpr size_t kPiece = size_t{1} << 30;
    ByteBuffer& out = band->output;
    size_t given = 0;
    for (;;) {
        // Hands over the next piece only once zlib has used up the last one; `given` counts bytes
        // handed over, not bytes consumed.
        if (stream->avail_in == 0 && given < count) {
            const size_t piece = std::min(count - given, kPiece);
            stream->next_in = const_cast<Bytef*>(input + given);
            stream->avail_in = static_cast<uInt>(piece);
            given += piece;
        }
        // Grows by half and 64 bytes, so that there is room beyond the trailer's bytes. With
        // capacity 100, size 96 and keepFree 4 nothing is left to write into; the buffer grows to
        // 214 and the room becomes 114.
        if (out.capacity() - out.size <= keepFree &&
            !out.reserve(out.capacity() + out.capacity() / 2 + 64)) {
            band->error = "out of memory";
            return false;
        }
        const size_t room = std::min(out.capacity() - out.size - keepFree, kPiece);
        stream->next_out = out.data() + out.size;
        stream->avail_out = static_cast<uInt>(room);
        // The closing flush may be asked for only when the last piece is in; before that it would
        // end or flush the stream midway.
        const int mode = given == count ? flush : Z_NO_FLUSH;
        const int result = deflate(stream, mode);
        out.size += room - stream->avail_out;
        if (result == Z_STREAM_END) {
            return true;
        }
        // Z_BUF_ERROR only says that no progress was possible this time; the next round brings
        // more room or input.
        if (result != Z_OK && result != Z_BUF_ERROR) {
            band->error = "compression failed";
            return false;
        }
        // A sync flush is complete once deflate leaves room unused.
        if (mode == Z_SYNC_FLUSH && stream->avail_in == 0 && stream->avail_out > 0) {
            return true;
        }
    }
}

std::unique_ptr<BandPipeline> BandPipeline::create(std::unique_ptr<BandCoder> coder,
                                                   const BandLayout& layout, int threads,
                                                   std::string* error) {
    if (coder == nullptr) {
        *error = "out of memory";
        return nullptr;
    }
    std::unique_ptr<BandPipeline> pipeline(
        new (std::nothrow) BandPipeline(std::move(coder), layout, std::max(threads, 1)));
    if (pipeline == nullptr) {
        *error = "out of memory";
        return nullptr;
    }
    if (!pipeline->start()) {
        *error = pipeline->error();
        // The message is copied out before the pipeline that owns it is destroyed on return.
        return nullptr;
    }
    return pipeline;
}

BandPipeline::BandPipeline(std::unique_ptr<BandCoder> coder, const BandLayout& layout, int threads)
    : coder_(std::move(coder)), layout_(layout), workers_(workersFor(layout, threads)) {}

BandPipeline::~BandPipeline() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
        // Drops the bands no worker has begun; one being encoded is still finished before its
        // thread can be joined.
        queue_.clear();
    }
    queued_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
    // Only after the joins, as a running thread still uses its state. This also cleans up after a
    // start() that failed halfway.
    for (void* state : workerStates_) {
        coder_->endWorker(state);
    }
    if (inlineWorker_ != nullptr) {
        coder_->endWorker(inlineWorker_);
    }
}

bool BandPipeline::fail(const std::string& message) {
    // The first failure is the one reported; later ones do not replace its message. Workers never
    // call this: they leave their error in the band, so these fields need no lock.
    if (!failed_) {
        failed_ = true;
        error_ = message;
    }
    return false;
}

bool BandPipeline::start() {
    if (layout_.bandRows < 1 || layout_.contextRows < 0 || layout_.height < 0 ||
        layout_.stride < layout_.offset + layout_.rowBytes) {
        return fail("bad band layout");
    }
    // Every slot holds the most context a band can have and a full band.
    size_t slotRows = 0;
    if (__builtin_add_overflow(static_cast<size_t>(layout_.contextRows),
                               static_cast<size_t>(layout_.bandRows), &slotRows) ||
        __builtin_mul_overflow(slotRows, layout_.stride, &slotBytes_) ||
        !tail_.reserve(static_cast<size_t>(layout_.contextRows) * layout_.stride)) {
        return fail("out of memory");
    }
    if (workers_ == 0) {
        inlineWorker_ = coder_->startWorker();
        if (inlineWorker_ == nullptr) {
            return fail("out of memory");
        }
    } else {
        // All the states are made before the first thread starts, so running out of memory here
        // leaves no thread to stop.
        for (int i = 0; i < workers_; ++i) {
            void* state = coder_->startWorker();
            if (state == nullptr) {
                return fail("out of memory");
            }
            workerStates_.push_back(state);
        }
        try {
            for (void* state : workerStates_) {
                threads_.emplace_back([this, state] { run(state); });
            }
        } catch (const std::system_error&) {
            return fail("cannot start a compression thread");
        }
    }
    started_ = true;
    return true;
}

// Holds the lock except while encoding, which is what lets several bands be coded at once. A stop
// wins over queued work.
void BandPipeline::run(void* worker) {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        queued_.wait(guard, [this] { return stop_ || !queue_.empty(); });
        if (stop_) {
            return;
        }
        Slot* slot = queue_.front();
        queue_.pop_front();
        guard.unlock();
        const bool ok = coder_->encode(worker, &slot->band);
        guard.lock();
        slot->ok = ok;
        // Set under the lock together with `ok`, so a caller that sees `done` also sees the
        // result; after this the worker leaves the slot alone.
        slot->done = true;
        done_.notify_all();
    }
}

BandPipeline::Slot* BandPipeline::takeSlot() {
    // At most this many bands in flight: one filling, one for each worker and
    // a few finished ones waiting for the slowest band ahead of them.
    const size_t most =
        workers_ == 0 ? 1 : static_cast<size_t>(workers_ + std::max(2, workers_ / 2));
    for (;;) {
        if (!free_.empty()) {
            Slot* slot = free_.back();
            free_.pop_back();
            return slot;
        }
        if (slots_.size() < most) {
            std::unique_ptr<Slot> slot(new (std::nothrow) Slot);
            if (slot == nullptr || !slot->band.input.reserve(slotBytes_)) {
                fail("out of memory");
                return nullptr;
            }
            slots_.push_back(std::move(slot));
            return slots_.back().get();
        }
        // Every slot is in flight: the oldest band goes out first.
        if (order_.empty()) {
            fail("no band to wait for");
            return nullptr;
        }
        // Puts the head's slot on the free list, so the next round of the loop finds it.
        if (!emitHead()) {
            return nullptr;
        }
    }
}

bool BandPipeline::submit(Slot* slot) {
    // Recorded in image order before any worker can see it; emission follows this list, not the
    // order in which bands finish.
    order_.push_back(slot);
    if (workers_ == 0) {
        // A failure is only noted in the slot here; emitHead() reports it, as it does for a
        // worker's band.
        slot->ok = coder_->encode(inlineWorker_, &slot->band);
        slot->done = true;
        return true;
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A reused slot still says done from its last band; without this reset it could be emitted
        // before it is coded.
        slot->done = false;
        queue_.push_back(slot);
    }
    queued_.notify_one();
    return true;
}

bool BandPipeline::emitHead() {
    Slot* head = order_.front();
    if (workers_ > 0) {
        std::unique_lock<std::mutex> guard(lock_);
        done_.wait(guard, [head] { return head->done; });
    }
    order_.pop_front();
    // Freed before emit reads it, which works because only this same thread takes slots from the
    // list.
    free_.push_back(head);
    if (!head->ok) {
        return fail(head->band.error != nullptr ? head->band.error : "compression failed");
    }
    std::string why;
    if (!coder_->emit(&head->band, &why)) {
        return fail(why);
    }
    return true;
}

bool BandPipeline::drain(bool wait) {
    while (!order_.empty()) {
        if (!wait && workers_ > 0) {
            std::lock_guard<std::mutex> guard(lock_);
            // Stops at the first unfinished band, even when later ones are done, to keep the order
            // without blocking the caller.
            if (!order_.front()->done) {
                return true;
            }
        }
        if (!emitHead()) {
            return false;
        }
    }
    return true;
}

// Gives the same address again until push() counts the row. The first call for a band takes a
// slot, which may wait for the oldest band.
uint8_t* BandPipeline::row() {
    if (!started_ || failed_) {
        if (!failed_) {
            fail("the band pipeline was not started");
        }
        return nullptr;
    }
    if (nextRow_ >= layout_.height) {
        fail("more rows than the image has");
        return nullptr;
    }
    if (filling_ == nullptr) {
        Slot* slot = takeSlot();
        if (slot == nullptr) {
            return nullptr;
        }
        Band& band = slot->band;
        band.index = nextBand_++;
        band.firstRow = nextRow_;
        band.rows = 0;
        band.contextRows = tailRows_;
        band.last = false;
        // Only the size is cleared; the capacity from the slot's earlier band is used again.
        band.output.size = 0;
        band.check = 0;
        band.checkedSize = 0;
        band.error = nullptr;
        if (tailRows_ > 0) {
            memcpy(band.input.data(), tail_.data(),
                   static_cast<size_t>(tailRows_) * layout_.stride);
        }
        filling_ = slot;
    }
    const Band& band = filling_->band;
    // Own rows come after the context rows: with 2 context rows and 3 rows pushed, the next goes
    // into slot 5.
    return band.input.data() + static_cast<size_t>(band.contextRows + band.rows) * layout_.stride +
           layout_.offset;
}

bool BandPipeline::push() {
    if (failed_) {
        return false;
    }
    if (filling_ == nullptr) {
        return fail("a row was pushed that was never asked for");
    }
    Band& band = filling_->band;
    ++band.rows;
    ++nextRow_;
    if (band.rows < layout_.bandRows && nextRow_ < layout_.height) {
        return true;
    }
    band.last = nextRow_ == layout_.height;
    // The rows at the bottom of this band are the context of the next one;
    // they are kept now, before the coder may change them.
    const int32_t held = band.contextRows + band.rows;
    // Context rows count as held, so context can reach back past one band. With bands of 3 rows
    // and 5 of context, the first band passes on 3 rows, and the second, holding 3 + 3, passes on
    // 5.
    tailRows_ = std::min(layout_.contextRows, held);
    if (tailRows_ > 0) {
        memcpy(tail_.data(),
               band.input.data() + static_cast<size_t>(held - tailRows_) * layout_.stride,
               static_cast<size_t>(tailRows_) * layout_.stride);
    }
    Slot* slot = filling_;
    filling_ = nullptr;
    // Emits whatever is ready at the head, so output flows while rows still come in.
    return submit(slot) && drain(false);
}

bool BandPipeline::finish() {
    if (failed_) {
        return false;
    }
    if (nextRow_ != layout_.height) {
        return fail("the image ended after " + std::to_string(nextRow_) + " of " +
                    std::to_string(layout_.height) + " rows");
    }
    // With all rows in, the last push() has already submitted the bottom band, so no part-filled
    // band is left behind.
    return drain(true);
}

} // namespace ctconv
