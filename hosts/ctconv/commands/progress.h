// SPDX-License-Identifier: MIT
// Progress on stderr, for one file or a batch.
//
// On a terminal a bar, drawn again in place: the files done of all, the
// bytes of input done of all, the rate, the time left and the file in work.
// Off a terminal nothing, unless --progress asks for it: then one plain line
// a file as it ends, without control characters, for a log. --quiet draws
// nothing. Messages clear the bar and draw it again after, so that the two
// never mix; an interrupt ends the bar's line before the process ends.
#pragma once

#include <stdint.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace ctconv {

enum class ProgressMode { Auto, Always, Never };

enum class ProgressStyle {
    None,  // nothing but messages
    Bar,   // a bar redrawn in place (stderr is a terminal)
    Lines, // a plain line a file
};
// The style a mode gives, with stderr as it is.
ProgressStyle progressStyle(ProgressMode mode);

// The bytes of a file, or 0 when it cannot be had.
int64_t fileBytes(const std::string& path);

// Ends the line a bar is drawn on, if one is (for the interrupt thread: it
// only writes, taking no lock).
void endProgressLine();

// Safe to use from several threads at once.
class Progress {
public:
    Progress(ProgressStyle style, int64_t files);
    ~Progress() { finish(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // The bytes all the inputs hold, for the share done.
    void setTotalBytes(int64_t bytes);
    // Prints one line on stderr, clearing the bar first and drawing it again
    // after.
    void message(const std::string& line);
    // Clears the bar and ends its line.
    void finish();

private:
    friend class ProgressFile;
    struct Work {
        std::string name;
        int64_t bytes = 0;
        double share = 0; // of its rows, done
    };
    int begin(const std::string& name, int64_t bytes);
    void update(int id, double share);
    void end(int id);
    std::string statusLocked(const std::string& current) const;
    void drawLocked(bool force);
    void clearLocked();

    const ProgressStyle style_;
    std::mutex mutex_;
    const int64_t files_;
    int64_t filesDone_ = 0;
    int64_t totalBytes_ = 0;
    int64_t bytesDone_ = 0; // of the files that ended
    std::map<int, Work> work_;
    int nextId_ = 0;
    int lastStarted_ = -1;
    bool shown_ = false;
    const std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point lastDraw_{};
};

// One file's part of a Progress: its rows as the conversion goes through
// them.
class ProgressFile {
public:
    ProgressFile(Progress* progress, const std::string& name, int64_t bytes);
    ~ProgressFile() { done(); }
    ProgressFile(const ProgressFile&) = delete;
    ProgressFile& operator=(const ProgressFile&) = delete;

    // The rows the conversion will go through.
    void start(int64_t rows);
    void advance(int64_t rows = 1);
    // The file ended (also done by the destructor).
    void done();

private:
    Progress* progress_;
    int id_ = -1;
    int64_t rows_ = 0;
    int64_t rowsDone_ = 0;
    double shownShare_ = 0;
};

} // namespace ctconv
