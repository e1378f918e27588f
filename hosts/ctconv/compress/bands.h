// SPDX-License-Identifier: MIT
// Images compressed in bands of rows on several threads. The caller streams
// rows in; every full band goes to a worker thread, and the finished bands come
// back out in image order on the caller's thread. Only a few bands are in
// flight at a time, never the image, so memory does not grow with the image.
//
// Where a band may be coded depends on nothing but its own bytes: the rows
// above it that a coder needs (a PNG filter's row above, a deflate
// dictionary) travel with it as context rows, copied in from the band before.
// Band boundaries depend on the image alone, not on the number of threads, so
// the output is the same byte for byte whatever the threads.
//
// A format brings a strategy, its BandCoder (png_bands.h: filtered rows
// joined into one zlib stream; tiff_strips.h: one zlib stream a strip), and a
// factory that gives the format's writer a pipeline of its own.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

namespace ctconv {

// Bytes that grow without being cleared first (pages a coder never writes are
// never touched).
class ByteBuffer {
public:
    ByteBuffer() = default;
    ~ByteBuffer();
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    uint8_t* data() const { return bytes_; }
    size_t capacity() const { return capacity_; }
    // Room for at least `count` bytes, keeping what is held; false when out of
    // memory (the bytes stay as they were).
    bool reserve(size_t count);

    size_t size = 0; // bytes in use

private:
    uint8_t* bytes_ = nullptr;
    size_t capacity_ = 0;
};

// How an image is cut into bands and how a band holds its rows.
struct BandLayout {
    int32_t height = 0;      // rows of the image
    size_t rowBytes = 0;     // pixel bytes of a row
    size_t stride = 0;       // bytes from one row slot to the next (>= offset + rowBytes)
    size_t offset = 0;       // where a row's pixel bytes start within its slot
    int32_t bandRows = 1;    // rows a band holds (the last may hold fewer)
    int32_t contextRows = 0; // rows above a band that travel with it
};

// The layout of an image of `width` pixels of `bytesPerPixel` bytes a row cut
// into bands of about `bandBytes` pixel bytes (at least one row), each row in
// a slot with `rowPrefix` bytes before its pixel bytes (a PNG row's filter
// type) and `contextRows` rows above a band travelling with it. False, with
// "image too large", for sizes whose product does not fit.
bool bandLayout(int32_t width, int32_t height, int bytesPerPixel, size_t rowPrefix,
                size_t bandBytes, int32_t contextRows, BandLayout* layout, std::string* error);

// One band: its own rows, after as many context rows as the image has above it
// (up to the layout's contextRows), each in a slot of `stride` bytes.
struct Band {
    int64_t index = 0;           // 0 for the top band
    int32_t firstRow = 0;        // image row of the first own row
    int32_t rows = 0;            // own rows
    int32_t contextRows = 0;     // slots before the own rows
    bool last = false;           // the bottom band
    ByteBuffer input;            // (contextRows + rows) slots
    ByteBuffer output;           // what the coder made of it
    uint32_t check = 0;          // the coder's own, carried to emit (PNG: Adler-32)
    uint64_t checkedSize = 0;    // the bytes `check` covers
    const char* error = nullptr; // set by a failing coder
};

// What a format does with a band.
class BandCoder {
public:
    virtual ~BandCoder() = default;
    // The working state of one thread (a compressor and its scratch), or null
    // when out of memory.
    virtual void* startWorker() = 0;
    virtual void endWorker(void* worker) = 0;
    // Turns band->input into band->output, on a worker's thread, with that
    // thread's state. The input is the coder's to change. False, with
    // band->error, on failure.
    virtual bool encode(void* worker, Band* band) = 0;
    // Takes a finished band, in image order, on the caller's thread. False,
    // with the reason, on failure.
    virtual bool emit(Band* band, std::string* error) = 0;
};

// Deflates `count` bytes into band->output after what it holds, ending with
// `flush` (Z_FINISH, or Z_SYNC_FLUSH for a band that a later one continues),
// growing the output as needed while `keepFree` bytes stay free behind it
// for a trailer. The coders' one loop over zlib's 32-bit pieces. False, with
// band->error, on failure.
bool deflateBand(z_stream* stream, const uint8_t* input, size_t count, int flush, size_t keepFree,
                 Band* band);

class BandPipeline {
public:
    // Bands are coded on up to `threads` worker threads (never more than the
    // image has bands); with one thread, or one band, on the caller's thread as
    // each band fills. Started, or null with the reason.
    static std::unique_ptr<BandPipeline> create(std::unique_ptr<BandCoder> coder,
                                                const BandLayout& layout, int threads,
                                                std::string* error);
    BandPipeline(std::unique_ptr<BandCoder> coder, const BandLayout& layout, int threads);
    // Stops the workers; bands still in flight are dropped.
    ~BandPipeline();
    BandPipeline(const BandPipeline&) = delete;
    BandPipeline& operator=(const BandPipeline&) = delete;

    // Sets up the workers; false, with error(), when out of memory.
    bool start();
    // Where the next row's rowBytes go; null, with error(), once anything has
    // failed or every row is in.
    uint8_t* row();
    // The row from row() is written. False, with error(), on failure.
    bool push();
    // Every row is in: waits for the rest of the bands and emits them. False,
    // with error(), on failure or when rows are missing.
    bool finish();
    const std::string& error() const { return error_; }
    // The threads bands are coded on (0: the caller's own).
    int workers() const { return workers_; }
    // Rows a band holds (a TIFF strip's RowsPerStrip).
    int32_t bandRows() const { return layout_.bandRows; }

    // The layout's band count and the workers it starts for `threads`.
    static int64_t bandCount(const BandLayout& layout);
    static int workersFor(const BandLayout& layout, int threads);

private:
    struct Slot {
        Band band;
        bool done = false; // under lock_ while workers run
        bool ok = false;
    };

    bool fail(const std::string& message);
    Slot* takeSlot();        // a free slot, emitting the oldest band if need be
    bool submit(Slot* slot); // a full band to the workers (or coded here)
    bool emitHead();         // the oldest band, once done; false on failure
    bool drain(bool wait);   // the done bands at the head (or all), in order
    void run(void* worker);  // a worker thread

    const std::unique_ptr<BandCoder> coder_;
    const BandLayout layout_;
    const int workers_;
    size_t slotBytes_ = 0;

    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<Slot*> free_;
    std::deque<Slot*> order_; // bands handed over, oldest first
    Slot* filling_ = nullptr;
    int32_t nextRow_ = 0;
    int64_t nextBand_ = 0;
    ByteBuffer tail_; // the last context rows of the band before
    int32_t tailRows_ = 0;
    void* inlineWorker_ = nullptr; // the caller's own state when no thread runs
    std::vector<void*> workerStates_;
    bool failed_ = false;
    bool started_ = false;
    std::string error_;

    std::mutex lock_;
    std::condition_variable queued_; // a band waits for a worker, or stop
    std::condition_variable done_;   // a band is finished
    std::deque<Slot*> queue_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

} // namespace ctconv
