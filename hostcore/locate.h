// SPDX-License-Identifier: MIT
// Finding the filter module, by one rule for every host of ours:
//   1. $CTFILTER_MODULE, when set and not empty;
//   2. relative to the calling binary, where the installed layout puts it
//      (a host passes its own relative path: ctconv's from bin/, the pixbuf
//      loader's from its loader folder). The calling binary is the program
//      (/proc/self/exe) for executables, and the shared object holding this
//      static library (dladdr on one of its functions) for a loader, the
//      Python extension or a plug-in; inside a main program dladdr would give
//      argv[0], so executables say which they are;
//   3. beside the kernel library the binary runs with: the module lies beside
//      it both in the build tree (bin/) and installed (the module folder), so
//      no absolute path is built into any host.
// The first candidate that exists is taken; when none does, the path of rule 2
// (or 3) is returned, to be named in the host's error.
#pragma once

#include <string>

namespace ct::client {

enum class CallingBinary {
    Program,      // an executable: ctconv, the tools, the benchmarks
    SharedObject, // a library loaded into another program
};

// The folder of the calling binary, found as above; empty when unknown.
std::string callingBinaryFolder(CallingBinary binary);

// The module's path by the rule above. `installedRelative` is the module's
// path relative to the calling binary's folder in the installed layout, or
// empty when the binary has no fixed place relative to it (the Python
// extension).
std::string findModule(CallingBinary binary, const std::string& installedRelative);

// The module's path by rules 2 and 3 alone: where the binary finds it when
// the environment names none.
std::string installedModule(CallingBinary binary, const std::string& installedRelative);

// The environment variable of rule 1.
constexpr const char kModuleEnvironment[] = "CTFILTER_MODULE";

} // namespace ct::client
