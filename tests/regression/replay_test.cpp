// SPDX-License-Identifier: MIT
// The regression folder replayed through every host: each file in files/
// beside its NAME.expect (README.md says how the two lines read) is given to
// ctconv, the Python package and the gdk-pixbuf loader, and each must say of
// it what the file expects: the same header facts, the same refusal words,
// the same pixels. A host joins by adding a runner to kRunners.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/hosts/desktop/support.h"

namespace {

using namespace ct::test;
using namespace ct::test::desktop;

using Fields = std::map<std::string, std::string>; // JSON values as text, strings unquoted

// The flat JSON objects ctconv and the Python runner print: string, number
// and null values, no nesting. False for anything else.
bool parseObject(const std::string& text, Fields* fields) {
    size_t at = 0;
    auto skip = [&] {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\n')) {
            ++at;
        }
    };
    auto string = [&](std::string* out) {
        if (at >= text.size() || text[at] != '"') {
            return false;
        }
        for (++at; at < text.size() && text[at] != '"'; ++at) {
            if (text[at] == '\\' && at + 1 < text.size()) {
                ++at;
            }
            out->push_back(text[at]);
        }
        return at++ < text.size();
    };
    skip();
    if (at >= text.size() || text[at++] != '{') {
        return false;
    }
    for (;;) {
        skip();
        std::string key;
        std::string value;
        if (!string(&key)) {
            return false;
        }
        skip();
        if (at >= text.size() || text[at++] != ':') {
            return false;
        }
        skip();
        if (at < text.size() && text[at] == '"') {
            if (!string(&value)) {
                return false;
            }
        } else {
            while (at < text.size() && text[at] != ',' && text[at] != '}') {
                value.push_back(text[at++]);
            }
        }
        (*fields)[key] = value;
        skip();
        if (at < text.size() && text[at] == ',') {
            ++at;
            continue;
        }
        return at < text.size() && text[at] == '}';
    }
}

// FNV-1a, 64 bits, as 16 hex digits: the pixels' digest in NAME.expect.
std::string digestOf(const uint8_t* bytes, size_t size) {
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < size; ++i) {
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    }
    char text[17];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// What a file expects.
struct Expected {
    std::string name;        // the file's name in files/
    Fields info;             // the ctconv info --json line; "error" when it refuses
    std::string readRefusal; // the words of a refused read (the info's refusal, if any)
    std::string digest;      // of a read's RGB pixels, rows top to bottom
};

// What a host said of a file. A host without a header-only step leaves
// `probed` false and reports the read's facts in `info`.
struct Seen {
    bool probed = false;
    Fields info;
    std::string infoRefusal;
    std::string readRefusal;
    std::string digest;
    std::string trouble; // the runner itself failed
};

// Test messages name the file.
void PrintTo(const Expected& e, std::ostream* out) {
    *out << e.name;
}

std::string regressionFolder() {
    return std::string(CT_REGRESSION_DIR) + "/files";
}

std::vector<Expected> loadCases() {
    std::vector<Expected> cases;
    const std::string folder = regressionFolder();
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return cases;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".sct") == 0) {
            names.push_back(name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        Expected e;
        e.name = name;
        std::ifstream in(folder + "/" + name.substr(0, name.size() - 4) + ".expect");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("info ", 0) == 0) {
                parseObject(line.substr(5), &e.info);
            } else if (line.rfind("read refused ", 0) == 0) {
                e.readRefusal = line.substr(13);
            } else if (line.rfind("read ok ", 0) == 0) {
                e.digest = line.substr(8);
            }
        }
        cases.push_back(e);
    }
    return cases;
}

// ---- The runners ------------------------------------------------------------

