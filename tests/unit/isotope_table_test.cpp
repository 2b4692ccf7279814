// The built-in isotope table and the element symbols.
#include "spectrum/isotope_table.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>
#include <utility>

using vistra::isotope_table;

namespace {

// Returns a fresh table by value, so the consistency test can edit its tables without changing
// what the other tests see.
isotope_table built() {
    isotope_table t;
    build_isotope_table(t);
    return t;
}

// Positions count from 1 in listing order, which is not an order by mass: hydrogen has 2.014101 at
// 1 and 1.007825 at 2, while silicon rises from 27.976927 to 29.973770.
TEST(IsotopeTable, ListedValuesInListingOrder) {
    const isotope_table t = built();
    struct spot {
        int z, pos;
        double mass, pct;
    };
    // Masses and percentages as listed; the single-precision rows hold the nearest float.
    const spot spots[] = {
        {1, 1, 2.014101, 0.0115},        {1, 2, 1.007825, 99.9885},
        {2, 1, 4.002600193023682, 100},  {6, 1, 13.003354, 1.07},
        {6, 2, 12.0, 98.93},             {8, 3, 15.994914, 99.757},
        {9, 1, 18.998403, 100},          {10, 1, static_cast<double>(19.99244f), static_cast<double>(90.48f)},
        {10, 3, static_cast<double>(21.991386f), 9.25},
        {11, 1, 22.989768981933594, 100},
        {14, 1, 27.976927, 92.223},      {14, 2, 28.976495, 4.685},
        {14, 3, 29.973770, 3.092},       {16, 1, 35.96708, 0.02},
        {16, 4, 31.972071, 94.93},       {18, 2, static_cast<double>(37.96273f), static_cast<double>(0.0632f)},
        {19, 1, static_cast<double>(38.963707f), 93.25800323486328},
        {26, 4, 57.933, 0.2},            {36, 4, static_cast<double>(82.91414f), 11.5},
        {36, 6, 85.91061401367188, static_cast<double>(17.279f)},
        {50, 10, 123.905274, 5.79},      {74, 2, static_cast<double>(181.94821f), 26.5},
        {82, 4, 207.976652, 52.4},       {83, 1, 208.980398, 100},
    };
    for (const spot& s : spots) {
        SCOPED_TRACE("Z=" + std::to_string(s.z) + " position " + std::to_string(s.pos));
        EXPECT_EQ(t.massiso[s.z][s.pos], s.mass);
        // prob holds fractions and is compared without tolerance, so the expected value is formed
        // by multiplying with 0.01; a division by 100 could round to a neighbouring double.
        // Hydrogen's 0.0115 percent becomes about 0.000115.
        EXPECT_EQ(t.prob[s.z][s.pos], s.pct * 0.01);
    }
    // Widened floats are not the decimals they were typed as.
    EXPECT_NE(t.massiso[2][1], 4.0026);
    EXPECT_NE(t.massiso[19][1], 38.963707);
}

TEST(IsotopeTable, IsotopeCountsAndEmptyPositions) {
    const isotope_table t = built();
    const std::pair<int, int> counts[] = {
        {1, 2},  {2, 1},  {6, 2},  {7, 2},  {8, 3},  {9, 1},  {10, 3}, {11, 1}, {13, 1},
        {14, 3}, {15, 1}, {16, 4}, {17, 2}, {18, 3}, {19, 3}, {22, 5}, {24, 4}, {25, 1},
        {26, 4}, {27, 1}, {28, 5}, {29, 2}, {30, 5}, {32, 5}, {33, 1}, {34, 6}, {35, 2},
        {36, 6}, {40, 5}, {44, 7}, {46, 6}, {50, 10}, {51, 2}, {52, 8}, {53, 1}, {74, 5},
        {78, 5}, {80, 7}, {81, 2}, {82, 4}, {83, 1},
    };
    std::set<int> with_data;
    for (auto [z, n] : counts) {
        EXPECT_EQ(t.niso[z], n) << "Z=" << z;
        with_data.insert(z);
    }
    // 41 distinct numbers from 41 pairs: an element listed twice would make the set smaller. The
    // zero checks below rely on the set naming the elements with data.
    EXPECT_EQ(with_data.size(), 41u);
    for (int z = 1; z <= vistra::max_z; ++z) {
        if (!with_data.count(z)) {
            EXPECT_EQ(t.niso[z], 0) << "Z=" << z;
        }
        // Starts just past the last used position, so a filled row has its unused tail checked and
        // a row with niso 0 is checked from 1 to max_iso.
        for (int i = t.niso[z] + 1; i <= vistra::max_iso; ++i) {
            EXPECT_EQ(t.prob[z][i], 0.0) << "Z=" << z << " i=" << i;
            EXPECT_EQ(t.massiso[z][i], 0.0) << "Z=" << z << " i=" << i;
        }
    }
    // Single-isotope elements draw their isotope with certainty.
    for (int z : {2, 9, 11, 13, 15, 25, 27, 33, 53, 83}) EXPECT_EQ(t.prob[z][1], 1.0) << "Z=" << z;
}

TEST(IsotopeTable, ConsistencyRule) {
    isotope_table t = built();
    EXPECT_TRUE(isotope_table_consistent(t));
    double fe = 0;
    for (int i = 1; i <= 4; ++i) fe += t.prob[26][i];
    EXPECT_NEAR(fe, 0.99918, 1e-12);   // accepted although 0.00082 short

    // Copying t afresh before each case keeps one deviation from adding to another.
    isotope_table edited = t;
    edited.prob[26][2] -= 0.01;        // iron 0.98918: outside the tolerance of 0.01f
    EXPECT_FALSE(isotope_table_consistent(edited));
    edited = t;
    // A sum above 1 is refused too: this row has one isotope, so 1.02 is 0.02 too much.
    edited.prob[83][1] = 1.02;         // the last row checked
    EXPECT_FALSE(isotope_table_consistent(edited));
    edited = t;
    edited.prob[26][2] -= 0.00908;     // 0.9901 is inside the tolerance
    EXPECT_TRUE(isotope_table_consistent(edited));
    edited = t;
    // The count must be set as well as the probability: Z 90 has no isotopes in the built table,
    // and a sum of 0.5 would be refused in a checked row.
    edited.niso[90] = 1;               // rows beyond 83 are not checked
    edited.prob[90][1] = 0.5;
    EXPECT_TRUE(isotope_table_consistent(edited));
}

TEST(ElementSymbols, EveryElementHasItsSymbol) {
    const std::pair<int, const char*> spots[] = {
        {1, "H"},   {2, "He"}, {6, "C"},  {13, "Al"}, {17, "Cl"}, {22, "Ti"}, {25, "Mn"},
        {26, "Fe"}, {50, "Sn"}, {53, "I"}, {54, "Xe"}, {74, "W"},  {80, "Hg"}, {92, "U"},
        {100, "Fm"},
    };
    for (auto [z, sym] : spots) EXPECT_EQ(vistra::element_symbol(z), sym) << "Z=" << z;
    std::set<std::string> seen;
    for (int z = 1; z <= 100; ++z) {
        std::string s = vistra::element_symbol(z);
        // A fatal check, because s[0] and s[1] below are read on the strength of this size.
        ASSERT_TRUE(s.size() == 1 || s.size() == 2) << "Z=" << z;
        // The cast is needed since isupper and islower are undefined for a negative char.
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(s[0]))) << s;
        if (s.size() == 2) {
            EXPECT_TRUE(std::islower(static_cast<unsigned char>(s[1]))) << s;
        }
        seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 100u);
    EXPECT_EQ(vistra::element_symbol(0), "");
    EXPECT_EQ(vistra::element_symbol(101), "");
}

