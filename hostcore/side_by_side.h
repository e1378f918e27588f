// SPDX-License-Identifier: MIT
// Parts of one piece of work run side by side, each on a thread of its own
// where one can be started.
#pragma once

#include <stddef.h>

#include <exception>
#include <thread>
#include <vector>

namespace ct::client {

// Runs run(0) to run(count - 1): each part but the first on a thread of its
// own, the calling thread the first and any part whose thread could not be
// started. Returns once every part has ended.
template <typename Run>
void runSideBySide(size_t count, const Run& run) {
    std::vector<std::thread> workers;
    size_t part = 1;
    for (; part < count; ++part) {
        try {
            workers.emplace_back([&run, part] { run(part); });
        } catch (const std::exception&) {
            break; // the rest on this thread
        }
    }
    if (count > 0) {
        run(0);
    }
    for (; part < count; ++part) {
        run(part);
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
}

} // namespace ct::client
