/*
 * Tries to open a regular file, a directory, a FIFO and a missing name from one scratch directory.
 * The regular file must give a readable stream; the others must give an empty one and the exact
 * reason text in why.
 */
#include "support/input_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "scratch_dir.hpp"

namespace fs = std::filesystem;

namespace {

TEST(InputFile, OnlyRegularFilesAreOpenedAndNothingBlocks) {
    const scratch::dir work{"vistra-input-file"};
    const fs::path dir = work.path();
    fs::create_directories(dir / "subdir");
    { std::ofstream(dir / "plain") << "1 2 3\n"; }
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    struct row { const char* name; const char* why; };   // why == nullptr: opens
    const row rows[] = {
        {"plain", nullptr},
        {"subdir", "it is a directory"},
        {"fifo", "not a regular file"},   // would wait for a writer if opened blocking
        {"missing", "No such file or directory"},
    };
    for (const row& r : rows) {
        std::string why;
        const vistra::input_stream f = vistra::fopen_regular_input((dir / r.name).string(), why);
        if (r.why == nullptr) {
            ASSERT_TRUE(f) << r.name << ": " << why;
            char buf[8] = {};
            // Five of the six bytes are read, leaving the newline; the zeroed buffer of eight
            // keeps the text terminated for the comparison below.
            EXPECT_EQ(std::fread(buf, 1, 5, f.get()), 5u);   // blocking reads work again
            EXPECT_EQ(std::string(buf), "1 2 3");
        } else {
            EXPECT_FALSE(f) << r.name;
            EXPECT_EQ(why, r.why) << r.name;
        }
    }
}

}  // namespace
