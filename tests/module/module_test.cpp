// SPDX-License-Identifier: MIT
// The module's boundary: its exports, and what it does when the loader
// attaches it to a process and detaches threads.
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/host.h"

namespace {

// A private copy of the module, so that each test sees a fresh process attach
// (loading the same file twice would only count references).
class ModuleCopy {
public:
    explicit ModuleCopy(const std::string& tag) {
        namespace fs = std::filesystem;
        const fs::path original = ct::test::modulePath();
        const fs::path folder = original.has_parent_path() ? original.parent_path() : fs::path(".");
        // Beside the module (the kernel and colour library are found there),
        // under a name of this process's own: two runs of the tests in one
        // build folder never load or remove each other's copy.
        path_ = (folder / ("ctfilter-" + tag + "-" + std::to_string(ct::test::processId()) +
                           original.extension().string()))
                    .string();
        fs::copy_file(original, path_, fs::copy_options::overwrite_existing);
    }
    ~ModuleCopy() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    const char* path() const { return path_.c_str(); }

private:
    std::string path_;
};

class ModuleBoundary : public ::testing::Test {
protected:
    void SetUp() override { kernelTestReset(); }
    void TearDown() override { kernelTestReset(); }
};

TEST_F(ModuleBoundary, ExportsTheThreeOperationsByName) {
    const ct::test::Module& m = ct::test::module();
    ASSERT_NE(m.handle, nullptr);
    EXPECT_NE(m.info, nullptr);
    EXPECT_NE(m.load, nullptr);
    EXPECT_NE(m.save, nullptr);
    EXPECT_NE(moduleSymbol(m.handle, CT_EXPORT_DLLMAIN), nullptr);
    EXPECT_EQ(moduleSymbol(m.handle, "fltNothing"), nullptr);
}

#if defined(_WIN32)
TEST_F(ModuleBoundary, OrdinalsResolveToTheNamedExports) {
    CtModule* m = ct::test::module().handle;
    ASSERT_NE(m, nullptr);
    const struct {
        uint32_t ordinal;
        const char* name;
    } exports[] = {
        {CT_ORDINAL_DLLMAIN, CT_EXPORT_DLLMAIN},
        {CT_ORDINAL_INFO, CT_EXPORT_INFO},
        {CT_ORDINAL_LOAD, CT_EXPORT_LOAD},
        {CT_ORDINAL_SAVE, CT_EXPORT_SAVE},
    };
    for (const auto& e : exports) {
        void* byName = moduleSymbol(m, e.name);
        EXPECT_NE(byName, nullptr) << e.name;
        EXPECT_EQ(moduleOrdinal(m, e.ordinal), byName) << e.name << " at " << e.ordinal;
    }
}
#endif

TEST_F(ModuleBoundary, AttachReservesASlotAndStoresABlockForTheAttachingThread) {
    ModuleCopy copy("attach");
    const int32_t slots = kernelTestReservedSlots();
    const int32_t blocks = kernelTestLiveBlocks();
    const int64_t blockCalls = kernelTestCalls(KernelServiceAllocateBlock);
    CtModule* m = moduleLoad(copy.path());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(kernelTestReservedSlots(), slots + 1);
    EXPECT_EQ(kernelTestLiveBlocks(), blocks + 1);
    EXPECT_EQ(kernelTestCalls(KernelServiceAllocateBlock), blockCalls + 1);
    // The block belongs to this thread: its detach gives it back.
    moduleThreadDetach(m);
#if !defined(_WIN32)
    EXPECT_EQ(kernelTestLiveBlocks(), blocks);
#endif
    moduleUnload(m);
}

TEST_F(ModuleBoundary, AttachIsRefusedWhenNoSlotIsFree) {
    ModuleCopy copy("noslot");
    const int32_t slots = kernelTestReservedSlots();
    const int32_t blocks = kernelTestLiveBlocks();
    kernelTestFailCall(KernelServiceSlotReserve, 1);
    EXPECT_EQ(moduleLoad(copy.path()), nullptr);
    EXPECT_EQ(kernelTestReservedSlots(), slots);
    EXPECT_EQ(kernelTestLiveBlocks(), blocks);
}

TEST_F(ModuleBoundary, AttachIsRefusedWhenNoBlockCanBeHadAndTheSlotStaysReserved) {
    ModuleCopy copy("noblock");
    const int32_t slots = kernelTestReservedSlots();
    const int32_t blocks = kernelTestLiveBlocks();
    kernelTestFailCall(KernelServiceAllocateBlock, 1);
    EXPECT_EQ(moduleLoad(copy.path()), nullptr);
    EXPECT_EQ(kernelTestReservedSlots(), slots + 1);
    EXPECT_EQ(kernelTestLiveBlocks(), blocks);
}

TEST_F(ModuleBoundary, ThreadDetachReleasesOnlyABlockThatWasStored) {
    ModuleCopy copy("detach");
    const int32_t blocks = kernelTestLiveBlocks();

    // Attached from a worker: the block is that thread's, and goes with it.
    CtModule* m = nullptr;
    std::thread attacher([&] { m = moduleLoad(copy.path()); });
    attacher.join();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(kernelTestLiveBlocks(), blocks);

    // A thread that never stored a block releases nothing when it ends, nor
    // does this thread, which stored none for this copy.
    const std::string path = ct::test::tempPath("any.sct");
    ct::test::writeBytes(path, ct::test::Header::saverStyle(4, 4).bytes);
    std::thread user([&] {
        const int32_t handle = ct::test::openForReading(path);
        closeFile(handle);
    });
    user.join();
    moduleThreadDetach(m);
    EXPECT_EQ(kernelTestLiveBlocks(), blocks);
    moduleUnload(m);
    EXPECT_EQ(kernelTestLiveBlocks(), blocks);
}

TEST_F(ModuleBoundary, AnotherThreadsDetachLeavesTheAttachingThreadsBlock) {
    ModuleCopy copy("other");
    const int32_t blocks = kernelTestLiveBlocks();
    CtModule* m = moduleLoad(copy.path());
    ASSERT_NE(m, nullptr);
    std::thread other([&] { moduleThreadDetach(m); });
    other.join();
    EXPECT_EQ(kernelTestLiveBlocks(), blocks + 1);
    moduleThreadDetach(m);
    moduleUnload(m);
}

} // namespace
