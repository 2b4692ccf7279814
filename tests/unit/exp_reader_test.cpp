// Reading the measured spectrum: scale line, first peak table, pairs of numbers, raw bytes.
#include "compare/exp_reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "scratch_dir.hpp"
#include "support/stop.hpp"

namespace fs = std::filesystem;
using vistra::exp_peak;
using vistra::measured_spectrum;

namespace {

using peaks = std::vector<std::pair<double, double>>;

class ExpReader : public ::testing::Test {
protected:
    scratch::dir work{"vistra-exp-reader"};
    fs::path dir = work.path();
    std::ostringstream out, err;
    vistra::console con{out, err};
    measured_spectrum exp;   // what the last read gave

    std::string path() const { return (dir / "exp.dat").string(); }
    void write(const std::string& content) {
        std::ofstream f(path(), std::ios::binary);
        f << content;
    }
    void read(const std::string& content) {
        write(content);
        exp = vistra::read_experimental(con, path());
    }
    peaks got() const {
        peaks p;
        for (const exp_peak& e : exp.iexp) p.emplace_back(e.mz, e.inten);
        return p;
    }
};

TEST_F(ExpReader, AbsentFileGivesAnEmptySpectrumAndPrintsNothing) {
    exp = vistra::read_experimental(con, path());
    EXPECT_FALSE(exp.have_exp);
    EXPECT_TRUE(exp.iexp.empty());
    EXPECT_EQ(exp.maxy, 1.0);
    EXPECT_EQ(exp.mz_exp_max, 0);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "");
}

TEST_F(ExpReader, ExampleFile) {
    read("##TITLE=measured\n##MAXY=9999\n##PEAK TABLE=(XY..XY)\n41,2500 43,9999\n57 1200\n"
         "##END=\n");
    EXPECT_TRUE(exp.have_exp);
    EXPECT_EQ(out.str(), " Reading exp.dat ...\n");
    EXPECT_EQ(got(), (peaks{{41, 2500}, {43, 9999}, {57, 1200}}));
    EXPECT_EQ(exp.maxy, 9999 / 100.0);
    EXPECT_EQ(exp.mz_exp_max, 57);
    EXPECT_EQ(err.str(), "");
}

// One peak-table line each, with the peaks it must give.
TEST_F(ExpReader, PeakLines) {
    struct row {
        std::string line;
        peaks want;
    };
    const std::vector<row> rows = {
        {"41,999 42,50", {{41, 999}, {42, 50}}},
        {"41 999 42 50", {{41, 999}, {42, 50}}},
        {"41 999 42", {{41, 999}}},                 // odd last number dropped
        {"41,999;42,50", {{41, 999}}},              // '999;42' is one number: 41 999 50
        {"##XUNITS=M/Z", {}},                       // label without numbers
        {"##NPOINTS=3 7", {{3, 7}}},                // a label with two numbers is a peak
        {"57 1200\r", {{57, 1200}}},                // CR at the line end is just a character
        {std::string(70, ' ') + "41 999 42 50", {{41, 999}}},   // cut at column 80
        {std::string("41\0 999 42 50\0", 14), {{41, 999}, {42, 50}}},  // NUL bytes
        {"1.5E2,3D1 -2.5 .5", {{150, 30}, {-2.5, 0.5}}},
    };
    for (const row& r : rows) {
        read("##PEAK TABLE\n" + r.line + "\n##END\n");
        EXPECT_EQ(got(), r.want) << "line '" << r.line << "'";
    }
}

TEST_F(ExpReader, ScaleLines) {
    struct row {
        std::string file;
        double maxy;
    };
    const std::vector<row> rows = {
        {"##MAXY=1 9999\n##PEAK TABLE\n", 99.99},           // the last number counts
        {"##MAXY=500\n##MAXY=999\n##PEAK TABLE\n", 9.99},   // a later line replaces
        {"  ##MAXY=200\n", 2.0},            // column 7 is the 'X' here: 200 is still read
        {"##MAXY=5E2\n", 5.0},
        {"12345678##MAXY=\n", 0.08},      // blanking column 7 splits 123456 from 8
        {"##PEAK TABLE\n1 2\n##END\n##MAXY=9999\n", 1.0},   // after the table: no effect
        {"##PEAK TABLE\n1 2\n##MAXY=9999\n", 1.0},          // inside the table: a peak line
        {"##MAXY=300\n##MAXY=\n", 3.0},                      // no number keeps the scale
        {"##MAXY=300 ##PEAK TABLE 5 6\n7 8\n", 0.06},       // both labels on one line
    };
    for (const row& r : rows) {
        read(r.file);
        EXPECT_DOUBLE_EQ(exp.maxy, r.maxy) << r.file;
        EXPECT_EQ(err.str(), "") << r.file;
    }
    // The file runs into the table on the last line only, so "5 6" is no peak.
    EXPECT_EQ(got(), (peaks{{7, 8}}));
}

TEST_F(ExpReader, ScaleLineInsideThePeakTableIsAPeakLine) {
    read("##PEAK TABLE\n##MAXY=1 9999\n");
    EXPECT_EQ(exp.maxy, 1.0);
    EXPECT_EQ(got(), (peaks{{1, 9999}}));
}

TEST_F(ExpReader, ScaleOfZeroOrLessIsIgnoredWithAWarning) {
    struct row {
        std::string value, shown;   // the scale as written, and as the warning shows it / 100
    };
    const std::vector<row> bad = {{"0", "0"}, {"-500", "-5"}, {"1E999", "Infinity"}};
    for (const row& b : bad) {
        err.str("");
        out.str("");
        read("##TITLE=x\n##MAXY=250\n##MAXY=" + b.value + "\n##PEAK TABLE\n57 100\n");
        EXPECT_EQ(exp.maxy, 2.5) << b.value;
        EXPECT_EQ(err.str(), "vistra: warning: " + path() + " line 3: ##MAXY= scale " + b.shown +
                                 " ignored, keeping 2.5\n");
        EXPECT_EQ(out.str(), " Reading exp.dat ...\n");   // the warning is not on the console
        EXPECT_EQ(got(), (peaks{{57, 100}}));
    }
}