TEST(ElementSymbols, FormulaPieces) {
    struct piece {
        int z;
        long long n;
        const char* text;
    };
    // Z above 100 is written as Z - 100 in brackets, 105 as [5] and 200 as [100]; the count
    // follows even when it is 1 or 0.
    const piece pieces[] = {
        {6, 6, "C6"},    {17, 2, "Cl2"},    {1, 1, "H1"},     {6, 0, "C0"},
        {6, 150, "C150"}, {53, 1000, "I1000"}, {105, 2, "[5]2"}, {101, 12, "[1]12"},
        {200, 1, "[100]1"},
    };
    for (const piece& p : pieces) EXPECT_EQ(vistra::formula_piece(p.z, p.n), p.text);
    // No element: still a text without NUL bytes.
    for (int z : {0, -4, 201}) {
        std::string s = vistra::formula_piece(z, 3);
        EXPECT_EQ(s.find('\0'), std::string::npos);
        EXPECT_FALSE(s.empty());
    }
}

// sum_formula: the pieces of a record's element entries, turned to start at the first capital C.
TEST(SumFormula, PiecesAndReordering) {
    struct row {
        std::vector<std::pair<int, int>> el;
        std::string want;
    };
    // The pieces are joined in entry order, then the part before the first C moves to the end.
    // O1Cl2C1 has its first C at index 2 and becomes Cl2C1O1; H3Ca1C2 turns to Ca1C2H3 in the same
    // way, and H2O1, having no C, stays as it is.
    const row rows[] = {
        {{{1, 2}, {8, 1}}, "H2O1"},
        {{{1, 4}, {6, 1}}, "C1H4"},
        {{{8, 1}, {17, 2}, {6, 1}}, "Cl2C1O1"},    // the C of Cl is the first C
        {{{6, 100}, {1, 202}}, "C100H202"},         // counts written whole
        {{{1, 2}, {105, 2}}, "H2[5]2"},             // pseudo-element
        {{{13, 1}, {80, 1}, {22, 3}}, "Al1Hg1Ti3"},  // symbols beyond the isotope table
        {{{1, 3}, {20, 1}, {6, 2}}, "Ca1C2H3"},
        {{}, ""},
    };
    for (const auto& r : rows) {
        // sum_formula takes parallel arrays in entry order; the row without entries passes a count
        // of 0, where data() may be null.
        std::vector<int> iat, nat;
        for (auto [z, n] : r.el) {
            iat.push_back(z);
            nat.push_back(n);
        }
        EXPECT_EQ(vistra::sum_formula(iat.data(), nat.data(), static_cast<int>(r.el.size())), r.want);
    }
}


}  // namespace
