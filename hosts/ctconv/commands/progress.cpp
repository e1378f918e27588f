// SPDX-License-Identifier: MIT
#include "hosts/ctconv/commands/progress.h"

#include <stdio.h>
#include <unistd.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/ioctl.h>
#endif

#include <atomic>
#include <string>

#include "hostcore/reader.h"
#include "hostcore/system_files.h"
#include "hosts/ctconv/commands/printable.h"
#include "hosts/ctconv/formats/images.h"

namespace ctconv {

namespace {

// Tracks how much of a run's input has been converted and shows it on stderr, as a redrawn bar or
// as a line for each ended file. A ProgressFile registers its file with a Progress and turns row
// counts into a share, which Progress weights by the file's bytes. One mutex guards the counts,
// the work map and the drawing; the methods ending in Locked expect it to be held already.
// g_barShown mirrors shown_ outside that mutex, so that endProgressLine() can do without it.
constexpr int kBarWidth = 20;
// The bar is drawn again at most this often.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// The rate and the time left are guesses until this much time has passed.
constexpr double kSettleSeconds = 0.5;
// A row's share moves the bar by at least this much before it is drawn.
constexpr double kShareStep = 0.001;
// The width assumed when the terminal does not say.
constexpr int kDefaultColumns = 80;

// Whether a bar is on the screen, for the interrupt thread.
std::atomic<bool> g_barShown{false};

std::string duration(double seconds) {
    // Rounded to the nearest second before it is split, so 59.6 gives "1:00" and not "0:60"; 3725
    // gives "1:02:05".
    const long total = static_cast<long>(seconds + 0.5);
    char text[32];
    if (total >= 3600) {
        snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    } else {
        snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    }
    return text;
}

#if defined(_WIN32)
int terminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        // Both window edges are inclusive: 0 to 79 makes 80 columns.
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0) {
            return columns;
        }
    }
    return kDefaultColumns;
}

// A console, not a file, a pipe or the NUL device (all of which the C
// runtime's isatty counts as character devices).
bool errorIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}
#else
int terminalColumns() {
    struct winsize size {};
    // The call can succeed and still report 0 columns, which also falls back to the default.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return kDefaultColumns;
}

bool errorIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}
#endif

} // namespace

ProgressStyle progressStyle(ProgressMode mode) {
    const bool terminal = errorIsTerminal();
    switch (mode) {
    case ProgressMode::Always:
        return terminal ? ProgressStyle::Bar : ProgressStyle::Lines;
    case ProgressMode::Never:
        return ProgressStyle::None;
    case ProgressMode::Auto:
        break;
    }
    return terminal ? ProgressStyle::Bar : ProgressStyle::None;
}

int64_t fileBytes(const std::string& path) {
    ct::client::PathKind kind = ct::client::PathKind::Other;
    ct::client::FileIdentity identity;
    // The kind is checked first, so that only a regular file's size counts; anything else adds 0
    // to the total.
    return ct::client::pathKind(path, &kind) == 0 && kind == ct::client::PathKind::Regular &&
                   ct::client::identityOf(path, &identity)
               ? identity.size
               : 0;
}

void endProgressLine() {
    // Testing and clearing in one step means that a bar's line is ended once, even if two threads
    // get here. write() is used because stdio would wait for the stream's lock, which a drawing
    // thread may hold.
    if (g_barShown.exchange(false)) {
        const char newline = '\n';
        ssize_t ignored = write(STDERR_FILENO, &newline, 1);
        (void)ignored;
    }
}

Progress::Progress(ProgressStyle style, int64_t files)
    : style_(style), files_(files), started_(std::chrono::steady_clock::now()) {}

void Progress::setTotalBytes(int64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    totalBytes_ = bytes;
}

int Progress::begin(const std::string& name, int64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int id = nextId_++;
    // The name is escaped once, here, so the bar and the plain lines can both use it as it is.
    work_[id] = Work{printable(name), bytes, 0};
    lastStarted_ = id;
    drawLocked(true);
    return id;
}

void Progress::update(int id, double share) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = work_.find(id);
    if (found == work_.end()) {
        return;
    }
    found->second.share = share;
    drawLocked(false);
}

void Progress::end(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = work_.find(id);
    if (found == work_.end()) {
        return;
    }
    // Copied before the erase below destroys the entry that holds it.
    const std::string name = found->second.name;
    // The file's full size moves into bytesDone_ whatever share it had reached, and its entry
    // goes, so that it is not counted twice.
    bytesDone_ += found->second.bytes;
    ++filesDone_;
    work_.erase(found);
    if (style_ == ProgressStyle::Lines) {
        fprintf(stderr, "%s\n", statusLocked(name).c_str());
        fflush(stderr);
        return;
    }
    drawLocked(true);
}

