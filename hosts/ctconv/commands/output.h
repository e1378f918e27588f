// SPDX-License-Identifier: MIT
// Every file ctconv writes, decoded images and encoded CT files alike, goes
// through the host core's replacement (hostcore/saver.h): written under a hidden
// temporary beside its name (".NAME.XXXXXX"), put in place by a rename only
// when it is complete, and removed otherwise, so that a file already under the
// name survives any failure byte for byte; a signal (signals.h) removes every
// temporary of the run. ctconv adds one rule of its own: the output is never
// the input.
#pragma once

#include <string>

#include "hostcore/saver.h"
#include "hosts/ctconv/commands/outcome.h"

namespace ctconv {

using ct::client::Replacement;

// Registers the output name before anything is written. False, with the
// refusal in *outcome, when the name is the input (through any link) or
// nothing can be written there; a name that can only be overwritten in place
// gets a note.
bool beginOutput(Replacement* file, const std::string& name, const std::string& input,
                 Failure* outcome);

} // namespace ctconv
