// SPDX-License-Identifier: MIT
#include "hosts/ctconv/commands/progress.h"

#include <stdio.h>
#include <unistd.h>

#include <string>

namespace ctconv {

namespace {

constexpr int kBarWidth = 30;
// The bar is drawn again at most this often, and whenever the shown tenth of a
// percent changes after that.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

} // namespace

bool progressWanted(ProgressMode mode) {
    switch (mode) {
    case ProgressMode::Always:
        return true;
    case ProgressMode::Never:
        return false;
    case ProgressMode::Auto:
        break;
    }
    return isatty(STDERR_FILENO) == 1;
}

void Progress::start(const std::string& label, int64_t total) {
    std::lock_guard<std::mutex> lock(mutex_);
    label_ = label;
    total_ = total;
    done_ = 0;
    lastPermille_ = -1;
    drawLocked(true);
}

void Progress::advance(int64_t count) {
    if (!enabled_) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    done_ += count;
    drawLocked(done_ >= total_);
}

void Progress::finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shown_) {
        drawLocked(true);
        fputc('\n', stderr);
        fflush(stderr);
        shown_ = false;
    }
}

void Progress::message(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool wasShown = shown_;
    clearLocked();
    fprintf(stderr, "%s\n", line.c_str());
    if (wasShown) {
        drawLocked(true);
    }
    fflush(stderr);
}

void Progress::drawLocked(bool force) {
    if (!enabled_ || total_ <= 0) {
        return;
    }
    const int64_t done = done_ < total_ ? done_ : total_;
    const int permille = static_cast<int>(done * 1000 / total_);
    const auto now = std::chrono::steady_clock::now();
    if (!force && (permille == lastPermille_ || now - lastDraw_ < kRedrawInterval)) {
        return;
    }
    lastPermille_ = permille;
    lastDraw_ = now;
    const int filled = static_cast<int>(done * kBarWidth / total_);
    char bar[kBarWidth + 1];
    for (int i = 0; i < kBarWidth; ++i) {
        bar[i] = i < filled ? '#' : '-';
    }
    bar[kBarWidth] = '\0';
    fprintf(stderr, "\r\033[K%s [%s] %3d.%d%% %lld/%lld", label_.c_str(), bar, permille / 10,
            permille % 10, static_cast<long long>(done), static_cast<long long>(total_));
    fflush(stderr);
    shown_ = true;
}

void Progress::clearLocked() {
    if (shown_) {
        fputs("\r\033[K", stderr);
        shown_ = false;
    }
}

} // namespace ctconv
