// SPDX-License-Identifier: MIT
// The header's facts in info's words.
#include "hosts/ctconv/commands/facts.h"

#include "hosts/ctconv/commands/json.h"
#include "hosts/ctconv/commands/printable.h"

namespace ctconv {

// Builds two fragments, one for text and one for JSON, from the same header facts. Each starts
// with a comma, so it must be appended to a line or object that already has content. An empty name
// adds nothing to either.
std::string factsText(const ct::client::HeaderFacts& facts) {
    std::string text = ", sizes in " + ct::client::unitsWords(facts.units);
    if (!facts.name.empty()) {
        text += ", name \"" + printable(facts.name) + "\"";
    }
    // Tested first, since an unknown nonzero value would otherwise be labelled as a scan
    // direction; a known 0 adds nothing.
    if (!facts.scanDirectionKnown()) {
        text += ", " + ct::client::scanDirectionWords(facts.scanDirection);
    } else if (facts.scanDirection != 0) {
        text += ", scan direction: " + ct::client::scanDirectionWords(facts.scanDirection);
    }
    return text;
}

std::string factsJson(const ct::client::HeaderFacts& facts) {
    std::string json = ",\"units\":" + jsonString(ct::client::unitsWords(facts.units)) +
                       ",\"orientation\":" + std::to_string(facts.orientation());
    if (!facts.name.empty()) {
        json += ",\"name\":" + jsonString(facts.name);
    }
    return json;
}

} // namespace ctconv
