// The molecule of a result file, and the formula texts and masses of a composition.
#include "spectrum/molecule.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <utility>

#include "driver/first_pass.hpp"
#include "scratch_dir.hpp"
#include "spectrum/accumulate.hpp"
#include "spectrum/isotope_table.hpp"
#include "spectrum/random_table.hpp"

namespace vistra {
namespace {

// A composition from (Z, count) pairs in any order.
composition comp(std::vector<std::pair<int, long long>> atoms) {
    composition c;
    for (auto [z, n] : atoms) c.push_back({z, n});
    std::sort(c.begin(), c.end());
    return c;
}

// The full text of a composition: Hill formula, then the pseudo-elements.
std::string text_of(const composition& c) { return hill_formula(c) + pseudo_elements(c); }

TEST(Molecule, HillFormulaAndPseudoElements) {
    const struct {
        composition c;
        const char* hill;
        const char* pseudo;
    } cases[] = {
        {comp({{17, 1}, {8, 2}, {7, 2}, {1, 15}, {6, 12}}), "C12H15ClN2O2", ""},
        {comp({{6, 1}, {1, 4}}), "CH4", ""},
        {comp({{6, 1}, {8, 2}}), "CO2", ""},
        {comp({{6, 1}, {20, 1}, {17, 1}, {1, 1}}), "CHCaCl", ""},   // C and H before Ca, Cl
        {comp({{6, 6}, {1, 5}, {35, 1}}), "C6H5Br", ""},
        {comp({{1, 2}, {8, 1}}), "H2O", ""},                      // no carbon: alphabetical
        {comp({{1, 1}, {17, 1}}), "ClH", ""},
        {comp({{1, 1}, {2, 1}}), "HHe", ""},
        {comp({{5, 1}, {35, 1}}), "BBr", ""},
        {comp({{7, 2}}), "N2", ""},
        {comp({{27, 17}}), "Co17", ""},
        {comp({{6, 2}, {1, 6}, {105, 2}, {112, 1}}), "C2H6", "[5]2[12]1"},
        {comp({{105, 2}}), "", "[5]2"},
        {comp({}), "", ""},
    };
    for (const auto& t : cases) {
        EXPECT_EQ(hill_formula(t.c), t.hill);
        EXPECT_EQ(pseudo_elements(t.c), t.pseudo) << t.hill;
    }
}

TEST(Molecule, MostAbundantIsotopeMasses) {
    const struct {
        int z;
        std::optional<double> mass;
    } cases[] = {
        {1, 1.007825},  {6, 12.0},       {8, 15.994914},  {16, 31.972071}, {17, 34.968852},
        {26, 55.934},   {35, 78.91833},  {50, 119.902194}, {105, 5.0},     {200, 100.0},
        {3, std::nullopt},   // lithium has no isotope data
        {0, std::nullopt},   {201, std::nullopt},
    };
    for (const auto& t : cases) EXPECT_EQ(most_abundant_mass(t.z), t.mass) << "Z " << t.z;
}

TEST(Molecule, NominalAndMonoisotopicMasses) {
    const struct {
        composition c;
        std::optional<double> nominal, mono;
    } cases[] = {
        // 12 x 12 + 15 x 1.007825 + 34.968852 + 2 x 14.003074 + 2 x 15.994914
        {comp({{6, 12}, {1, 15}, {17, 1}, {7, 2}, {8, 2}}), 254, 254.082203},
        {comp({{35, 1}}), 79, 78.91833},     // 78.9 rounds up
        {comp({{17, 2}}), 70, 69.937704},
        {comp({{26, 1}, {50, 1}}), 176, 175.836194},
        {comp({{6, 1}, {105, 2}}), 22, 22.0},   // a pseudo-element weighs its number
        {comp({}), 0, 0},
        {comp({{6, 1}, {3, 1}}), std::nullopt, std::nullopt},
    };
    for (const auto& t : cases) {
        const std::string what = text_of(t.c);
        EXPECT_EQ(nominal_mass(t.c), t.nominal) << what;
        const std::optional<double> m = monoisotopic_mass(t.c);
        ASSERT_EQ(m.has_value(), t.mono.has_value()) << what;
        if (m) {
            EXPECT_NEAR(*m, *t.mono, 1e-9) << what;
        }
    }
}

TEST(Molecule, ParsesTheSumFormulasOfTheSecondPass) {
    const struct {
        std::vector<int> iat, nat;
        composition expected;
    } cases[] = {
        {{6, 1, 17}, {12, 15, 1}, comp({{6, 12}, {1, 15}, {17, 1}})},
        {{1, 6}, {4, 1}, comp({{6, 1}, {1, 4}})},             // written from its first C
        {{8, 17, 6}, {1, 2, 1}, comp({{6, 1}, {8, 1}, {17, 2}})},   // the C of Cl comes first
        {{6, 1, 6}, {2, 3, 1}, comp({{6, 3}, {1, 3}})},       // one element in two entries
        {{6, 8, 1}, {2, 0, 6}, comp({{6, 2}, {1, 6}})},       // an entry without atoms
        {{6, 105, 200}, {1, 2, 1}, comp({{6, 1}, {105, 2}, {200, 1}})},
        {{2, 27}, {1, 10}, comp({{2, 1}, {27, 10}})},
    };
    for (const auto& t : cases) {
        const int n = static_cast<int>(t.iat.size());
        const std::string f = sum_formula(t.iat.data(), t.nat.data(), n);
        EXPECT_EQ(parse_sum_formula(f), t.expected) << f;
    }
    EXPECT_EQ(parse_sum_formula(""), composition{});
    for (const char* bad : {"C", "c1", "C1 H2", "Xx2", "[0]1", "[101]1", "[5", "[5]", "[?]1",
                            "C1H", "1C"})
        EXPECT_EQ(parse_sum_formula(bad), std::nullopt) << bad;
}

TEST(Molecule, TiesGoToTheHeavierThenTheSmallerText) {
    EXPECT_TRUE(heavier(comp({{6, 2}, {1, 6}}), comp({{6, 2}, {1, 4}})));
    EXPECT_FALSE(heavier(comp({{6, 2}, {1, 4}}), comp({{6, 2}, {1, 6}})));
    // Both weigh 14: [1]2 before [2]1 by text.
    EXPECT_TRUE(heavier(comp({{6, 1}, {101, 2}}), comp({{6, 1}, {102, 1}})));
    EXPECT_FALSE(heavier(comp({{6, 1}, {102, 1}}), comp({{6, 1}, {101, 2}})));
    const composition c = comp({{6, 1}});
    EXPECT_FALSE(heavier(c, c));
}

struct rec {
    int trj;
    double chrg;
    std::vector<std::pair<int, int>> atoms;   // (Z, count) entries as in the file
};

fragment_record record_of(const rec& r) {
    fragment_record f;
    f.chrg = r.chrg;
    f.trj = r.trj;
    f.nelem = static_cast<int>(r.atoms.size());
    for (auto [z, n] : r.atoms) {
        f.iat.push_back(z);
        f.nat.push_back(n);
        f.natoms += n;
    }
    return f;
}

struct tally_case {
    const char* name;
    std::vector<rec> records;
    const char* molecule;
    bool guessed;
};

void PrintTo(const tally_case& c, std::ostream* os) { *os << c.name; }

class TallyTest : public ::testing::TestWithParam<tally_case> {};

TEST_P(TallyTest, MoleculeOfTheRecords) {
    molecule_tally tally;
    for (const rec& r : GetParam().records) tally.add(record_of(r));
    const molecule m = tally.result();
    EXPECT_EQ(text_of(m.atoms), GetParam().molecule);
    EXPECT_EQ(m.guessed, GetParam().guessed);
}

// Fragments of C4H6NCl (charge 0.6 and 0.4) in trajectories of their own.
std::vector<rec> c4(int trj) {
    return {{trj, 0.6, {{6, 3}, {1, 4}}}, {trj, 0.4, {{6, 1}, {1, 2}, {7, 1}, {17, 1}}}};
}

std::vector<rec> join(std::initializer_list<std::vector<rec>> parts) {
    std::vector<rec> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

const tally_case tally_cases[] = {
    {"all_agree", join({c4(1), c4(2), c4(3)}), "C4H6ClN", false},
    {"strict_majority", join({c4(1), c4(2), {{3, 1.0, {{6, 4}, {1, 6}}}}}), "C4H6ClN", false},
    {"half_is_no_majority",
     join({c4(1), c4(2), {{3, 1.0, {{6, 4}, {1, 6}}}}, {{4, 1.0, {{6, 2}}}}}), "C4H6ClN", true},
    {"tie_to_the_heavier",
     {{1, 1.0, {{6, 2}, {1, 4}}}, {2, 1.0, {{6, 2}, {1, 6}}}}, "C2H6", true},
    {"equal_masses_by_text",
     {{1, 1.0, {{6, 1}, {102, 1}}}, {2, 1.0, {{6, 1}, {101, 2}}}}, "C[1]2", true},
    // Trajectory 2 is cut: heavier, and in the majority of all trajectories, but incomplete.
    {"incomplete_ones_do_not_count",
     join({c4(1), {{2, 0.3, {{6, 9}}}, {3, 0.3, {{6, 9}}}}}), "C4H6ClN", false},
    {"charges_within_a_thousandth",
     {{1, 0.5, {{6, 2}}}, {1, 0.4995, {{1, 2}}}, {2, 0.998, {{6, 9}}}, {3, 0.998, {{6, 9}}}},
     "C2H2", false},
    {"interleaved_trajectories",
     {{1, 0.5, {{6, 1}}}, {2, 0.5, {{6, 1}}}, {1, 0.5, {{8, 1}}}, {2, 0.5, {{8, 1}}}}, "CO",
     false},
    {"no_complete_trajectory_largest_record",
     {{1, 0.5, {{6, 2}, {17, 1}}}, {1, 0.2, {{6, 3}, {1, 8}}}, {2, 0.1, {{8, 1}}}}, "C2Cl", true},
    {"largest_record_tie_by_text",
     {{1, 0.5, {{6, 1}, {102, 1}}}, {2, 0.5, {{6, 1}, {101, 2}}}}, "C[1]2", true},
    // Trajectory 1 is complete, but a molecule without atoms is never a clear one.
    {"no_atoms_at_all", {{1, 0.5, {}}, {1, 0.5, {{6, 0}}}}, "", true},
    {"empty_file", {}, "", true},
    // Numbers that name no element are left out of the totals.
    {"atomic_numbers_outside_the_table",
     {{1, 0.5, {{0, 3}, {6, 1}}}, {1, 0.5, {{201, 2}, {-4, 1}, {1, 4}}}}, "CH4", false},
};

INSTANTIATE_TEST_SUITE_P(cases, TallyTest, ::testing::ValuesIn(tally_cases),
                         [](const auto& i) { return std::string(i.param.name); });

// The second pass counts every record, also those that the threshold and the generation filter
// leave out of the spectrum.
TEST(Molecule, SecondPassCountsEveryRecord) {
    scratch::dir work{"vistra-molecule"};
    {
        std::ofstream f("zurak.res");
        // Two trajectories of C2H5O: the heavy fragments lie below the threshold and in
        // generation 1, only the CH3 fragments (generation 2) are used.
        f << "0.0004 1 1 0 2 6 1 8 1\n0.9996 1 2 0 2 6 1 1 3\n1 1 1 0 1 1 2\n"
             "0.0004 2 1 0 2 6 1 8 1\n0.9996 2 2 0 2 6 1 1 3\n1 2 1 0 1 1 2\n";
    }
    // The charges of each trajectory add up to 2: no complete trajectory, so the largest record.
    settings cfg;
    cfg.fname = "zurak.res";
    cfg.res_kind = record_layout::ei;
    cfg.chrg_thr = 0.5;
    cfg.gen_sel = 2;
    std::ostringstream out, err;
    console con(out, err);
    const first_pass_counts counts = first_pass(cfg, con);
    const spectrum sp = second_pass(cfg, counts, draw_random_table(counts, 100), con);
    EXPECT_EQ(text_of(sp.mol.atoms), "CO");
    EXPECT_TRUE(sp.mol.guessed);

    std::ofstream("zurak.res") << "0.0004 1 1 0 2 6 1 8 1\n0.9996 1 2 0 2 6 1 1 3\n"
                                  "0.0004 2 1 0 2 6 1 8 1\n0.9996 2 2 0 2 6 1 1 3\n";
    const first_pass_counts counts2 = first_pass(cfg, con);
    const spectrum sp2 = second_pass(cfg, counts2, draw_random_table(counts2, 100), con);
    EXPECT_EQ(text_of(sp2.mol.atoms), "C2H3O");
    EXPECT_FALSE(sp2.mol.guessed);
}

}  // namespace
}  // namespace vistra
