// The second pass as a user sees it: the console block after "Computing ..." and the stops on
// fragments the isotope engine cannot take.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli_support.hpp"
#include "support/fields.hpp"

using clitest::lines_of;
using clitest::run_vistra;
using clitest::temp_dir;
using vistra::fields::compact;

namespace {

// The second-pass block: from "Computing ..." through the empty line after the shares.
std::vector<std::string> pass_block(const std::string& out) {
    // Lines before the start line are dropped and the 8th-generation line is the last one kept.
    // Output without a start line gives an empty vector, and a block that breaks off early is
    // returned up to the end of the output.
    auto all = lines_of(out);
    std::vector<std::string> v;
    bool on = false;
    for (const auto& l : all) {
        if (l == " Computing ...") on = true;
        if (!on) continue;
        v.push_back(l);
        if (l.rfind("%        8th", 0) == 0) break;
    }
    return v;
}

std::vector<std::string> shares(const std::vector<std::string>& s) {
    // The strings bring their own padding, and s must hold eight of them: s[0] is for the initial
    // run and s[g - 1] for generation g.
    std::vector<std::string> v = {"% inital run" + s[0]};
    for (int g = 2; g <= 8; ++g) v.push_back("%        " + std::to_string(g) + "th" + s[g - 1]);
    return v;
}

// A record here starts with charge, trajectory and generation. The fragment count takes in all
// five records, but the 0.0005 one is below the 0.001 threshold and adds nothing to the checksum
// or the shares. That leaves four records, three of generation 1 and one of generation 2, hence
// 75.0 and 25.0, with 0.0 for generation 3.
TEST(SpectrumCli, SecondPassBlock) {
    temp_dir dir;
    // trj 1 sums to 0.9 (0.6 + 0.3), trj 2 to 0.9995 (no error), trj 3 to 1; one record below
    // the default threshold, generations 1 to 3.
    dir.write("zurak.res",
              "0.6 1 1 0 2 6 1 1 4\n"
              "0.3 1 2 0 1 8 1\n"
              "0.9995 2 1 0 3 6 2 1 6 8 1\n"
              "0.9995 3 1 0 1 1 2\n"
              "0.0005 3 3 0 1 1 1\n");
    auto r = run_vistra(dir, {});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(clitest::without_notes(r.err), "");
    // The sums are spelled out as additions in record order, so that compact() gets a double with
    // the same rounding as a running sum.
    std::vector<std::string> want = {
        " Computing ...",
        "  5 (charged) fragments done.",
        "",
        " checksum of charge : " + compact(0.6 + 0.3 + 0.9995 + 0.9995),
        "",
        " checksum error for trj 1 chrg= " + compact(0.6 + 0.3),
        "  3 successfull runs.",
        "",
        " ion sources:",
    };
    for (const auto& l : shares({"  75.0", "  25.0", "   0.0", "   0.0", "   0.0", "   0.0",
                                 "   0.0", "   0.0"}))
        want.push_back(l);
    EXPECT_EQ(pass_block(r.out), want) << r.out;
}

TEST(SpectrumCli, AllModeCountsEveryFragmentOnce) {
    temp_dir dir;
    // the largest fragment carries a charge below -1000: still used, with weight 1
    dir.write("zurak.res",
              "0.5 1 1 0 1 6 1\n"
              "-2000 1 2 0 2 6 6 1 6\n"
              "0.5 2 1 0 1 1 2\n");
    // With -a the three fragments weigh 1 apiece, so the checksum is 3.0, while the trajectory
    // checks still add the raw charges: 0.5 - 2000 for trj 1 and 0.5 for trj 2.
    auto r = run_vistra(dir, {"-a"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto block = pass_block(r.out);
    // Ten lines up to " ion sources:", two of them checksum errors, and eight share lines. The
    // fixed indexes below rely on this size.
    ASSERT_EQ(block.size(), 18u) << r.out;
    EXPECT_EQ(block[3], " checksum of charge : " + compact(3.0));
    EXPECT_EQ(block[5], " checksum error for trj 1 chrg= " + compact(0.5 - 2000));
    EXPECT_EQ(block[6], " checksum error for trj 2 chrg= " + compact(0.5));
    EXPECT_EQ(block[7], "  2 successfull runs.");
    EXPECT_EQ(block[10], "% inital run  66.7");
    EXPECT_EQ(block[11], "%        2th  33.3");
}

TEST(SpectrumCli, GenerationFilterKeepsTheShares) {
    temp_dir dir;
    dir.write("zurak.res",
              "0.5 1 1 0 1 6 1\n"
              "0.5 1 2 0 1 6 1\n");
    auto r = run_vistra(dir, {"-s", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto block = pass_block(r.out);
    // Two lines fewer than with two checksum errors: trj 1 adds up to 1 over both generations,
    // although the filter lets just one of its records into the charge checksum.
    ASSERT_EQ(block.size(), 16u) << r.out;
    // the first pass counted only generation 2; the pass counts both above the threshold
    EXPECT_EQ(block[1], "  1 (charged) fragments done.");
    EXPECT_EQ(block[3], " checksum of charge : " + compact(0.5));
    EXPECT_EQ(block[5], "  1 successfull runs.");
    EXPECT_EQ(block[8], "% inital run  50.0");
    EXPECT_EQ(block[9], "%        2th  50.0");
}

TEST(SpectrumCli, FragmentsTheEngineCannotTakeStop) {
    struct row {
        std::string record2;
        std::vector<std::string> parts;   // all in the one stderr line
    };
    // The first two rows have atomic numbers beyond either end of 1..200 (201 and 0); Xe and Li
    // lie within it but have no isotope data.
    const row rows[] = {
        {"0.5 1 1 0 1 201 1\n", {"zurak.res record 2", "201"}},
        {"0.5 1 1 0 2 1 1 0 2\n", {"zurak.res record 2", "outside 1..200"}},
        {"0.5 1 1 0 1 54 1\n",
         {"internal isotope error 2: no isotope data for Xe (Z 54): zurak.res record 2 (line 2)"}},
        {"0.5 1 1 0 1 3 1\n",
         {"internal isotope error 2: no isotope data for Li (Z 3): zurak.res record 2 (line 2)"}},
    };
    for (const auto& rw : rows) {
        temp_dir dir;
        // A good carbon record comes first, so the message has to name record 2 and not simply the
        // first one.
        dir.write("zurak.res", "0.5 1 1 0 1 6 1\n" + rw.record2);
        auto r = run_vistra(dir, {});
        EXPECT_EQ(r.status, 1) << rw.record2;
        auto err = lines_of(r.err);
        ASSERT_EQ(err.size(), 1u) << r.err;
        for (const auto& p : rw.parts) EXPECT_NE(err[0].find(p), std::string::npos) << err[0];
        // The stop falls inside the second pass: its heading is already out, its closing count is
        // not.
        EXPECT_NE(r.out.find(" Computing ..."), std::string::npos);
        EXPECT_EQ(r.out.find("successfull runs."), std::string::npos);
    }
}

}  // namespace
