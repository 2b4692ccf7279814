// Result file records (EI and CID layouts, free-form values) and the first pass over them.
#include "driver/result_reader.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "scratch_dir.hpp"
#include "driver/first_pass.hpp"
#include "support/console.hpp"
#include "support/stop.hpp"

namespace fs = std::filesystem;
using vistra::fragment_record;
using vistra::record_layout;
using vistra::result_reader;

namespace {

constexpr record_layout ei = record_layout::ei, cid = record_layout::cid;

struct record {
    double chrg = 0;
    int trj = 0, gen = 0, nelem = 0;
    std::vector<std::pair<int, int>> pairs;
    long long natoms = 0, no = 0, line = 0;
};

class ResultReader : public ::testing::Test {
protected:
    scratch::dir work{"vistra-result-reader"};
    fs::path dir = work.path();
    vistra::settings cfg;
    std::ostringstream out, err;
    vistra::console con{out, err};
    std::vector<record> recs;                // records of the last read_all, up to a stop
    std::unique_ptr<result_reader> reader;   // the reader of the last read_all, kept after it
    const fragment_record* latest = nullptr; // the record it yielded last

    std::string file(const std::string& content, const std::string& name = "zurak.res") {
        std::string p = (dir / name).string();
        std::ofstream f(p, std::ios::binary);
        f << content;
        return p;
    }

    // Every record up to the end of the file; a fault throws, with the records before it in recs.
    std::vector<record> read_all(const std::string& content, record_layout kind) {
        recs.clear();
        latest = nullptr;
        reader = std::make_unique<result_reader>(file(content), kind);
        while (const fragment_record* r = reader->next()) {
            latest = r;
            record c{r->chrg, r->trj, r->gen, r->nelem, {}, r->natoms, r->record_no, r->record_line};
            for (int k = 0; k < r->nelem; ++k)
                c.pairs.emplace_back(r->iat[static_cast<std::size_t>(k)],
                                     r->nat[static_cast<std::size_t>(k)]);
            recs.push_back(c);
        }
        return recs;
    }

    std::string stop_message(const std::string& content, record_layout kind) {
        try {
            read_all(content, kind);
        } catch (const vistra::stop& s) {
            return s.what();
        }
        return "(no stop)";
    }

    // First pass over content; its console output in out.
    vistra::first_pass_counts pass(const std::string& content, record_layout kind = ei) {
        cfg.fname = file(content);
        cfg.res_kind = kind;
        return vistra::first_pass(cfg, con);
    }
};

using pairs_t = std::vector<std::pair<int, int>>;

TEST_F(ResultReader, BothLayouts) {
    auto e = read_all("0.25 7 2 99 3 6 4 1 9 8 1\n", ei);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].chrg, 0.25);
    EXPECT_EQ(e[0].trj, 7);
    EXPECT_EQ(e[0].gen, 2);
    EXPECT_EQ(e[0].nelem, 3);
    EXPECT_EQ(e[0].pairs, (pairs_t{{6, 4}, {1, 9}, {8, 1}}));
    EXPECT_EQ(e[0].natoms, 14);

    // CID: one more integer between the trajectory and the generation.
    auto c = read_all("0.25 7 55 2 99 2 6 4 1 9\n", cid);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].trj, 7);
    EXPECT_EQ(c[0].gen, 2);
    EXPECT_EQ(c[0].pairs, (pairs_t{{6, 4}, {1, 9}}));
    EXPECT_EQ(c[0].natoms, 13);
}

TEST_F(ResultReader, LayoutMismatchShiftsFields) {
    // The CID record read as EI takes 55 for the generation.
    EXPECT_EQ(stop_message("0.25 7 55 2 0 0\n", ei).rfind("generation 55 outside 0..10: ", 0), 0u);
}

