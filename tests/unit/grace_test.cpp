// mass.agr from a template in a temporary HOME, on a spectrum filled in directly.
#include "output/grace.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "scratch_dir.hpp"
#include "support/stop.hpp"

namespace fs = std::filesystem;

namespace vistra {
namespace {

// Cuts or pads to exactly 80 bytes before adding the newline, so every expected header line takes
// 81 bytes; a 100-byte line loses its last 20.
std::string pad80(std::string s) {
    s.resize(80, ' ');
    return s + "\n";
}

using scratch::slurp;

// A working directory and a HOME of its own for every test.
struct GraceTest : ::testing::Test {
    // Declared before work and home because members are initialised in declaration order and both
    // paths are built from tmp.path().
    scratch::dir tmp{"vistra-grace"};
    fs::path work = tmp.path() / "work", home = tmp.path() / "home";
    std::string old_home;
    // Tells a HOME that was unset from one that was set but empty, which old_home alone cannot do.
    bool had_home = false;
    settings cfg;
    spectrum sp;
    measured_spectrum exp;
    normalisation norm;
    std::ostringstream out, err;
    // Built from out and err, so it has to stay below them.
    console con{out, err};

    void SetUp() override {
        fs::create_directories(work);
        fs::create_directories(home);
        // The tests name mass.agr by a relative path, so the current directory of the whole
        // process moves here.
        fs::current_path(work);
        // The value is copied into a string before setenv below, which may invalidate the pointer
        // getenv returned.
        if (const char* h = std::getenv("HOME")) { had_home = true; old_home = h; }
        setenv("HOME", home.c_str(), 1);
    }
    void TearDown() override {
        if (had_home) setenv("HOME", old_home.c_str(), 1); else unsetenv("HOME");
    }
    void write_template(const std::string& text) const {
        // The temporary stream is flushed and closed at the end of this statement, so the whole
        // template is on disk before the writer runs. Binary mode keeps its bytes as given.
        std::ofstream(home / ".mass_raw.agr", std::ios::binary) << text;
    }
    // mass.agr of the current values, renamed into place as the run does at its end.
    void write_and_commit() {
        pending_outputs files;
        // When this throws, commit_all is not reached and the stop passes to the test.
        write_grace(cfg, sp, exp, norm, con, files);
        files.commit_all();
    }
    std::vector<std::string> work_files() const {
        std::vector<std::string> names;
        // Directory order is unspecified, so the result is only compared with lists of at most one
        // name.
        for (const auto& e : fs::directory_iterator(work)) names.push_back(e.path().filename());
        return names;
    }
};

// 410 header lines with every kind of line the writer replaces or keeps, and more after them.
std::string template_text() {
    std::string t;
    for (int i = 1; i <= 410; ++i) {
        switch (i) {
        case 1: t += "# Grace project file\n"; break;
        case 2: t += "@    world 100, 0, 500, 100\n"; break;          // holds "world 10"
        // Also contains the word world, but must come through unchanged apart from the padding.
        case 3: t += "@    stack world 0, 0, 0, 0\n"; break;
        case 4: t += "@    xaxis  tick major 0.2\n"; break;
        case 5: t += "@    xaxis  tick major size 1.000000\n"; break;
        case 6: t += "@    yaxis  tick major 0.2\n"; break;
        case 7: t += "@    s0 symbol size 1.000000\n"; break;
        case 8: t += "@    s1 symbol size 1.000000\n"; break;
        case 9: t += "@    s2 symbol size 1.000000\n"; break;
        case 10: t += std::string(100, 'x') + "\n"; break;             // cut at 80
        // The explicit length 5 is needed: built from the bare literal, the string would end at
        // the NUL and hold only "ab".
        case 11: t += std::string("ab\0cd", 5) + "\n"; break;          // a NUL is a byte
        case 12: t += "\n"; break;
        case 409: t += "@target G0.S1\n"; break;
        case 410: t += "@type bar\n"; break;
        default: t += "# line " + std::to_string(i) + "\n";
        }
    }
    return t + "10 0\n&\n@    world 10, 0, 1, 1\n";   // never read
}

// The header the writer must make of template_text.
std::string expected_header(const std::string& world, bool wide) {
    // The wide form starts above an upper mass of 200: 200 still gives ticks of 20 and symbols of
    // 0.160000, 201 gives 50 and 0.100000.
    const std::string tick = wide ? "@    xaxis  tick major 50" : "@    xaxis  tick major 20";
    const std::string size = wide ? "0.100000" : "0.160000";
    std::string h;
    for (int i = 1; i <= 410; ++i) {
        switch (i) {
        case 1: h += pad80("# Grace project file"); break;
        case 2: h += pad80(world); break;
        case 3: h += pad80("@    stack world 0, 0, 0, 0"); break;
        // Both xaxis tick major lines of the template, the spacing and the size, turn into the
        // same spacing line.
        case 4: case 5: h += pad80(tick); break;
        case 6: h += pad80("@    yaxis  tick major 0.2"); break;
        // Symbol sizes change for s1 and s2 only; s0 keeps the size from the template.
        case 7: h += pad80("@    s0 symbol size 1.000000"); break;
        case 8: h += pad80("@    s1 symbol size " + size); break;
        case 9: h += pad80("@    s2 symbol size " + size); break;
        case 10: h += pad80(std::string(80, 'x')); break;
        case 11: h += pad80(std::string("ab\0cd", 5)); break;
        case 12: h += pad80(""); break;
        case 409: h += pad80("@target G0.S1"); break;
        case 410: h += pad80("@type bar"); break;
        default: h += pad80("# line " + std::to_string(i));
        }
    }
    return h;
}

TEST_F(GraceTest, HeaderFittedToTheRangeAndBothSetsAppended) {
    write_template(template_text());
    // Its value exceeds tmax, so if the limit were ignored an extra point of 225 would appear in
    // the output.
    sp.tmass[5] = 9.0;     // below the lower limit: no point
    sp.tmass[41] = 2.0;
    sp.tmass[43] = 4.0;
    // Calculated values are scaled to percent of tmax: 2.0 / 4.0 gives 50 and 4.0 / 4.0 gives 100.
    norm.tmax = 4.0;
    // The world line ends 5 above this value, hence the 155 expected below.
    norm.mz_hi = 150;
    exp.have_exp = true;
    // Measured intensities are divided by maxy and negated, so they hang below the axis: 50 / 2
    // gives -25 and 10 / 2 gives -5.
    exp.maxy = 2.0;
    exp.iexp = {{41.5, 50.0}, {150.25, 10.0}};
    pending_outputs files;
    write_grace(cfg, sp, exp, norm, con, files);

    EXPECT_EQ(out.str(), "\n Writing mass.agr ...\n");
    EXPECT_FALSE(fs::exists("mass.agr"));   // complete only when the run commits its files
    files.commit_all();
    EXPECT_EQ(slurp("mass.agr"),
              expected_header("@    world  10, -105,155, 100", false) +
                  "  41 50\n  43 100\n &\n @target G0.S2\n @type bar\n  41.5 -25\n  150.25 -5\n"
                  " &\n");
    // The committed file is the only one left, so no temporary file stays behind in the working
    // directory.
    EXPECT_EQ(work_files(), std::vector<std::string>{"mass.agr"});
}

// The text alone, in memory: the header lines as given, then the sets from the lower mass limit.
TEST_F(GraceTest, TextIsTheHeaderThenTheSets) {
    sp.tmass[12] = 1.0;   // below mz_min 20
    sp.tmass[41] = 2.0;
    sp.tmass[43] = 4.0;
    norm.tmax = 4.0;
    cfg.mz_min = 20;
    // grace_text ends each given header line with a newline but does not pad it; the 80 columns
    // seen in mass.agr are not added here.
    EXPECT_EQ(grace_text({"head 1", "head 2"}, cfg, sp, exp, norm),
              "head 1\nhead 2\n  41 50\n  43 100\n &\n");
    exp.have_exp = true;
    exp.maxy = 4.0;
    exp.iexp = {{12.0, 1.0}, {43.0, 4.0}};   // every measured peak, whatever the limit
    EXPECT_EQ(grace_text({}, cfg, sp, exp, norm),
              "  41 50\n  43 100\n &\n @target G0.S2\n @type bar\n  12 -0.25\n  43 -1\n &\n");
}

TEST_F(GraceTest, TicksSymbolSizesAndWorldLineFollowTheUpperEnd) {
    struct range_case { long long mz_hi; int mz_min; std::string world; bool wide; };
    // The rows sit on both sides of two borders: 200 and 201 for the tick and symbol sizes, 994
    // and 995 for an upper end of 999 or 1000. Both masses are right-aligned in three columns, so
    // 5 gets two blanks in front, while 1234 widens the line.
    const range_case cases[] = {
        {200, 10, "@    world  10, -105,205, 100", false},
        {201, 10, "@    world  10, -105,206, 100", true},
        {994, 5, "@    world   5, -105,999, 100", true},
        // 1000 does not fit 3 columns: written whole so that Grace can read it
        {995, 10, "@    world  10, -105,1000, 100", true},
        {20000, 1234, "@    world 1234, -105,20005, 100", true},
    };
    for (const range_case& c : cases) {
        SCOPED_TRACE(c.mz_hi);
        norm.mz_hi = c.mz_hi;
        cfg.mz_min = c.mz_min;
        // substr drops the newline pad80 adds, because grace_header_line returns the 80 columns
        // alone.
        EXPECT_EQ(grace_header_line("@    world 10, -105, 305, 100", c.mz_min, c.mz_hi),
                  pad80(c.world).substr(0, 80));
        write_template(template_text());
        write_and_commit();
        // The spectrum has no peaks here, so only the set terminator follows the header. From the
        // second case on, the commit also has to replace the mass.agr of the case before.
        EXPECT_EQ(slurp("mass.agr"), expected_header(c.world, c.wide) + " &\n");
    }
}

TEST_F(GraceTest, MeasuredFileWithoutPeaksStillOpensTheBarSet) {
    write_template(template_text());
    exp.have_exp = true;
    write_and_commit();
    // Skips the header: 410 lines of 80 columns plus a newline each.
    const std::string body = slurp("mass.agr").substr(410 * 81);
    EXPECT_EQ(body, " &\n @target G0.S2\n @type bar\n &\n");
}

// A missing template is no error: the writer returns without a stop, and the commit then has
// nothing to rename.
TEST_F(GraceTest, NoTemplateNoPlotAndNoMessage) {
    write_and_commit();
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(work_files().empty());
}

TEST_F(GraceTest, ShortTemplateStopsNamingItAndKeepsTheOlderPlot) {
    std::string t;
    // One line short of the 410 needed, the closest count that must still be refused.
    for (int i = 0; i < 409; ++i) t += "#\n";
    write_template(t);
    std::ofstream("mass.agr") << "older plot\n";
    const std::string name = (home / ".mass_raw.agr").string();
    // Lives outside the try block so that it survives the stop and can be committed afterwards.
    pending_outputs files;
    try {
        write_grace(cfg, sp, exp, norm, con, files);
        FAIL() << "no stop";
    } catch (const stop& s) {
        EXPECT_EQ(std::string(s.what()), "Grace template " + name +
                                             " has only 409 lines; mass.agr needs its first 410");
    }
    files.commit_all();   // nothing was added
    EXPECT_EQ(slurp("mass.agr"), "older plot\n");
    EXPECT_EQ(work_files(), std::vector<std::string>{"mass.agr"});   // no partial file
}

TEST_F(GraceTest, LastLineWithoutNewlineCounts) {
    std::string t = template_text();
    t = t.substr(0, t.find("10 0\n") - 1);   // 410 lines, the last one unterminated
    write_template(t);
    write_and_commit();
    // norm is left at its defaults, so the upper end is 0 + 5, padded to three columns.
    EXPECT_EQ(slurp("mass.agr"), expected_header("@    world  10, -105,  5, 100", false) + " &\n");
}

TEST_F(GraceTest, EmptyTemplateAndDirectoryTemplateStop) {
    // An existing but empty template stops the run, unlike a missing one.
    write_template("");
    EXPECT_THROW(write_and_commit(), stop);
    // The file has to go first, since a directory of the same name cannot be created beside it.
    fs::remove(home / ".mass_raw.agr");
    fs::create_directory(home / ".mass_raw.agr");
    try {
        write_and_commit();
        FAIL() << "no stop";
    } catch (const stop& s) {
        EXPECT_NE(std::string(s.what()).find(".mass_raw.agr"), std::string::npos) << s.what();
    }
    EXPECT_TRUE(work_files().empty());
}

TEST_F(GraceTest, PipeAsTemplateIsRefusedNotWaitedOn) {
    const std::string name = (home / ".mass_raw.agr").string();
    // An ASSERT, so that a failure returns before the thread below is started.
    ASSERT_EQ(::mkfifo(name.c_str(), 0644), 0);
    // Should the writer open the pipe and wait, this thread feeds it a whole template, so that
    // a fault fails the test instead of hanging it.
    const std::string text = template_text();
    std::atomic<bool> done{false};
    std::thread release([&] {
        while (!done) {
            // With O_NONBLOCK, opening a pipe for writing fails at once while nobody reads it. The
            // loop can therefore retry every 20 ms and still notice done; a blocking open would
            // keep join waiting forever.
            int fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                if (::write(fd, text.data(), text.size()) < 0) ADD_FAILURE() << "pipe write";
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    try {
        write_and_commit();
        // ADD_FAILURE and not FAIL: FAIL returns from the test, and destroying a thread that is
        // still joinable ends the whole process.
        ADD_FAILURE() << "no stop";
    } catch (const stop& s) {
        EXPECT_NE(std::string(s.what()).find(name), std::string::npos) << s.what();
    }
    // Has to come before join, as the thread's loop ends only once it sees this flag.
    done = true;
    release.join();
    EXPECT_TRUE(work_files().empty());
}

TEST_F(GraceTest, TemplatePathFromHome) {
    EXPECT_EQ(template_path("~/.mass_raw.agr"), home.string() + "/.mass_raw.agr");
    // Trailing blanks of the given name are dropped before the file is looked for.
    EXPECT_EQ(template_path("~/.mass_raw.agr   "), home.string() + "/.mass_raw.agr");
    // Without a leading ~ the name is used as it stands, relative to the current directory.
    EXPECT_EQ(template_path("plain.agr"), "plain.agr");
    const std::string deep = "/" + std::string(120, 'd');   // used whole, never cut at 80
    setenv("HOME", deep.c_str(), 1);
    EXPECT_EQ(template_path("~/.mass_raw.agr"), deep + "/.mass_raw.agr");
    // An unset HOME counts as empty, leaving a path from the root. TearDown puts the real value
    // back.
    unsetenv("HOME");
    EXPECT_EQ(template_path("~/.mass_raw.agr"), "/.mass_raw.agr");
}

}  // namespace
}  // namespace vistra
