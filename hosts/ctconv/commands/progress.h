// SPDX-License-Identifier: MIT
// A progress bar on stderr: rows for one file, files for a batch.
#pragma once

#include <stdint.h>

#include <chrono>
#include <mutex>
#include <string>

namespace ctconv {

// Whether a bar is drawn at all: when stderr is a terminal, or when asked for;
// never when asked to be quiet.
enum class ProgressMode { Auto, Always, Never };
bool progressWanted(ProgressMode mode);

// Safe to use from several threads at once. A disabled bar draws nothing, but
// message() still prints.
class Progress {
public:
    explicit Progress(bool enabled) : enabled_(enabled) {}
    ~Progress() { finish(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void start(const std::string& label, int64_t total);
    void advance(int64_t count = 1);
    // Clears the bar and ends the line it was drawn on.
    void finish();
    // Prints one line on stderr, clearing the bar first and drawing it again
    // after, so that messages and bar never mix.
    void message(const std::string& line);

private:
    void drawLocked(bool force);
    void clearLocked();

    const bool enabled_;
    std::mutex mutex_;
    std::string label_;
    int64_t total_ = 0;
    int64_t done_ = 0;
    bool shown_ = false;
    int lastPermille_ = -1;
    std::chrono::steady_clock::time_point lastDraw_{};
};

} // namespace ctconv
