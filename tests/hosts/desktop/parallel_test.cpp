// SPDX-License-Identifier: MIT
// A batch spread by GNU parallel, on one machine, with the same command line
// the README shows for many machines: every output is there and right, and a
// file that fails is reported as failed while the others still convert.
#include <string>
#include <vector>

#include "tests/hosts/desktop/support.h"

namespace ct::test::desktop {
namespace {

struct Job {
    std::string stem; // the input is stem + ".sct", the output stem + ".png"
    Image image;
};

std::vector<Job> writeJobs() {
    std::vector<Job> jobs = {
        {"rgb", pattern(64, 40, false, false)},      {"cmyk", pattern(33, 17, true, false)},
        {"padded odd", pattern(31, 9, false, true)}, // a space in the name, too
        {"padded-cmyk", pattern(7, 50, true, true)}, {"wide", pattern(300, 2, false, false)},
    };
    for (const Job& job : jobs) {
        writeBytes(tempPath(job.stem + ".sct"), job.image.fileBytes());
    }
    return jobs;
}

std::vector<std::string> command(const std::string& parallel, const std::vector<Job>& jobs,
                                 const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {parallel, "-j", "3",       CT_CTCONV_PATH,
                                     "decode", "{}", "{.}.png", ":::"};
    for (const Job& job : jobs) {
        argv.push_back(tempPath(job.stem + ".sct"));
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

void expectOutputs(const std::vector<Job>& jobs) {
    for (const Job& job : jobs) {
        const std::string png = tempPath(job.stem + ".png");
        GError* error = nullptr;
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), &error);
        if (pixbuf == nullptr) {
            ADD_FAILURE() << png << ": " << (error ? error->message : "?");
            g_clear_error(&error);
            continue;
        }
        EXPECT_EQ(comparePixels(pixbuf, job.image), "") << png;
        g_object_unref(pixbuf);
    }
}

#define CT_NEED_PARALLEL(path)                                                                     \
    std::string path;                                                                              \
    CT_NEED(needProgram("parallel", "parallel", &path))

// parallel keeps its own files under $PARALLEL_HOME: a folder of the test's.
std::vector<std::string> parallelEnvironment() {
    return {"PARALLEL_HOME=" + tempPath("parallel-home")};
}

TEST(Parallel, DecodesEveryFile) {
    CT_NEED_PARALLEL(parallel);
    const std::vector<Job> jobs = writeJobs();
    const Ran made = run(command(parallel, jobs, {}), parallelEnvironment());
    ASSERT_TRUE(made.exited && made.status == 0) << made.describe();
    expectOutputs(jobs);
}

TEST(Parallel, ReportsTheFileThatFails) {
    CT_NEED_PARALLEL(parallel);
    const std::vector<Job> jobs = writeJobs();
    const std::string bad = tempPath("bad.sct");
    writeBytes(bad, Bytes(100, 0));
    const Ran made = run(command(parallel, jobs, {bad}), parallelEnvironment());
    // parallel's exit status is the number of jobs that failed.
    EXPECT_TRUE(made.exited && made.status == 1) << made.describe();
    EXPECT_NE(made.err.find("bad.sct"), std::string::npos) << made.describe();
    EXPECT_FALSE(fileExists(tempPath("bad.png")));
    expectOutputs(jobs);
}

} // namespace
} // namespace ct::test::desktop