// ctconv info --json, then a decode to PPM.
Seen replayCtconv(const std::string& path, const std::string& scratch) {
    Seen seen;
    seen.probed = true;
    const Ran info = run({CT_CTCONV_PATH, "info", "--json", path});
    if (!info.exited || !parseObject(info.out, &seen.info)) {
        seen.trouble = "info: " + info.describe();
        return seen;
    }
    seen.infoRefusal = seen.info.count("error") != 0 ? seen.info["error"] : std::string();
    const std::string out = scratch + "/out.ppm";
    const Ran decode = run({CT_CTCONV_PATH, "decode", "--quiet", path, out});
    if (decode.exited && decode.status == 0) {
        const Bytes ppm = readBytes(out);
        // "P6\nW H\n255\n", then the pixels.
        size_t at = 0;
        for (int lines = 0; lines < 3 && at < ppm.size(); ++at) {
            lines += ppm[at] == '\n' ? 1 : 0;
        }
        seen.digest = digestOf(ppm.data() + at, ppm.size() - at);
    } else {
        const std::string prefix = "ctconv: " + path + ": ";
        seen.readRefusal =
            decode.err.rfind(prefix, 0) == 0
                ? decode.err.substr(prefix.size(), decode.err.size() - prefix.size() - 1)
                : decode.err;
    }
    return seen;
}

// ctfilter.info, then ctfilter.read, in the package's own interpreter.
Seen replayPython(const std::string& path, const std::string& scratch) {
    Seen seen;
    seen.probed = true;
    if (access(CT_TEST_PYTHON, X_OK) != 0) {
        seen.trouble = std::string("no Python package at ") + CT_TEST_PYTHON;
        return seen;
    }
    const std::string pixels = scratch + "/pixels.rgb";
    const std::string script =
        "import json, sys, numpy, ctfilter\n"
        "path, out = sys.argv[1], sys.argv[2]\n"
        "def words(error):\n"
        "    return str(error)[len(path) + 2:] if str(error).startswith(path + ': ') "
        "else str(error)\n"
        "try:\n"
        "    i = ctfilter.info(path)\n"
        "    x, y = i.resolution if i.resolution else ('null', 'null')\n"
        "    print(json.dumps({'width': i.width, 'height': i.height, 'colour': i.colour,\n"
        "                      'xResolution': x, 'yResolution': y}))\n"
        "except OSError as error:\n"
        "    print(json.dumps({'error': words(error)}))\n"
        "try:\n"
        "    a = ctfilter.read(path)\n"
        "    if a.ndim == 2:\n"
        "        a = numpy.repeat(a[:, :, None], 3, axis=2)\n"
        "    open(out, 'wb').write(numpy.ascontiguousarray(a).tobytes())\n"
        "    print('ok')\n"
        "except OSError as error:\n"
        "    print(words(error))\n";
    const Ran ran = run({CT_TEST_PYTHON, "-c", script, path, pixels});
    const size_t newline = ran.out.find('\n');
    if (!ran.exited || ran.status != 0 || newline == std::string::npos ||
        !parseObject(ran.out.substr(0, newline), &seen.info)) {
        seen.trouble = ran.describe();
        return seen;
    }
    seen.infoRefusal = seen.info.count("error") != 0 ? seen.info["error"] : std::string();
    std::string read = ran.out.substr(newline + 1);
    if (!read.empty() && read.back() == '\n') {
        read.pop_back();
    }
    if (read == "ok") {
        const Bytes bytes = readBytes(pixels);
        seen.digest = digestOf(bytes.data(), bytes.size());
    } else {
        seen.readRefusal = read;
    }
    return seen;
}