TEST_F(ResultReader, SeparatorsLinesAndSkippedTails) {
    const std::string text =
        "0.5\n\n 3\n1 0\n2 6 1\n\n\n 1 1\n"     // a record over five lines, blank lines inside
        "0.5,4 , 1,\t0,1,\r\n6,2\r\n"             // commas with and without blanks, tab, CR-LF
        "0.125 5 1 0 1 6 2 9 9 9 9\n"               // surplus values on the last line are lost
        "\n\n0.75 6 1 0 0 8 8 8\n"                  // nelem 0: nothing after it is a pair
        "0.5 7 1 0 -3\n";                           // nor after a negative nelem
    auto r = read_all(text, ei);
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0].trj, 3);
    EXPECT_EQ(r[0].pairs, (pairs_t{{6, 1}, {1, 1}}));
    EXPECT_EQ(r[0].line, 1);
    EXPECT_EQ(r[1].trj, 4);
    EXPECT_EQ(r[1].pairs, (pairs_t{{6, 2}}));
    EXPECT_EQ(r[1].line, 9);
    EXPECT_EQ(r[2].trj, 5);
    EXPECT_EQ(r[2].pairs, (pairs_t{{6, 2}}));
    EXPECT_EQ(r[2].line, 11);
    EXPECT_EQ(r[3].trj, 6);
    EXPECT_EQ(r[3].line, 14);
    EXPECT_EQ(r[3].no, 4);
    EXPECT_TRUE(r[3].pairs.empty());
    EXPECT_EQ(r[3].natoms, 0);
    EXPECT_EQ(r[4].trj, 7);
    EXPECT_EQ(r[4].nelem, 0);   // a negative count is a record without entries
    EXPECT_EQ(r[4].natoms, 0);
}

TEST_F(ResultReader, RealForms) {
    const std::vector<std::pair<std::string, double>> cases = {
        {"1", 1.0},         {"0.5", 0.5},       {"1.0E-01", 0.1},     {"1.0D0", 1.0},
        {"2.5d-3", 0.0025}, {"0.3", 0.3},       {"-.5", -0.5},        {"+3.", 3.0},
        {"1e5", 1e5},       {"7E+2", 700.0},    {"1.E1", 10.0},       {"-0.1D+01", -1.0},
        {"1e-400", 0.0},    {"0.1000000000000000055511151231257827", 0.1},
    };
    for (const auto& [text, value] : cases) {
        auto r = read_all(text + " 1 1 0 0\n", ei);
        ASSERT_EQ(r.size(), 1u) << text;
        EXPECT_EQ(r[0].chrg, value) << text;
    }
}

TEST_F(ResultReader, TruncatedLastRecordDropped) {
    // Each tail ends the file inside a record (or inside a value cut short).
    const std::vector<std::string> tails = {
        "0.5 2 1 0 2 6 2 1", "0.5 2 1 0 2 6 2 1 ", "0.5 2 1", "0.5 2 1 0 2 6 -", "0.5E",
        "0.5 2 1 0 2147483647 6 1 1 1\n",
    };
    for (const auto& tail : tails) {
        auto r = read_all("0.5 1 1 0 1 6 2\n" + tail, ei);
        ASSERT_EQ(r.size(), 1u) << tail;
        EXPECT_EQ(r[0].trj, 1) << tail;
    }
    // A record that claims two billion entries (the last tail) is not stored ahead of its pairs.
    ASSERT_NE(latest, nullptr);
    EXPECT_LT(latest->iat.size(), 1024u);
}

