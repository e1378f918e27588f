// A host that loads and unloads the module again and again. Every load takes
// a per-thread slot for good (the platform has no call that frees one), so
// each case runs in a process of its own: CTest starts one per case.
#include <string>

#include <gtest/gtest.h>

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
}

TEST(Reload, OnceTheSlotsRunOutTheLoadIsRefusedWithNothingLive) {
    const ct::test::LiveCounts before = ct::test::LiveCounts::now();
    const int32_t slots = kernelTestReservedSlots();
    int32_t loads = 0;
    std::string error;
    for (;;) {
        ct::client::Module m;
        if (!ct::client::loadModule(ct::test::modulePath(), &m, &error)) {
            break;
        }
        ++loads;
        ct::client::unloadModule(&m);
        ASSERT_LE(loads, 2 * kPlatformSlots) << "the loads never ran out of slots";
    }
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(kernelTestReservedSlots(), slots + loads);
    EXPECT_GE(kernelTestReservedSlots(), kPlatformSlots);
    EXPECT_EQ(ct::test::LiveCounts::now(), before);

    // Refused again the same way: no slot, no block, the process goes on.
    ct::client::Module again;
    EXPECT_FALSE(ct::client::loadModule(ct::test::modulePath(), &again, &error));
    EXPECT_EQ(again.handle, nullptr);
    EXPECT_EQ(kernelTestReservedSlots(), slots + loads);
    EXPECT_EQ(ct::test::LiveCounts::now(), before);
}

} // namespace
