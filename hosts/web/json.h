// SPDX-License-Identifier: MIT
// The page program's answers to its script: one JSON object, built field by
// field.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace ct::web {

class Json {
public:
    void number(const char* key, int64_t value);
    void text(const char* key, const std::string& value);
    void texts(const char* key, const std::vector<std::string>& values);
    void real(const char* key, double value); // finite values; others as null
    void boolean(const char* key, bool value);
    void null(const char* key);
    // The object, closed.
    std::string done() const;

private:
    void key(const char* name);
    std::string body_;
};

// `text` as a JSON string, quoted: quotes, backslashes and every control
// character escaped, bytes that are not UTF-8 as U+FFFD.
std::string quoted(const std::string& text);

} // namespace ct::web