TEST_F(ResultReader, BadValues) {
    struct bad_case {
        std::string text;
        record_layout kind;
        std::string field;   // part of the description
    };
    const std::vector<bad_case> cases = {
        {"abc 1 1 0 0\n", ei, "charge"},
        {"0.5 1.5 1 0 0\n", ei, "trajectory number"},
        {"0.5 1 1 0 2 6 x\n", ei, "atom count of entry 1"},
        {"0.5 1 1 0 2 6 1 C 2\n", ei, "atomic number of entry 2"},
        {"0.5 1 x 1 0 0\n", cid, "field 3"},
        {"0.5 1 0 1 0 1e2\n", cid, "number of element entries"},
        {"0.5,,1 1 0 0\n", ei, "empty value for the trajectory number"},
        {"0.5 1,\n,1 0 0\n", ei, "empty value for the generation"},
        {",0.5 1 1 0 0\n", ei, "empty value for the charge"},
        {"0.5 1 1 0 3000000000\n", ei, "number of element entries"},
        {"0.5 2147483648 1 0 0\n", ei, "trajectory number"},
        {"2*0.5 1 1 0 0\n", ei, "charge"},
        {"0.5 1 1 0 /\n", ei, "number of element entries"},
        {"1e400 1 1 0 0\n", ei, "charge"},
        {"1.0+5 1 1 0 0\n", ei, "charge"},
        {"nan 1 1 0 0\n", ei, "charge"},
        {"inf 1 1 0 0\n", ei, "charge"},
        {"0x10 1 1 0 0\n", ei, "charge"},
        {". 1 1 0 0\n", ei, "charge"},
        {"0.5 +-1 1 0 0\n", ei, "trajectory number"},
        {"0.5 1 1 0 1 6 1.\n", ei, "atom count of entry 1"},
    };
    const std::string at = (dir / "zurak.res").string() + " record 2 (line 2)";
    for (const auto& c : cases) {
        const std::string msg = stop_message("0.5 1 1 0 0 0\n" + c.text, c.kind);
        EXPECT_EQ(recs.size(), 1u) << c.text;
        const std::string head = "Fail in read: " + at + ": ";
        EXPECT_EQ(msg.rfind(head, 0), 0u) << c.text << " -> " << msg;
        EXPECT_NE(msg.find(c.field, head.size()), std::string::npos) << c.text << " -> " << msg;
        EXPECT_EQ(msg.find('\n'), std::string::npos) << msg;
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->where(), at) << c.text;
    }
}

TEST_F(ResultReader, BoundaryValuesAccepted) {
    auto r = read_all("-1 1 0 0 1 6 0\n2 50000 10 0 1 200 2147483647\n", ei);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].gen, 0);
    EXPECT_EQ(r[1].trj, 50000);
    EXPECT_EQ(r[1].gen, 10);
    EXPECT_EQ(r[1].pairs, (pairs_t{{200, 2147483647}}));   // atomic numbers are not checked here
}

TEST_F(ResultReader, RangeStops) {
    const std::string head = "0.5 1 1 0 0 0\n\n";   // one record in either layout
    const std::string f = (dir / "zurak.res").string();
    EXPECT_EQ(stop_message(head + "0.5 50001 1 0 0\n", ei),
              "trajectory number 50001 outside 1..50000: " + f + " record 2 (line 3)");
    EXPECT_EQ(stop_message(head + "0.5 0 1 0 0\n", ei),
              "trajectory number 0 outside 1..50000: " + f + " record 2 (line 3)");
    EXPECT_EQ(stop_message(head + "0.5 1 11 0 0\n", ei),
              "generation 11 outside 0..10: " + f + " record 2 (line 3)");
    EXPECT_EQ(stop_message(head + "0.5 1 9 -1 0 0\n", cid),
              "generation -1 outside 0..10: " + f + " record 2 (line 3)");
    EXPECT_EQ(stop_message(head + "0.5 1 1 0 2\n6 2 1 -4\n", ei),
              "negative atom count -4 in entry 2: " + f + " record 2 (line 3)");
}

TEST_F(ResultReader, RecordsAcrossWindowsAndLongValues) {
    // Far more than one read window, with values of every length falling on its edges, and one
    // value (a trajectory number with two million leading zeros) longer than the window.
    std::string text;
    long long want_atoms = 0;
    const int n = 150000;
    for (int i = 1; i <= n; ++i) {
        int count = i % 97;
        want_atoms += count;
        text += "0.0" + std::to_string(i % 10) + " " + std::to_string(i % 50000 + 1) + " " +
                std::to_string(i % 11) + " 0 1\n  6 " + std::to_string(count) + "\n";
    }
    text += "1 " + std::string(2000000, '0') + "17 3 0 0\n";
    auto r = read_all(text, ei);
    ASSERT_EQ(r.size(), static_cast<std::size_t>(n + 1));
    long long atoms = 0;
    for (int i = 0; i < n; ++i) atoms += r[static_cast<std::size_t>(i)].natoms;
    EXPECT_EQ(atoms, want_atoms);
    EXPECT_EQ(r[n - 1].line, 2LL * n - 1);
    EXPECT_EQ(r[n].trj, 17);
    EXPECT_EQ(r[n].line, 2LL * n + 1);
}

TEST_F(ResultReader, OpenFailures) {
    EXPECT_THROW(result_reader((dir / "absent.res").string(), ei), vistra::stop);
    EXPECT_THROW(result_reader(dir.string(), ei), vistra::stop);
}

