// SPDX-License-Identifier: MIT
// ctbench's second part: PNG and TIFF output on every core, and batches.
#pragma once

#include <string>
#include <vector>

namespace ctbench {

// One row of the goals table.
struct Goal {
    std::string what;     // the case
    std::string before;   // the figure before the parallel writers, as measured then
    std::string measured; // this run's
    std::string goal;
    std::string verdict; // "met", "NOT met", or why it could not be measured
};

struct OutputsBench {
    std::string bin; // ctconv, ctsample
    std::string dir; // where the test files go
    int runs = 5;
};

// Makes its test files (a photo-like image through ImageMagick, a large
// pattern, a batch), checks every output's pixels, times round-robin, prints
// its tables as Markdown and adds its rows to `goals`.
void benchOutputs(const OutputsBench& settings, std::vector<Goal>* goals);

} // namespace ctbench
