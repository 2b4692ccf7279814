// output_file: written beside the final name, renamed over it only on commit.
#include "support/output_file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "scratch_dir.hpp"
#include "support/stop.hpp"

namespace fs = std::filesystem;
using scratch::slurp;
using vistra::output_file;

namespace {

// The fixture gives each test its own scratch directory. The tests write through output_file or
// pending_outputs there, let the writers go out of scope, then compare both the file contents and
// the complete list of names. A leftover temporary file shows up as an extra name, so checking the
// contents alone would not be enough.
class OutputFile : public ::testing::Test {
protected:
    // Must stay declared before dir, because members are initialised in declaration order and dir
    // takes its path from work.
    scratch::dir work{"vistra-output-file"};
    fs::path dir = work.path();

    // Sorted because directory_iterator gives entries in no specified order. Subdirectories are
    // listed by name but not entered.
    std::vector<std::string> names() const {
        std::vector<std::string> v;
        for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    }
    // The stream is a temporary, so it is flushed and closed at the end of the statement and the
    // next line can already read the file.
    static void put(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
};

TEST_F(OutputFile, CommitRenamesTheCompleteFileOverTheOldOne) {
    fs::path target = dir / "result.jdx";
    put(target, "old contents\n");
    {
        // The inner scope ends the writer's life before the final checks, so they also cover what
        // its destructor does.
        output_file f(target.string());
        f.line("##TITLE=x");
        // write adds no line end, so two writes followed by an empty line() give the single line
        // "12 34".
        f.write("12 ");
        f.write("34");
        f.line("");
        // The temporary name is the final name plus ".tmp." and the process id, which puts it in
        // the same directory as the target.
        std::string temp = target.string() + ".tmp." + std::to_string(::getpid());
        EXPECT_TRUE(fs::exists(temp));
        EXPECT_EQ(slurp(target), "old contents\n");   // untouched until commit
        f.commit();
        EXPECT_FALSE(fs::exists(temp));
    }
    EXPECT_EQ(slurp(target), "##TITLE=x\n12 34\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"result.jdx"}));
}

TEST_F(OutputFile, DestroyedWithoutCommitLeavesTheOlderFileAndNoTemp) {
    fs::path target = dir / "formula.txt";
    put(target, "older run\n");
    {
        output_file f(target.string());
        f.line("half of a new file");
    }
    EXPECT_EQ(slurp(target), "older run\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"formula.txt"}));

    // Also when a stop unwinds through it.
    try {
        // The writer is destroyed during unwinding, before the handler is entered, so its clean-up
        // has to work while an exception is in flight.
        output_file f(target.string());
        f.line("partial");
        throw vistra::stop("something failed");
    } catch (const vistra::stop&) {
    }
    EXPECT_EQ(slurp(target), "older run\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"formula.txt"}));
}

TEST_F(OutputFile, NewFileInADirectoryGivenInTheName) {
    fs::create_directories(dir / "sub");
    {
        output_file f((dir / "sub" / "mass.agr").string());
        f.line("@version 50125");
        f.commit();
        f.commit();   // a second commit has nothing left to do
    }
    EXPECT_EQ(slurp(dir / "sub" / "mass.agr"), "@version 50125\n");
    // Exactly one entry means that the temporary file in the subdirectory is gone too.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "sub"), fs::directory_iterator()), 1);
}

TEST_F(OutputFile, UncreatableFileStops) {
    std::string name = (dir / "no_such_dir" / "result.jdx").string();
    try {
        output_file f(name);
        FAIL() << "no stop";
    } catch (const vistra::stop& e) {
        std::string msg = e.what();
        // rfind with position 0 tests for a prefix. The reason after the colon is left open, but
        // it must be there on the same line.
        EXPECT_EQ(msg.rfind("cannot create file " + name + ": ", 0), 0u) << msg;
        EXPECT_EQ(msg.find('\n'), std::string::npos);
    }
}

TEST_F(OutputFile, DirectoryUnderTheNameIsRefusedBeforeWriting) {
    fs::create_directories(dir / "formula.txt");
    std::string name = (dir / "formula.txt").string();
    try {
        // The refusal comes from the constructor, so no writer exists afterwards to clean up, and
        // the directory listing must be unchanged.
        output_file f(name);
        FAIL() << "no stop";
    } catch (const vistra::stop& e) {
        EXPECT_EQ(std::string(e.what()), "cannot create file " + name + ": it is a directory");
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"formula.txt"}));
}

TEST_F(OutputFile, FailedRenameStopsAndRemovesTheTemp) {
    // A non-empty directory appears under the final name while the file is written, so the
    // rename cannot replace it.
    std::string name = (dir / "result.jdx").string();
    // Declared outside the try block so that it is still alive when the names are checked: the
    // failed commit itself has to remove the temporary file, not the destructor.
    output_file f(name);
    // Created only after the constructor has run, since a directory already under the name would
    // be refused there and the rename never reached.
    fs::create_directories(dir / "result.jdx" / "inside");
    f.line("data");
    try {
        f.commit();
        FAIL() << "no stop";
    } catch (const vistra::stop& e) {
        std::string msg = e.what();
        EXPECT_EQ(msg.rfind("cannot write file " + name + ": ", 0), 0u) << msg;
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"result.jdx"}));
    EXPECT_TRUE(fs::is_directory(dir / "result.jdx" / "inside"));
}

TEST_F(OutputFile, WriteErrorIsReportedAtCommit) {
    // A file size limit makes writes fail the way a full disk does.
    std::string name = (dir / "big.txt").string();
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going over the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write fails with an error instead.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again afterwards.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The outcome is carried out of the block and asserted after the limit is restored. A failing
    // ASSERT returns at once and would leave the low limit in force for later tests.
    bool stopped = false;
    std::string msg;
    {
        output_file f(name);
        // 10000 lines of 25 bytes make 250000 bytes, far over the 4096 allowed. These calls stand
        // outside the try block, so line() must not throw: the error is kept until commit.
        for (int i = 0; i < 10000; ++i) f.line("a line that will not fit");
        try {
            f.commit();
        } catch (const vistra::stop& e) {
            stopped = true;
            msg = e.what();
        }
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    // Restored after the limit, so the default action is never active while the limit is still
    // low.
    std::signal(SIGXFSZ, old_handler);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(msg.rfind("cannot write file " + name + ": ", 0), 0u) << msg;
    EXPECT_FALSE(fs::exists(name));
    EXPECT_FALSE(fs::exists(name + ".tmp." + std::to_string(::getpid())));
}

TEST_F(OutputFile, LinkUnderTheTemporaryNameIsNotFollowed) {
    std::string name = (dir / "out.txt").string();
    std::string victim = (dir / "victim.txt").string();
    { std::ofstream(victim) << "keep me\n"; }
    // The process id is known beforehand, so the link can be placed exactly where the writer will
    // create its temporary file. If the file were opened through the link, the text would end up
    // in victim.txt.
    fs::create_symlink(victim, name + ".tmp." + std::to_string(::getpid()));
    output_file f(name);
    f.line("new content");
    f.commit();
    EXPECT_EQ(slurp(victim), "keep me\n");
    EXPECT_EQ(slurp(name), "new content\n");
}

TEST_F(OutputFile, PendingFilesAreRenamedTogetherInTheOrderAdded) {
    const fs::path a = dir / "result.jdx", b = dir / "formula.txt";
    put(a, "older a\n");
    put(b, "older b\n");
    // Returns a written but uncommitted file. Ownership then passes to pending_outputs, which
    // decides whether it is ever renamed.
    auto file = [](const fs::path& p, const std::string& text) {
        auto f = std::make_unique<output_file>(p.string());
        f->line(text);
        return f;
    };
    {
        vistra::pending_outputs files;
        files.add(file(a, "new a"));
        files.add(file(b, "new b"));
        EXPECT_EQ(slurp(a), "older a\n");   // nothing replaced before the end of the run
        EXPECT_EQ(slurp(b), "older b\n");
        files.commit_all();
        files.commit_all();   // a second call has nothing left to do
    }
    EXPECT_EQ(slurp(a), "new a\n");
    EXPECT_EQ(slurp(b), "new b\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"formula.txt", "result.jdx"}));

    // A run that stops before the end replaces none of them.
    {
        // Without commit_all, the end of this scope destroys both files, which must discard their
        // temporaries.
        vistra::pending_outputs files;
        files.add(file(a, "third a"));
        files.add(file(b, "third b"));
    }
    EXPECT_EQ(slurp(a), "new a\n");
    EXPECT_EQ(slurp(b), "new b\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"formula.txt", "result.jdx"}));

    // When the first file cannot be renamed, the stop comes before the second is touched.
    {
        vistra::pending_outputs files;
        files.add(file(dir / "mass.agr", "plot"));
        files.add(file(b, "fourth b"));
        // Made after both writers exist, so that the failure comes from the rename in commit_all
        // and not from a constructor.
        fs::create_directories(dir / "mass.agr" / "inside");
        EXPECT_THROW(files.commit_all(), vistra::stop);
    }
    EXPECT_EQ(slurp(b), "new b\n");
    // Here mass.agr is the blocking directory. Neither the failed file nor the one never reached
    // has left a temporary behind.
    EXPECT_EQ(names(), (std::vector<std::string>{"formula.txt", "mass.agr", "result.jdx"}));
}

TEST_F(OutputFile, PendingOutputsCommitAcrossDirectoriesAndStopAtTheFirstFailure) {
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    put(dir / "a" / "one", "old one\n");
    {
        vistra::pending_outputs pending;
        // The target directory changes from a to b and back, so files of one directory are not
        // neighbours in the list. Each file holds its own relative name, which would expose a
        // mix-up.
        for (const char* n : {"a/one", "b/two", "a/three"}) {
            auto f = std::make_unique<output_file>((dir / n).string());
            f->line(n);
            pending.add(std::move(f));
        }
        pending.commit_all();
        pending.commit_all();   // nothing left
    }
    EXPECT_EQ(slurp(dir / "a" / "one"), "a/one\n");
    EXPECT_EQ(slurp(dir / "b" / "two"), "b/two\n");
    EXPECT_EQ(slurp(dir / "a" / "three"), "a/three\n");

    // The second of three cannot be renamed: the first is in place, the third never replaces
    // its older file, and no temporary file is left.
    put(dir / "b" / "four", "old four\n");
    {
        vistra::pending_outputs pending;
        for (const char* n : {"a/one", "b/blocked", "b/four"}) {
            auto f = std::make_unique<output_file>((dir / n).string());
            f->line(std::string("new ") + n);
            pending.add(std::move(f));
        }
        fs::create_directories(dir / "b" / "blocked" / "inside");
        EXPECT_THROW(pending.commit_all(), vistra::stop);
    }
    // Files renamed before the failure stay in place; commit_all does not roll them back.
    EXPECT_EQ(slurp(dir / "a" / "one"), "new a/one\n");
    EXPECT_EQ(slurp(dir / "b" / "four"), "old four\n");
    // Temporaries lie beside their targets in a and b, so the search has to be recursive, unlike
    // names().
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().filename().string().find(".tmp.") != std::string::npos)
            left.push_back(e.path().string());
    EXPECT_EQ(left, std::vector<std::string>{});
}

}  // namespace