// --- first pass ---

TEST_F(ResultReader, FirstPassEmptyFile) {
    const auto c = pass("");
    EXPECT_EQ(out.str(), "  0 fragments with  0 atoms max.\n");
    EXPECT_EQ(c.nfrag, 0);
    EXPECT_EQ(c.nrecords, 0);
    EXPECT_EQ(c.maxatoms, 0);
}

TEST_F(ResultReader, FirstPassThresholdEqualNotMeasured) {
    // The default threshold 0.001: the record at exactly 0.001 counts but is not measured.
    const auto c = pass("0.001 1 1 0 1 6 50\n0.5 1 1 0 2 6 2 1 1\n0.0005 2 1 0 1 6 40\n");
    EXPECT_EQ(c.nfrag, 3);
    EXPECT_EQ(c.maxatoms, 3);
    EXPECT_EQ(out.str(), "  3 fragments with  3 atoms max.\n");
}

TEST_F(ResultReader, FirstPassGenerationFilter) {
    cfg.gen_sel = 2;
    auto c = pass("0.9 1 1 0 1 6 30\n0.5 1 2 0 1 6 4\n0.5 2 3 0 1 6 20\n");
    EXPECT_EQ(c.nfrag, 1);
    EXPECT_EQ(c.nrecords, 3);   // the second pass reads all three again
    EXPECT_EQ(c.maxatoms, 4);
    // gen_sel <= 0 filters nothing.
    cfg.gen_sel = -1;
    c = pass("0.9 1 1 0 1 6 30\n0.5 1 2 0 1 6 4\n");
    EXPECT_EQ(c.nfrag, 2);
    EXPECT_EQ(c.maxatoms, 30);
}

TEST_F(ResultReader, FirstPassNegativeThresholdMeasuresWhatTheSecondPassUses) {
    // With a negative threshold every fragment weighs 1, so a charge at or below the threshold
    // is still used and must fit the random table.
    cfg.chrg_thr = -1000.0;
    auto c = pass("0 1 1 0 1 6 5\n-1000 1 1 0 1 6 12\n-5000 1 1 0 1 6 7\n");
    EXPECT_EQ(c.nfrag, 3);
    EXPECT_EQ(c.maxatoms, 12);
    cfg.chrg_thr = -0.5;
    c = pass("0.9 1 1 0 1 6 2\n-0.7 1 1 0 1 6 9\n");
    EXPECT_EQ(c.maxatoms, 9);
}

TEST_F(ResultReader, FirstPassAtomSumBeyond32Bits) {
    EXPECT_EQ(pass("1 1 1 0 3 6 2000000000 1 2000000000 8 2000000000\n").maxatoms, 6000000000LL);
}

TEST_F(ResultReader, FirstPassCidLayout) {
    const auto c = pass("0.5 1 77 2 0 2 6 3 1 8\n0.5 2 77 1 0 1 6 1\n", cid);
    EXPECT_EQ(c.nfrag, 2);
    EXPECT_EQ(c.maxatoms, 11);
}

TEST_F(ResultReader, FirstPassWithoutLayoutStopsWithoutPrinting) {
    const std::string f = file("0.5 1 1 0 0\n");
    std::string msg = "(no stop)";
    try {
        pass("0.5 1 1 0 0\n", record_layout::none);
    } catch (const vistra::stop& s) {
        msg = s.what();
    }
    EXPECT_EQ(msg, "no record layout for result file " + f);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "");
}

TEST_F(ResultReader, FirstPassBadValueStops) {
    for (record_layout kind : {ei, cid}) {
        std::string msg;
        out.str("");
        try {
            pass("0.5 1 1 0 0 0\n\n0.5 1 1 0 1\n6 q\n", kind);
        } catch (const vistra::stop& s) {
            msg = s.what();
        }
        EXPECT_EQ(out.str(), "");   // no summary line for a file that stops
        const std::string want = "Fail in read: " + cfg.fname + " record 2 (line 3): ";
        EXPECT_EQ(msg.rfind(want, 0), 0u) << msg;
        EXPECT_NE(msg.find("\"q\""), std::string::npos) << msg;
        EXPECT_NE(msg.find("line 4"), std::string::npos) << msg;
    }
}

}  // namespace