TEST_F(ExpReader, OnlyTheFirstTableIsRead) {
    read("##PEAK TABLE=(XY..XY) 1 2\n10 20\n##END= 3 4\n##PEAK TABLE\n30 40\n##END\n");
    EXPECT_EQ(got(), (peaks{{10, 20}}));   // neither label line carries peaks
}

TEST_F(ExpReader, TableWithoutEndRunsToTheEndOfTheFile) {
    read("##PEAK TABLE\n10 20\n30 40");   // last line without a newline
    EXPECT_EQ(got(), (peaks{{10, 20}, {30, 40}}));
}

TEST_F(ExpReader, NoTableMeansNoPeaks) {
    read("41 999\n##MAXY=400\n");
    EXPECT_TRUE(exp.have_exp);
    EXPECT_TRUE(exp.iexp.empty());
    EXPECT_EQ(exp.maxy, 4.0);
}

TEST_F(ExpReader, LargestMassTruncated) {
    struct row {
        std::string table;
        long long want;
    };
    const std::vector<row> rows = {
        {"301.7 10\n57 5\n", 301},
        {"0.9 10\n0.2 5\n", 0},
        {"-400 10\n", 0},
        {"99.99 1 99.2 1 100 1\n", 100},
        {"1E999 5\n12 5\n", 12},                  // infinite m/z kept, never truncated
        {"1E300 5\n", 9007199254740992LL},        // capped, no overflow
    };
    for (const row& r : rows) {
        read("##PEAK TABLE\n" + r.table);
        EXPECT_EQ(exp.mz_exp_max, r.want) << r.table;
    }
    EXPECT_EQ(exp.iexp.size(), 1u);
}

TEST_F(ExpReader, InfiniteMassStaysAPeak) {
    read("##PEAK TABLE\n1E999 5\n");
    ASSERT_EQ(exp.iexp.size(), 1u);
    EXPECT_TRUE(std::isinf(exp.iexp[0].mz));
    EXPECT_EQ(exp.iexp[0].inten, 5.0);
    EXPECT_EQ(exp.mz_exp_max, 0);
}

TEST_F(ExpReader, TwentyThousandPeaksAreAllKept) {
    std::string f = "##PEAK TABLE\n";
    for (int i = 1; i <= 10000; ++i)
        f += std::to_string(i) + ".5," + std::to_string(i % 97) + " " + std::to_string(i) +
             ",1\n";
    read(f);
    ASSERT_EQ(exp.iexp.size(), 20000u);
    EXPECT_EQ(exp.iexp[0].mz, 1.5);
    EXPECT_EQ(exp.iexp[19998].mz, 10000.5);
    EXPECT_EQ(exp.iexp[19998].inten, 10000 % 97);
    EXPECT_EQ(exp.iexp[19999].mz, 10000.0);
    EXPECT_EQ(exp.mz_exp_max, 10000);
}

TEST_F(ExpReader, LineLongerThanTheReadBuffer) {
    read("##PEAK TABLE\n41 999" + std::string(200000, '7') + "\n57 5\n");
    EXPECT_EQ(got(), (peaks{{41, 9997777777.0}, {57, 5}}));   // ten digits at most
}

TEST_F(ExpReader, BinaryContentNeverCrashes) {
    using namespace std::string_literals;
    std::mt19937 gen(5);
    std::string f = "##MAXY=\0\0\0001000\n##PEAK TABLE\n"s;
    for (int i = 0; i < 20000; ++i) f += static_cast<char>(gen() & 0xff);
    read(f);
    EXPECT_TRUE(exp.have_exp);
    EXPECT_EQ(exp.maxy, 10.0);
    double best = 0.0;
    for (const exp_peak& p : exp.iexp)
        if (std::isfinite(p.mz) && p.mz > best) best = p.mz;
    EXPECT_EQ(exp.mz_exp_max, static_cast<long long>(std::min(std::trunc(best), 9007199254740992.0)));
}

TEST_F(ExpReader, PipeIsRefusedNotWaitedOn) {
    ASSERT_EQ(::mkfifo(path().c_str(), 0644), 0);
    // Should the reader open the pipe and wait for a writer, this thread lets it go on (it opens
    // and closes the writing end), so that a fault fails the test instead of hanging it.
    std::atomic<bool> done{false};
    std::thread release([&] {
        while (!done) {
            int fd = ::open(path().c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    try {
        vistra::read_experimental(con, path());
        ADD_FAILURE() << "no stop";
    } catch (const vistra::stop& s) {
        EXPECT_NE(std::string(s.what()).find("exp.dat"), std::string::npos) << s.what();
    }
    done = true;
    release.join();

    // Nor a device: /dev/zero would never end; /dev/null shows the refusal without a hang.
    fs::remove(path());
    fs::create_symlink("/dev/null", path());
    EXPECT_THROW(vistra::read_experimental(con, path()), vistra::stop);
}

TEST_F(ExpReader, UnreadableExpDatStops) {
    fs::create_directory(dir / "exp.dat");
    try {
        vistra::read_experimental(con, path());
        FAIL() << "no stop";
    } catch (const vistra::stop& s) {
        std::string m = s.what();
        EXPECT_NE(m.find("exp.dat"), std::string::npos) << m;
        EXPECT_EQ(m.find('\n'), std::string::npos) << m;
    }
}

}  // namespace
