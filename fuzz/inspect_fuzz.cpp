// SPDX-License-Identifier: MIT
// ctconv inspect's checks over any file content: the first byte chooses
// whether every row is read as well (--pixels), the rest is the file. Every
// check has a result, the verdict is the worst of them, a file the host core
// reads is named by the readers check, one it refuses is damaged, a file cut
// in its header is one check; nothing is left open or allocated.
#include <stdint.h>
#include <string.h>

#include "base/format/ctfile.h"
#include "fuzz/support.h"
#include "hostcore/reader.h"
#include "hosts/ctconv/commands/checks.h"

using namespace ct::fuzz;

namespace {

// Rows read and dropped.
class DropRows : public ct::client::RowSink {
public:
    bool begin(const ct::client::RowShape&, ct::client::Failure*) override { return true; }
    bool row(int32_t, const uint8_t*, ct::client::Failure*) override { return true; }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)module();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool pixels = (data[0] & 1) != 0;
    const uint8_t* file = data + 1;
    const size_t fileSize = size - 1;
    // Rows of a header claiming more than the fuzzer's memory are not read.
    const bool readRows = pixels && !headerTooLarge(file, fileSize);
    const std::string& path = scratchPath("inspect.sct");
    writeScratch(path, file, fileSize);
    const Live before = Live::now();
    {
        ct::client::Reader reader(module());
        ct::client::Failure failure;
        const bool opened = reader.open(path, &failure);
        size_t got = 0;
        const uint8_t* header = reader.headerBytes(&got);
        CT_FUZZ_REQUIRE(got <= fileSize && got <= CT_FILE_HEADER_SIZE);
        CT_FUZZ_REQUIRE(memcmp(header, file, got) == 0);
        const ctconv::Inspection inspection =
            ctconv::inspectHeader(header, got, reader.fileSize(), opened ? "" : failure.words);
        CT_FUZZ_REQUIRE(!inspection.checks.empty());
        ctconv::CheckLevel worst = ctconv::CheckLevel::Ok;
        int warnings = 0;
        for (const ctconv::Check& check : inspection.checks) {
            CT_FUZZ_REQUIRE(check.name != nullptr && !check.result.empty());
            worst = check.level > worst ? check.level : worst;
            warnings += check.level == ctconv::CheckLevel::Warning ? 1 : 0;
        }
        CT_FUZZ_REQUIRE(inspection.verdict == worst && inspection.warnings == warnings);
        if (fileSize < CT_FILE_HEADER_SIZE) {
            CT_FUZZ_REQUIRE(!opened && inspection.checks.size() == 1 &&
                            inspection.verdict == ctconv::CheckLevel::Damaged);
        } else {
            const ctconv::Check& readers = inspection.checks.back();
            CT_FUZZ_REQUIRE(strcmp(readers.name, "readers") == 0);
            CT_FUZZ_REQUIRE(opened == (readers.result.rfind("ctfilter", 0) == 0));
            if (!opened) {
                CT_FUZZ_REQUIRE(inspection.verdict == ctconv::CheckLevel::Damaged);
            }
        }
        if (opened && readRows) {
            ct::client::ReadLimits limits;
            ct::client::Failure read;
            DropRows rows;
            if (reader.check(limits, &read)) {
                reader.load(&rows, &read);
            }
        }
    }
    requireNothingLeft(before);
    return 0;
}
