// SPDX-License-Identifier: MIT
// A host that loads and unloads the module again and again. Every load takes
// a per-thread slot for good (the platform has no call that frees one), so
// each case runs in a process of its own: CTest starts one per case.
//
// The executable links the colour library (its counts show nothing is left),
// as a host has its platform's libraries loaded already: each load of the
// module then maps only the module.
#include <string>

#include <gtest/gtest.h>

#include "platform/colour/test_control.h"
#include "tests/support/host.h"

namespace {

// The kernel's slot table holds as many as a real platform's.
constexpr int32_t kPlatformSlots = 1088;

// Probes a small file through the loaded module: the module still works.
void expectProbeWorks(const ct::client::Module& m) {
    const std::string path = ct::test::tempPath("reload.sct");
    ct::test::writeBytes(path, ct::test::Header::saverStyle(6, 5).bytes);
    const int32_t handle = ct::test::openForReading(path);
    ASSERT_GE(handle, 0);
    FileInformation info{};
    InfoRequest request{};
    request.handle = handle;
    request.info = &info;
    EXPECT_EQ(m.info(&request), CT_STATUS_SUCCESS);
    EXPECT_EQ(info.width, 6);
    EXPECT_EQ(info.height, 5);
    closeFile(handle);
}

TEST(Reload, AThousandLoadsAndUnloadsOnOneThreadLeaveNoBlock) {
    const ct::test::LiveCounts before = ct::test::LiveCounts::now();
    const int32_t slots = kernelTestReservedSlots();
    constexpr int kLoads = 1000;
    for (int i = 0; i < kLoads; ++i) {
        ct::client::Module m;
        std::string error;
        ASSERT_TRUE(ct::client::loadModule(ct::test::modulePath(), &m, &error))
            << "load " << i + 1 << ": " << error;
        // The attaching thread's block, and nothing else, is live while loaded.
        ASSERT_EQ(kernelTestLiveBlocks(), before.blocks + 1) << "load " << i + 1;
        if (i == kLoads - 1) {
            expectProbeWorks(m);
        }
        ct::client::unloadModule(&m);
        ASSERT_EQ(ct::test::LiveCounts::now(), before) << "after unload " << i + 1;
    }
    EXPECT_EQ(kernelTestReservedSlots(), slots + kLoads);
    EXPECT_EQ(colourTestLiveConverters(), 0);
}

TEST(Reload, OnceTheSlotsRunOutTheLoadIsRefusedWithNothingLive) {
    const ct::test::LiveCounts before = ct::test::LiveCounts::now();
    for (int i = 0; i < 3; ++i) {
        ct::client::Module m;
        std::string error;
        ASSERT_TRUE(ct::client::loadModule(ct::test::modulePath(), &m, &error)) << error;
        ct::client::unloadModule(&m);
    }
    // The rest of the table taken as any other library of the process would
    // take them. (Filling it by loading the module would do the same, but on
    // Windows each load also takes an index of the system's own thread-local
    // storage, through the C runtime linked into the module, and that runs out
    // first.)
    int32_t taken = 0;
    while (slotReserve() != -1) {
        ++taken;
        ASSERT_LE(taken, 4 * kPlatformSlots) << "the slot table never runs out";
    }
    const int32_t slots = kernelTestReservedSlots();
    EXPECT_GE(slots, kPlatformSlots);

    for (int attempt = 0; attempt < 2; ++attempt) {
        ct::client::Module m;
        std::string error;
        EXPECT_FALSE(ct::client::loadModule(ct::test::modulePath(), &m, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(m.handle, nullptr);
        EXPECT_EQ(kernelTestReservedSlots(), slots);
        EXPECT_EQ(ct::test::LiveCounts::now(), before) << "attempt " << attempt + 1;
    }
    EXPECT_EQ(colourTestLiveConverters(), 0);
}

} // namespace
