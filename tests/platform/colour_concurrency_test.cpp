// SPDX-License-Identifier: MIT
// The colour library under host threads: CMYK files loaded at once through
// one ICC setting (rows split among the library's own threads too),
// converters of different settings side by side, and a handle destroyed
// while another thread still converts through it. Run under the tsan preset
// as well, where any data race in the per-row path is reported.
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/interface/colour.h"
#include "platform/colour/settings.h"
#include "platform/colour/test_control.h"
#include "tests/support/host.h"

namespace {

using ct::test::Bytes;
using ct::test::Header;
using ct::test::nextRandom;

constexpr int kThreads = 8;
constexpr size_t kPixelBytes = 4;

// A padded CMYK file of random separations; its rows as loaded.
struct CmykFile {
    std::string path;
    int32_t width = 0;
    int32_t height = 0;

    std::vector<Bytes> load(bool* ok) const {
        ct::test::LoadedRows loaded = ct::test::loadRows(
            path, width, height, 32, kPixelBytes * (static_cast<size_t>(width) + 1));
        *ok =
            loaded.status == CT_STATUS_SUCCESS && loaded.rows.size() == static_cast<size_t>(height);
        return std::move(loaded.rows);
    }
};

CmykFile makeFile(int index, int32_t width, int32_t height) {
    CmykFile file;
    file.path = ct::test::tempPath("cmyk" + std::to_string(index) + ".sct");
    file.width = width;
    file.height = height;
    Bytes data(4 * (static_cast<size_t>(width) + 1) * static_cast<size_t>(height));
    uint32_t state = 0x1234567u + static_cast<uint32_t>(index) * 7919u;
    for (size_t i = 0; i < data.size(); ++i) {
        // Runs of equal pixels now and then, as scanned images have them.
        data[i] = (i / 64) % 3 == 0 ? static_cast<uint8_t>(i / 640)
                                    : static_cast<uint8_t>(nextRandom(state) >> 24);
    }
    ct::test::writeBytes(file.path,
                         ct::test::fileBytes(Header::saverStyle(width, height, 4), data));
    return file;
}

class ColourConcurrencyTest : public ct::test::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        restore();
    }
    void TearDown() override {
        restore();
        EXPECT_EQ(colourTestLiveConverters(), 0) << "a converter was left alive";
        HostTest::TearDown();
    }
    static void restore() {
        colourSetThread(nullptr);
        colourSetDefault(nullptr);
        colourSetThreads(0);
    }
};

// The setting every thread loads through: ICC where the build and the
// machine have a CMYK profile, else keep inks (the per-row path is the same).
CtColourSettings* sharedSetting(std::string* what) {
#if defined(CT_TEST_HAVE_LCMS2)
    if (ct::test::fileExists(CT_TEST_CMYK_PROFILE)) {
        char reason[300] = "";
        CtColourSettings* icc = colourSettingsIcc(
            CT_TEST_CMYK_PROFILE, nullptr, CT_COLOUR_INTENT_PERCEPTUAL, 0, reason, sizeof reason);
        EXPECT_NE(icc, nullptr) << reason;
        *what = "ICC";
        return icc;
    }
#endif
    *what = "keep inks (no CMYK profile here)";
    return colourSettingsKeepInks();
}

TEST_F(ColourConcurrencyTest, EightThreadsLoadingThroughOneIccSettingGetTheBytesOfOne) {
    std::string what;
    CtColourSettings* settings = sharedSetting(&what);
    ASSERT_NE(settings, nullptr);
    SCOPED_TRACE(what);
    colourSetDefault(settings);
    colourSettingsFree(settings);

    // Rows long enough to be split among the library's threads.
    std::vector<CmykFile> files;
    for (int i = 0; i < kThreads; ++i) {
        files.push_back(makeFile(i, 3001 + 97 * i, 4 + i % 3));
    }
    colourSetThreads(1);
    std::vector<std::vector<Bytes>> expected;
    for (const CmykFile& file : files) {
        bool ok = false;
        expected.push_back(file.load(&ok));
        ASSERT_TRUE(ok);
    }

    for (const int32_t threads : {1, 3, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads per row");
        colourSetThreads(threads);
        std::vector<int> wrong(kThreads, 0);
        std::vector<std::thread> hosts;
        for (int t = 0; t < kThreads; ++t) {
            hosts.emplace_back([&, t] {
                for (int round = 0; round < 3; ++round) {
                    const CmykFile& file = files[(t + round) % kThreads];
                    bool ok = false;
                    if (file.load(&ok) != expected[(t + round) % kThreads] || !ok) {
                        ++wrong[t];
                    }
                }
            });
        }
        for (std::thread& host : hosts) {
            host.join();
        }
        for (int t = 0; t < kThreads; ++t) {
            EXPECT_EQ(wrong[t], 0) << "host thread " << t;
        }
    }
}

// Each host thread under its own setting, creating, converting and
// destroying converters while the others do the same.
TEST_F(ColourConcurrencyTest, ThreadsUnderDifferentSettingsKeepApart) {
    std::string what;
    CtColourSettings* icc = sharedSetting(&what);
    ASSERT_NE(icc, nullptr);
    CtColourSettings* kinds[] = {colourSettingsDevice(), colourSettingsKeepInks(), icc};
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> hosts;
    for (int t = 0; t < kThreads; ++t) {
        hosts.emplace_back([&, t] {
            CtColourSettings* mine = kinds[t % 3];
            colourSetThread(mine);
            uint32_t state = 77u + static_cast<uint32_t>(t);
            Bytes ymck(kPixelBytes * 2500);
            Bytes cmyk(ymck.size());
            Bytes out(ymck.size());
            Bytes expected(ymck.size());
            ConverterParams params{};
            params.size = CT_CONVERTER_PARAMS_SIZE;
            for (int round = 0; round < 40; ++round) {
                for (size_t i = 0; i < ymck.size(); ++i) {
                    ymck[i] = static_cast<uint8_t>(nextRandom(state) >> 24);
                }
                for (size_t p = 0; p < ymck.size() / kPixelBytes; ++p) {
                    cmyk[4 * p] = ymck[4 * p + 2];
                    cmyk[4 * p + 1] = ymck[4 * p + 1];
                    cmyk[4 * p + 2] = ymck[4 * p];
                    cmyk[4 * p + 3] = ymck[4 * p + 3];
                }
                const int32_t pixels = static_cast<int32_t>(ymck.size() / kPixelBytes);
                uint32_t handle = 0;
                if (converterCreate(&handle, CT_COLOUR_KIND_YMCK, CT_COLOUR_KIND_BGR0, &params) !=
                    CT_COLOUR_OK) {
                    ++wrong[t];
                    continue;
                }
                const bool converted = converterConvert(handle, ymck.data(), out.data(), pixels, 1,
                                                        0, 0) == CT_COLOUR_OK;
                converterDestroy(handle);
                if (!converted ||
                    colourSettingsConvert(mine, cmyk.data(), expected.data(), pixels) != 1 ||
                    out != expected) {
                    ++wrong[t];
                }
            }
            colourSetThread(nullptr);
        });
    }
    for (std::thread& host : hosts) {
        host.join();
    }
    colourSettingsFree(icc);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(wrong[t], 0) << "host thread " << t;
    }
}

