// SPDX-License-Identifier: MIT
// ctconv's format and option tables against what tells users about them: the
// usage --help prints, the bash completion (run as bash runs it on Tab) and
// the manual page. A format row or an option added without its completion
// or its manual page fails here.
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hosts/ctconv/commands/options.h"
#include "hosts/ctconv/formats/images.h"
#include "tests/support/ctconv.h"
#include "tests/support/host.h"

namespace {

using namespace ct::test;

// CT_SOURCE_DIR must expand to a string literal, since the path is joined to it at compile time.
// The completion and the manual page are therefore read from the source tree, not from an
// installed copy.
constexpr const char kCompletion[] = CT_SOURCE_DIR "/packaging/ctconv.bash-completion";
constexpr const char kManualPage[] = CT_SOURCE_DIR "/packaging/ctconv.1";
constexpr const char kCompletionFramework[] = "/usr/share/bash-completion/bash_completion";

// The rows are pointers into ctconv's own table, not copies, so a row added there reaches every
// loop below without a change here.
std::vector<const ctconv::ImageFormat*> formats() {
    size_t count = 0;
    const ctconv::ImageFormat* table = ctconv::imageFormats(&count);
    std::vector<const ctconv::ImageFormat*> rows;
    for (size_t i = 0; i < count; ++i) {
        rows.push_back(&table[i]);
    }
    return rows;
}

std::vector<std::string> extensionsOf(const ctconv::ImageFormat& format) {
    std::vector<std::string> extensions;
    // The extension list carries no length; a null pointer ends it.
    for (const char* const* name = format.extensions; *name != nullptr; ++name) {
        extensions.push_back(*name);
    }
    return extensions;
}

// The words the completion offers for each line (the last word the one being
// completed), in a folder holding one file of each extension the table names.
std::vector<std::set<std::string>> offered(const std::vector<std::vector<std::string>>& lines) {
    const std::string folder = folderOf(tempPath("x")) + "/files";
    std::filesystem::create_directories(folder);
    for (const ctconv::ImageFormat* format : formats()) {
        for (const std::string& extension : extensionsOf(*format)) {
            writeBytes(folder + "/x." + extension, Bytes(1, 0));
        }
    }
    // Running inside the folder makes file completions come out as bare names such as "x.png", the
    // form the caller compares with.
    std::string script = "cd '" + folder + "' || exit 1\n";
    script += std::string("source ") + kCompletionFramework + "\nsource " + kCompletion + "\n";
    // q sets the variables bash sets on Tab, then calls the completion with command, current word
    // and previous word. For `q ctconv decode --to ''` there are four words, so COMP_CWORD is 3,
    // the current word is empty and the previous one is "--to". The echo prints a line even when
    // nothing is offered, which keeps output line i the answer to query i.
    script += "q() { COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1));"
              " COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}; COMPREPLY=();"
              " _ctconv ctconv \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD - 1]}\";"
              " echo \"${COMPREPLY[*]}\"; }\n";
    for (const std::vector<std::string>& line : lines) {
        script += "q ctconv";
        for (const std::string& word : line) {
            // The quotes keep an empty last word as an argument of its own; without them it would
            // vanish and the word before it would be completed instead. A word must not hold a
            // single quote itself.
            script += " '" + word + "'";
        }
        script += "\n";
    }
    const std::string path = tempPath("complete.sh");
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before bash reads it.
    std::ofstream(path) << script;
    FILE* bash = popen(("bash " + path).c_str(), "r");
    std::vector<std::set<std::string>> result;
    if (bash == nullptr) {
        ADD_FAILURE() << "no bash";
        return result;
    }
    char buffer[4096];
    // One answer must fit the buffer: a line longer than 4095 characters would be read as two
    // answers and shift those after it, which the size check below would report.
    while (fgets(buffer, sizeof buffer, bash) != nullptr) {
        std::istringstream words(buffer);
        std::set<std::string> set;
        for (std::string word; words >> word;) {
            set.insert(word);
        }
        result.push_back(set);
    }
    EXPECT_EQ(pclose(bash), 0);
    EXPECT_EQ(result.size(), lines.size());
    // Answers that never came become empty sets, so the caller can index by line and name each
    // word that was not offered.
    result.resize(lines.size());
    return result;
}

// The commands of an option's set, by name.
std::vector<std::string> commandsOf(unsigned set) {
    std::vector<std::string> names;
    // The set is a bit mask, so an option shared by several commands yields several names and is
    // tried under each of them.
    if ((set & ctconv::kForInfo) != 0) {
        names.push_back("info");
    }
    if ((set & ctconv::kForDecode) != 0) {
        names.push_back("decode");
    }
    if ((set & ctconv::kForEncode) != 0) {
        names.push_back("encode");
    }
    return names;
}

TEST(CtconvUsage, HelpPrintsTheUsageMadeFromTheTables) {
    const CtconvRun run = runCtconv({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, ctconv::usageText());
    EXPECT_EQ(run.err, "");
    // It fits a terminal of 80 columns, whatever the rows say.
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        // The limit is 79 rather than 80, which leaves the last column free.
        EXPECT_LE(line.size(), 79u) << line;
    }
    // decode --help too, and a usage mistake never prints it.
    EXPECT_EQ(runCtconv({"decode", "--help"}).out, ctconv::usageText());
    EXPECT_EQ(runCtconv({"decode", "--bogus"}).err,
              "ctconv: unknown option '--bogus' for decode\nTry 'ctconv --help'.\n");
}

TEST(CtconvUsage, TheCompletionOffersEveryOptionAndFormat) {
    if (access(kCompletionFramework, R_OK) != 0) {
        GTEST_SKIP() << "bash-completion is not installed (Debian bash-completion)";
    }
    std::vector<std::vector<std::string>> lines;
    std::vector<std::string> wanted; // what each line must offer
    for (const ctconv::OptionSpelling& option : ctconv::optionSpellings()) {
        for (const std::string& command : commandsOf(option.commands)) {
            lines.push_back({command, option.name});
            // lines and wanted run in parallel, so each push to one needs a push to the other.
            // Here the word is already typed in full, and the completion must still offer it.
            wanted.push_back(option.name);
            if (!option.shortName.empty()) {
                lines.push_back({command, option.shortName});
                wanted.push_back(option.shortName);
            }
        }
    }
    for (const ctconv::ImageFormat* format : formats()) {
        for (const std::string& extension : extensionsOf(*format)) {
            if (format->writer != nullptr) {
                // The empty last word stands for Tab after a space. After --to the bare extension
                // is expected; after an input file, the name of an existing file with that
                // extension.
                lines.push_back({"decode", "--to", ""});
                wanted.push_back(extension);
                lines.push_back({"decode", "x.sct", ""});
                wanted.push_back("x." + extension);
            }
            if (format->reader != nullptr) {
                lines.push_back({"encode", ""});
                wanted.push_back("x." + extension);
            }
        }
    }
    const std::vector<std::set<std::string>> got = offered(lines);
    // The second bound matters when bash could not be started, as the result is then empty.
    for (size_t i = 0; i < lines.size() && i < got.size(); ++i) {
        std::string line;
        for (const std::string& word : lines[i]) {
            line += " " + word;
        }
        // Only the wanted word is looked for; further offers on the same line do not fail the
        // test.
        EXPECT_EQ(got[i].count(wanted[i]), 1u)
            << "ctconv" << line << " does not offer " << wanted[i];
    }
}

// The manual page's text with its escapes as the source spells them.
std::string manualPage() {
    std::ifstream in(kManualPage);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string escaped(const std::string& word) {
    std::string out;
    for (const char c : word) {
        // The page's source writes a hyphen as a backslash and a hyphen, so "--to" is searched for
        // as "\-\-to".
        out += c == '-' ? std::string("\\-") : std::string(1, c);
    }
    return out;
}

// The words after a line starting with `start`, up to the next ".TP" or
// ".SH" (a paragraph), or the line itself (`line`).
std::string section(const std::string& page, const std::string& start, bool line) {
    const size_t at = page.find(start);
    if (at == std::string::npos) {
        return std::string();
    }
    if (line) {
        return page.substr(at, page.find('\n', at) - at);
    }
    // Whichever marker comes first ends the paragraph. With one of them absent, npos is the larger
    // value and loses; with both absent, substr stops at the end of the page.
    const size_t end = std::min(page.find("\n.TP", at + 1), page.find("\n.SH", at + 1));
    return page.substr(at, end - at);
}

bool hasWord(const std::string& text, const std::string& word) {
    // A hit inside a longer word is passed over and the search goes on one character later: in
    // "apng, png" the hit at 1 follows a letter and is rejected, the one at 6 counts.
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool startsWord = at == 0 || !isalnum(static_cast<unsigned char>(text[at - 1]));
        const size_t end = at + word.size();
        const bool endsWord = end == text.size() || !isalnum(static_cast<unsigned char>(text[end]));
        if (startsWord && endsWord) {
            return true;
        }
    }
    return false;
}

TEST(CtconvUsage, TheManualPageNamesEveryOptionAndFormat) {
    const std::string page = manualPage();
    // A page that could not be opened reads as empty, and the test stops here instead of failing
    // once for each option.
    ASSERT_FALSE(page.empty());
    for (const ctconv::OptionSpelling& option : ctconv::optionSpellings()) {
        EXPECT_NE(page.find(escaped(option.name)), std::string::npos) << option.name;
        if (!option.shortName.empty()) {
            // The space keeps a short name from matching inside a long one: "\-o" alone would also
            // be found in "\-\-output".
            EXPECT_NE(page.find(escaped(option.shortName) + " "), std::string::npos)
                << option.shortName;
        }
    }
    // The synopsis lines of decode's outputs and encode's inputs, and --to's
    // paragraph.
    const std::string outputs = section(page, ".IR OUT .(", true);
    const std::string inputs = section(page, ".IR IN .(", true);
    const std::string to = section(page, ".BI \\-\\-to ", false);
    for (const ctconv::ImageFormat* format : formats()) {
        for (const std::string& extension : extensionsOf(*format)) {
            if (format->writer != nullptr) {
                EXPECT_TRUE(hasWord(outputs, extension)) << extension << " in " << outputs;
                EXPECT_TRUE(hasWord(to, extension)) << extension << " in " << to;
            }
            if (format->reader != nullptr) {
                EXPECT_TRUE(hasWord(inputs, extension)) << extension << " in " << inputs;
            }
        }
    }
}

} // namespace