std::string Progress::statusLocked(const std::string& current) const {
    double done = static_cast<double>(bytesDone_);
    // Files in work count by their share: 100 bytes ended plus a 200-byte file at 0.25 make 150
    // done.
    for (const auto& [id, work] : work_) {
        done += work.share * static_cast<double>(work.bytes);
    }
    const double total = static_cast<double>(totalBytes_);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    std::string text = std::to_string(filesDone_) + "/" + std::to_string(files_) + " files, " +
                       memoryWords(static_cast<int64_t>(done), 1) + " of " +
                       memoryWords(totalBytes_, 1);
    // Requiring done > 0 keeps the rate above zero for the division below. With 150 of 450 bytes
    // done in 3 seconds, the rate is 50 a second and 6 seconds are left.
    if (seconds >= kSettleSeconds && done > 0) {
        const double rate = done / seconds;
        text += ", " + memoryWords(static_cast<int64_t>(rate), 1) + "/s";
        if (total > done) {
            text += ", " + duration((total - done) / rate) + " left";
        }
    }
    if (!current.empty()) {
        text += ", " + current;
    }
    return text;
}

void Progress::drawLocked(bool force) {
    if (style_ != ProgressStyle::Bar) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - lastDraw_ < kRedrawInterval) {
        return;
    }
    lastDraw_ = now;
    double done = static_cast<double>(bytesDone_);
    for (const auto& [id, work] : work_) {
        done += work.share * static_cast<double>(work.bytes);
    }
    // With no byte total the bar goes by files ended instead, and with no files either it stays
    // empty.
    const double share = totalBytes_ > 0 ? done / static_cast<double>(totalBytes_)
                         : files_ > 0    ? static_cast<double>(filesDone_) / files_
                                         : 0;
    // Truncated, so a share of 0.99 fills 19 of the 20 cells and the last one waits for the full
    // share.
    const int filled = static_cast<int>(share * kBarWidth);
    std::string line = "[";
    for (int i = 0; i < kBarWidth; ++i) {
        line += i < filled ? '#' : '-';
    }
    // The name shown is that of the file started last; once that one has ended, no name is shown
    // until another starts.
    const auto current = work_.find(lastStarted_);
    line += "] " + statusLocked(current != work_.end() ? current->second.name : std::string());
    // One line of the terminal, so that it is drawn again in place.
    const size_t columns = static_cast<size_t>(terminalColumns());
    // One column is left free, because a line that wrapped could not be erased by the return to
    // column one below.
    if (line.size() >= columns) {
        line.resize(columns > 1 ? columns - 1 : 0);
    }
    fprintf(stderr, "\r\033[K%s", line.c_str());
    fflush(stderr);
    shown_ = true;
    g_barShown = true;
}

void Progress::clearLocked() {
    if (shown_) {
        fputs("\r\033[K", stderr);
        shown_ = false;
        g_barShown = false;
    }
}

void Progress::message(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Remembered before clearLocked() resets shown_, so that a bar is drawn again only where there
    // was one.
    const bool wasShown = shown_;
    clearLocked();
    fprintf(stderr, "%s\n", line.c_str());
    if (wasShown) {
        drawLocked(true);
    }
    fflush(stderr);
}

void Progress::finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second call finds shown_ false and does nothing, so finish() may be called before the
    // destructor calls it again.
    if (shown_) {
        drawLocked(true);
        fputc('\n', stderr);
        fflush(stderr);
        shown_ = false;
        g_barShown = false;
    }
}

ProgressFile::ProgressFile(Progress* progress, const std::string& name, int64_t bytes)
    : progress_(progress) {
    // Without a Progress the id stays -1 and the later calls report nothing.
    if (progress_ != nullptr) {
        id_ = progress_->begin(name, bytes);
    }
}

void ProgressFile::start(int64_t rows) {
    rows_ = rows;
    rowsDone_ = 0;
}

void ProgressFile::advance(int64_t rows) {
    rowsDone_ += rows;
    if (progress_ == nullptr || rows_ <= 0) {
        return;
    }
    const double share = static_cast<double>(rowsDone_) / static_cast<double>(rows_);
    // Small steps are held back to spare the lock and the redraw: of 10000 rows, about every tenth
    // is reported. The last row is reported whatever its step.
    if (share - shownShare_ >= kShareStep || rowsDone_ >= rows_) {
        shownShare_ = share;
        progress_->update(id_, share);
    }
}

void ProgressFile::done() {
    if (progress_ != nullptr && id_ >= 0) {
        progress_->end(id_);
        // Marks the file as ended, so that the destructor does not end it again after an explicit
        // done().
        id_ = -1;
    }
}

} // namespace ctconv
