// SPDX-License-Identifier: MIT
// Outcomes into ctconv's lines.
#include "hosts/ctconv/commands/outcome.h"

#include "hosts/ctconv/commands/printable.h"

namespace ctconv {

// Makes failure records and turns a record into lines for the terminal. failure() fills a fresh
// record through fail(), and outcomeLines() escapes each note and the failure text separately,
// giving an empty list for a record that has neither.
Failure failure(const std::string& file, const std::string& message) {
    Failure outcome;
    fail(&outcome, file, message);
    return outcome;
}

void fail(Failure* outcome, const std::string& file, const std::string& message) {
    ct::client::fail(outcome, ct::client::FailureKind::Failed, file, message);
}

std::vector<std::string> outcomeLines(const Failure& outcome) {
    std::vector<std::string> lines;
    for (const std::string& note : outcome.notes) {
        lines.push_back("ctconv: " + printable(note));
    }
    if (outcome.failed()) {
        lines.push_back("ctconv: " + printable(about(outcome)));
    }
    return lines;
}

} // namespace ctconv
