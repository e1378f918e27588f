// SPDX-License-Identifier: MIT
// The outcome of one file's conversion, as ctconv reports it: the host core's
// failure record (hostcore/failure.h), turned into "ctconv: FILE: message"
// lines on stderr, its notes and warnings first. Any failure makes the exit
// status 1.
#pragma once

#include <string>
#include <vector>

#include "hostcore/failure.h"

namespace ctconv {

using ct::client::Failure;

// A failure about `file`, in words.
Failure failure(const std::string& file, const std::string& message);
// Turns an outcome into a failure, keeping the notes it has gathered.
void fail(Failure* outcome, const std::string& file, const std::string& message);
using ct::client::addNote;

// The lines that report an outcome on stderr, each "ctconv: ..." and made
// printable: its notes, then its failure.
std::vector<std::string> outcomeLines(const Failure& outcome);

} // namespace ctconv
