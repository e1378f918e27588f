// SPDX-License-Identifier: MIT
// The host core's failure record (hostcore/failure.h) raised as a Python
// exception: ctfilter.FormatError for a file that is not read, OSError (with
// the errno's subclass and the file name) for files that cannot be opened,
// created or written, or that changed while they were read, MemoryError,
// ValueError for arguments, RuntimeError for the rest.
#pragma once

#include <string>

#include <pybind11/pybind11.h>

#include "hostcore/failure.h"

namespace ctpy {

namespace py = pybind11;
using ct::client::Failure;
using ct::client::FailureKind;

// A path as Python shows it (decoded as the file system's names are).
py::object fileName(const std::string& file);

// Raises the failure (the interpreter lock held).
[[noreturn]] void raise(const Failure& failure);

// Its notes as RuntimeWarnings (the interpreter lock held).
void warnNotes(const Failure& failure);

} // namespace ctpy
