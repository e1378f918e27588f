// SPDX-License-Identifier: MIT
// The host side of a filter module, for every host of ours (ctconv, the
// desktop loader, the Python package, the tests, the fuzzers, the benchmark):
// loading the module through the kernel and resolving its three operations,
// and the one place that turns a status into words.
#pragma once

#include <string>

#include "base/interface/filter.h"
#include "base/interface/kernel.h"
#include "hostcore/locate.h"

namespace ct::client {

// A loaded module and its three operations, resolved by name.
struct Module {
    CtModule* handle = nullptr;
    FltInfoFunction info = nullptr;
    FltLoadFunction load = nullptr;
    FltSaveFunction save = nullptr;
};

// Loads the module at `path` through the kernel's loading code (which sends it
// its loader notifications) and resolves fltInfo, fltLoad and fltSave. False,
// with the reason in *error and nothing left loaded, when it cannot be loaded
// or lacks an operation.
bool loadModule(const std::string& path, Module* module, std::string* error);

// Unloads the module (nothing when it is not loaded) and clears the record.
void unloadModule(Module* module);

// The module of a host that keeps one for the life of its process (a loader,
// a plug-in, a DLL): found by the host core's rule (hostcore/locate.h) and
// loaded on the first call, from any thread, and never unloaded, so that the
// process takes one of the platform's per-thread slots for it once. Null,
// with the reason in *error, when it cannot be loaded; the first call's
// arguments decide.
const Module* processModule(CallingBinary binary, const std::string& installedRelative,
                            std::string* error);

// A status in words: "not a Scitex CT file", "cannot open", ... An unknown
// status is named by its number.
std::string statusWords(FilterStatus status);

} // namespace ct::client