// gdk_pixbuf_new_from_file, as an image viewer opens a file; the loader's
// words come after gdk-pixbuf's "...: Scitex CT image: ".
Seen replayPixbuf(const std::string& path, const std::string&) {
    Seen seen;
    // gdk-pixbuf finds the loader by the file's content through the MIME
    // database, as a desktop does.
    for (const Need& need : {needMimeDatabase(), needLoaderCache()}) {
        if (need.missing || need.failed) {
            seen.trouble = need.reason;
            return seen;
        }
    }
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    if (pixbuf == nullptr) {
        const std::string message = error != nullptr ? error->message : "no error given";
        g_clear_error(&error);
        const std::string marker = ": Scitex CT image: ";
        const size_t at = message.rfind(marker);
        seen.readRefusal = at != std::string::npos ? message.substr(at + marker.size()) : message;
        return seen;
    }
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    seen.info["width"] = std::to_string(width);
    seen.info["height"] = std::to_string(height);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const uint8_t* data = gdk_pixbuf_read_pixels(pixbuf);
    Bytes rgb;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = data + static_cast<ptrdiff_t>(y) * stride + x * channels;
            rgb.insert(rgb.end(), p, p + 3);
        }
    }
    seen.digest = digestOf(rgb.data(), rgb.size());
    g_object_unref(pixbuf);
    return seen;
}

struct Runner {
    const char* host;
    Seen (*replay)(const std::string& path, const std::string& scratch);
};

const Runner kRunners[] = {
    {"ctconv", replayCtconv},
    {"Python", replayPython},
    {"gdk-pixbuf", replayPixbuf},
};

// The fields a host gives must be the expected ones; numbers to the
// hundredth the line shows.
void expectFields(const Fields& expected, const Fields& seen, const std::string& what) {
    for (const auto& [key, value] : seen) {
        if (key == "file") {
            continue; // the path the host was given
        }
        const auto wanted = expected.find(key);
        if (wanted == expected.end()) {
            ADD_FAILURE() << what << ": " << key << " " << value << ", which the file does not "
                          << "expect";
            continue;
        }
        char* end = nullptr;
        const double a = strtod(wanted->second.c_str(), &end);
        const bool numeric = !wanted->second.empty() && *end == '\0';
        const double b = strtod(value.c_str(), &end);
        if (numeric && !value.empty() && *end == '\0') {
            EXPECT_NEAR(a, b, 0.005) << what << ": " << key;
        } else {
            EXPECT_EQ(wanted->second, value) << what << ": " << key;
        }
    }
}

std::string caseName(const ::testing::TestParamInfo<Expected>& info) {
    std::string name = info.param.name.substr(0, info.param.name.size() - 4);
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !isalnum(static_cast<unsigned char>(c)); },
        '_');
    return name;
}

class Regression : public ::testing::TestWithParam<Expected> {};

TEST_P(Regression, EveryHostSaysWhatTheFileExpects) {
    const Expected& e = GetParam();
    ASSERT_FALSE(e.info.empty()) << e.name << " has no \"info\" line in its .expect file";
    ASSERT_TRUE(!e.readRefusal.empty() || !e.digest.empty())
        << e.name << " has no \"read\" line in its .expect file";
    const std::string path = regressionFolder() + "/" + e.name;
    const bool infoRefused = e.info.count("error") != 0;
    for (const Runner& runner : kRunners) {
        const std::string what = std::string(runner.host) + " on " + e.name;
        const std::string scratch = folderOf(tempPath(std::string(runner.host) + ".out"));
        const Seen seen = runner.replay(path, scratch);
        if (!seen.trouble.empty()) {
            ADD_FAILURE() << what << ": " << seen.trouble;
            continue;
        }
        if (seen.probed) {
            EXPECT_EQ(seen.infoRefusal, infoRefused ? e.info.at("error") : std::string()) << what;
            if (!infoRefused) {
                expectFields(e.info, seen.info, what + " (info)");
            }
        }
        EXPECT_EQ(seen.readRefusal, e.readRefusal) << what << " (read)";
        if (e.readRefusal.empty()) {
            EXPECT_EQ(seen.digest, e.digest) << what << ": the pixels differ";
            if (!seen.probed) {
                expectFields(e.info, seen.info, what + " (read)");
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Regression, ::testing::ValuesIn(loadCases()), caseName);

} // namespace