// Threads that end with their override still in force: each gives its
// reference back once, as it ends (none lost: a leak under the asan preset;
// none given twice: a use after free), while other threads start, convert
// and end beside it. On Windows the library hears of the end from the
// system (DLL_THREAD_DETACH); there the many short threads are what once
// corrupted the heap now and then.
TEST_F(ColourConcurrencyTest, ThreadsEndingWithAnOverrideInForceGiveItBackOnce) {
    std::string what;
    CtColourSettings* shared = sharedSetting(&what);
    ASSERT_NE(shared, nullptr);
    SCOPED_TRACE(what);
    CtColourSettings* kinds[] = {colourSettingsDevice(), shared};
    const Bytes ymck = {30, 20, 10, 40, 200, 100, 50, 0};
    const Bytes cmyk = {10, 20, 30, 40, 50, 100, 200, 0};
    std::atomic<int> wrong{0};
    for (int wave = 0; wave < 8; ++wave) {
        std::vector<std::thread> hosts;
        for (int t = 0; t < kThreads; ++t) {
            hosts.emplace_back([&, t] {
                CtColourSettings* mine = kinds[(wave + t) % 2];
                colourSetThread(mine);
                ConverterParams params{};
                params.size = CT_CONVERTER_PARAMS_SIZE;
                uint32_t handle = 0;
                Bytes out(ymck.size());
                Bytes expected(ymck.size());
                if (converterCreate(&handle, CT_COLOUR_KIND_YMCK, CT_COLOUR_KIND_BGR0, &params) !=
                    CT_COLOUR_OK) {
                    ++wrong;
                    return; // the override is still in force
                }
                const bool converted =
                    converterConvert(handle, ymck.data(), out.data(), 2, 1, 0, 0) == CT_COLOUR_OK;
                converterDestroy(handle);
                if (!converted ||
                    colourSettingsConvert(mine, cmyk.data(), expected.data(), 2) != 1 ||
                    out != expected) {
                    ++wrong;
                }
            });
        }
        for (std::thread& host : hosts) {
            host.join();
        }
    }
    EXPECT_EQ(wrong.load(), 0);
    // The threads' references are gone: this one is the last.
    colourSettingsFree(shared);
}

// A host that destroys a converter while another thread still converts
// through its handle: the converts either work or fail, and nothing breaks.
TEST_F(ColourConcurrencyTest, AHandleDestroyedWhileInUseFailsCleanly) {
    ConverterParams params{};
    params.size = CT_CONVERTER_PARAMS_SIZE;
    colourSetDefault(colourSettingsKeepInks());
    for (int round = 0; round < 50; ++round) {
        uint32_t handle = 0;
        ASSERT_EQ(converterCreate(&handle, CT_COLOUR_KIND_YMCK, CT_COLOUR_KIND_BGR0, &params),
                  CT_COLOUR_OK);
        std::atomic<bool> started{false};
        std::atomic<int> bad{0};
        std::thread user([&] {
            const uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
            const uint8_t want[8] = {3, 2, 1, 4, 7, 6, 5, 8};
            uint8_t out[8];
            started = true;
            for (int i = 0; i < 200; ++i) {
                if (converterConvert(handle, in, out, 2, 1, 0, 0) == CT_COLOUR_OK &&
                    memcmp(out, want, sizeof out) != 0) {
                    ++bad;
                }
            }
        });
        while (!started) {
            std::this_thread::yield();
        }
        converterDestroy(handle);
        user.join();
        EXPECT_EQ(bad.load(), 0);
    }
}

} // namespace
