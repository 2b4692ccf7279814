// The exact-mass listing that accuratemass.jdx and formula.txt share, from dictionaries filled in
// directly: mass order, values, the 1000 scale and the formula fields.
#include "output/exact_listing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "scratch_dir.hpp"
#include "spectrum/sixdec.hpp"
#include "support/normdraw.hpp"

namespace vistra {
namespace {

using scratch::right16;

std::vector<std::string> keys_of(const exact_listing& l) {
    std::vector<std::string> k;
    for (const exact_peak& p : l.peaks) k.emplace_back(p.key);
    return k;
}

struct ExactListingTest : ::testing::Test {
    spectrum sp;
    // One exact-mass peak: key, value text, formula (none when absent is set).
    void peak(const std::string& mass, const std::string& value, const std::string& formula) {
        sp.tdict.set(right16(mass), right16(value));
        sp.mdict.set(right16(mass), formula);
    }
};

TEST_F(ExactListingTest, PeaksInMassOrderWithValuesScalesAndRepeatedFormulas) {
    // Inserted in scrambled order; the base peak has the value 1000, so scale = value.
    peak("82.0600", "2.000000", std::string("C6H6\0zz", 7));   // a NUL ends the formula
    peak("78.5000", "23.500000", "C5H2");
    peak("1234.5678", "5.000000", "C10H20");
    peak("77.0391", "500.000000", "C6H5");
    peak("80.0537", "0.999000", "C6H6");
    peak("79.0504", "65.410000", "C6H6");
    peak("90.5000", "0.500000", "N2");
    peak("78.0470", "1000.000000", "C6H6");
    peak("81.0571", "1.000000", "C6H6");
    peak("91.0000", "3.000000", "C7H7");
    peak("90.0000", "10.000000", "C7H7");
    peak("95.0000", "0.000004", "O1");
    const exact_listing l = list_exact_masses(sp);

    struct want {
        const char* key;
        double value;
        const char* formula;
        bool same;   // formula equals that of the peak before it, whatever the values
    };
    const want rows[] = {
        {"77.0391", 500.0, "C6H5", false},     {"78.0470", 1000.0, "C6H6", false},
        {"78.5000", 23.5, "C5H2", false},      {"79.0504", 65.41, "C6H6", false},
        {"80.0537", 0.999, "C6H6", true},      {"81.0571", 1.0, "C6H6", true},
        {"82.0600", 2.0, "C6H6", true},        {"90.0000", 10.0, "C7H7", false},
        {"90.5000", 0.5, "N2", false},         {"91.0000", 3.0, "C7H7", false},
        {"95.0000", 0.000004, "O1", false},    {"1234.5678", 5.0, "C10H20", false},
    };
    ASSERT_EQ(l.peaks.size(), std::size(rows));
    EXPECT_TRUE(l.amax == 1000);
    for (std::size_t i = 0; i < l.peaks.size(); ++i) {
        const exact_peak& p = l.peaks[i];
        SCOPED_TRACE(rows[i].key);
        EXPECT_EQ(p.key, right16(rows[i].key));
        EXPECT_NEAR(static_cast<double>(p.value), rows[i].value, 1e-12);
        EXPECT_NEAR(static_cast<double>(p.scaled), rows[i].value, 1e-12);
        EXPECT_EQ(p.formula, rows[i].formula);
        EXPECT_EQ(p.same_formula, rows[i].same);
    }
}

TEST_F(ExactListingTest, MassOrderIsNumericAndTotalWhateverTheInsertionOrder) {
    // Keys that sort differently as texts; equal masses and NaNs go by their text, an
    // unreadable key counts as mass 0.
    const std::vector<std::string> masses = {"1.5D2", "99.0", "1E2",  "100.0", "100.0000", "nan",
                                             "inf",   "-5",   "abc",  "0.0",   "NaN"};
    const std::vector<std::string> want = {"-5",    "0.0",      "abc",   "99.0", "1E2", "100.0",
                                           "100.0000", "1.5D2", "inf", "NaN", "nan"};
    std::vector<std::string> want16;
    for (const std::string& m : want) want16.push_back(right16(m));
    for (std::size_t rotate = 0; rotate < masses.size(); rotate += 3) {
        for (bool reverse : {false, true}) {
            SCOPED_TRACE("rotation " + std::to_string(rotate) + (reverse ? " reversed" : ""));
            spectrum s;
            for (std::size_t i = 0; i < masses.size(); ++i) {
                const std::size_t j = (i + rotate) % masses.size();
                const std::string& m = masses[reverse ? masses.size() - 1 - j : j];
                s.tdict.set(right16(m), right16("1.000000"));
            }
            EXPECT_EQ(keys_of(list_exact_masses(s)), want16);
        }
    }
}

TEST_F(ExactListingTest, FormulasCompareAs80ColumnFieldsAndAreNeverCut) {
    std::string long_a;   // 84 characters
    for (int i = 0; i < 21; ++i) long_a += "C1H1";
    const std::string long_b = long_a.substr(0, 80) + "N1O1";   // differs after column 80
    const std::string exactly80 = long_a.substr(0, 80);
    sp.tdict.set(right16("10.0000"), right16("1.000000"));   // no formula at all
    peak("11.0000", "1.000000", "");
    peak("12.0000", "1.000000", "C1");
    peak("13.0000", "1.000000", long_a);
    peak("14.0000", "1.000000", long_b);
    peak("15.0000", "1.000000", long_b);
    peak("16.0000", "1.000000", exactly80);
    peak("17.0000", "1.000000", std::string("\0C2", 3));   // NUL first: a blank formula

    const exact_listing l = list_exact_masses(sp);
    struct want {
        std::string formula;
        bool same;
    };
    const std::vector<want> rows = {
        {"", true},   // the first peak compares with a blank formula
        {"", true},
        {"C1", false},
        {long_a, false},
        {long_b, false},
        {long_b, true},
        {exactly80, false},
        {"", false},
    };
    ASSERT_EQ(l.peaks.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(l.peaks[i].key);
        EXPECT_EQ(l.peaks[i].formula, rows[i].formula);
        EXPECT_EQ(l.peaks[i].same_formula, rows[i].same);
    }
}

TEST_F(ExactListingTest, LargestValueSetsTheScaleAndOddValuesScaleToZero) {
    struct value_case {
        std::string name;
        std::vector<std::string> values;   // of the keys 50, 51, ... in that order
        double amax;
        std::vector<double> scaled;
    };
    const value_case cases[] = {
        {"all zero", {"0.000000", "0.000000"}, 0.0, {0.0, 0.0}},
        // Cut to 16 characters these would read 1e15 and 5e15.
        {"wider than 16", {"100000000000000000000.000000", "50000000000000000000.000000"}, 1e20,
         {1000.0, 500.0}},
        {"unreadable", {"x", "4.000000"}, 4.0, {0.0, 1000.0}},
        {"NaN", {"nan", "2.000000"}, 2.0, {0.0, 1000.0}},
        {"infinite", {"inf", "2.000000"}, HUGE_VAL, {0.0, 0.0}},
        {"negative", {"-3.000000", "6.000000"}, 6.0, {-500.0, 1000.0}},
    };
    for (const value_case& c : cases) {
        SCOPED_TRACE(c.name);
        spectrum s;
        for (std::size_t i = 0; i < c.values.size(); ++i)
            s.tdict.set(right16(std::to_string(50 + i)), c.values[i]);
        const exact_listing l = list_exact_masses(s);
        EXPECT_EQ(static_cast<double>(l.amax), c.amax);
        ASSERT_EQ(l.peaks.size(), c.scaled.size());
        for (std::size_t i = 0; i < c.scaled.size(); ++i)
            EXPECT_EQ(static_cast<double>(l.peaks[i].scaled), c.scaled[i]) << i;
    }
    EXPECT_TRUE(list_exact_masses(spectrum{}).peaks.empty());
    EXPECT_TRUE(list_exact_masses(spectrum{}).amax == 0);
}

// A key of 4 decimals for m ten-thousandths, right-justified in 16 columns.
std::string key_of_tenths(long long m, bool neg) {
    std::string k;
    if (neg) k.push_back('-');
    k += std::to_string(m / 10000);
    k.push_back('.');
    k += std::to_string(10000 + m % 10000).substr(1);
    return right16(k);
}

bool same_bits(quad a, quad b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A spectrum the size of a run's, filled as the run fills it (mdict with the keys of tdict in the
// same order), with the formulas each key was given cut and trimmed as the listing shows them.
struct large_spectrum {
    spectrum sp;
    struct row {
        std::string key;
        long long tenths;   // signed
        std::string formula;
    };
    std::vector<row> rows;   // in insertion order

    large_spectrum(std::size_t n, std::uint64_t seed) {
        xoshiro256ss gen = xoshiro256ss::seeded(seed);
        const std::string formulas[] = {"C6H6", "C6H5", "", "C7H7   ", std::string("C2\0x", 4), "C6H6"};
        std::set<long long> used;
        // -0.0000 and 0.0000 have the same mass and differ only in their text.
        add(key_of_tenths(0, true), 0, "3.000000", "N2");
        add(key_of_tenths(0, false), 0, "nan", "N2");
        while (rows.size() < n) {
            const long long m = static_cast<long long>(gen.next() % 20000000);
            const bool neg = gen.next() % 50 == 0;
            if (m == 0 || !used.insert(neg ? -m : m).second) continue;
            // Most keys share their value with others, as in a run, among more distinct values
            // than a few thousand.
            const std::uint64_t v = gen.next() % 4 == 0 ? gen.next() % 100000000 : 1000 * (gen.next() % 9000);
            // Runs of one formula, so that repeats cross the slices.
            const std::string& f = formulas[(m / 40000) % std::size(formulas)];
            std::string value = std::to_string(v / 1000000);
            value.push_back('.');
            value += std::to_string(1000000 + v % 1000000).substr(1);
            add(key_of_tenths(m, neg), neg ? -m : m, right16(value), f);
        }
    }
    void add(const std::string& key, long long tenths, const std::string& value, const std::string& f) {
        sp.tdict.set(key, value);
        sp.mdict.set(key, f);
        std::string shown = f.substr(0, f.find('\0'));
        shown.erase(shown.find_last_not_of(' ') + 1);
        rows.push_back({key, tenths, shown});
    }
};

void expect_same_listing(const exact_listing& a, const exact_listing& b) {
    ASSERT_EQ(a.peaks.size(), b.peaks.size());
    EXPECT_TRUE(same_bits(a.amax, b.amax));
    for (std::size_t i = 0; i < a.peaks.size(); ++i) {
        const exact_peak& p = a.peaks[i];
        const exact_peak& q = b.peaks[i];
        SCOPED_TRACE(p.key);
        EXPECT_EQ(p.key, q.key);
        EXPECT_EQ(p.formula, q.formula);
        EXPECT_EQ(p.scaled_text, q.scaled_text);
        EXPECT_TRUE(same_bits(p.value, q.value));
        EXPECT_TRUE(same_bits(p.scaled, q.scaled));
        EXPECT_EQ(std::memcmp(&p.mass, &q.mass, sizeof p.mass), 0);
        EXPECT_EQ(p.mass_read, q.mass_read);
        EXPECT_EQ(p.same_formula, q.same_formula);
    }
}

TEST(ExactListingSlices, EveryThreadCountGivesTheListingOfOne) {
    const large_spectrum s(30000, 7);
    std::vector<large_spectrum::row> want = s.rows;
    std::sort(want.begin(), want.end(), [](const auto& a, const auto& b) {
        return a.tenths != b.tenths ? a.tenths < b.tenths : a.key < b.key;
    });
    const exact_listing one = list_exact_masses(s.sp, 1);
    ASSERT_EQ(one.peaks.size(), want.size());
    quad amax = 0;
    for (const exact_peak& p : one.peaks) amax = std::max(amax, p.value != p.value ? quad(0) : p.value);
    EXPECT_TRUE(one.amax == amax);
    for (std::size_t i = 0; i < want.size(); ++i) {
        const exact_peak& p = one.peaks[i];
        SCOPED_TRACE(want[i].key);
        ASSERT_EQ(p.key, want[i].key);
        EXPECT_EQ(p.formula, want[i].formula);
        EXPECT_EQ(p.same_formula, i > 0 ? want[i].formula == want[i - 1].formula : want[i].formula.empty());
        bool ok = false;
        const double mass = static_cast<double>(read_quad(p.key, ok));
        EXPECT_TRUE(p.mass_read);
        EXPECT_EQ(std::memcmp(&p.mass, &mass, sizeof mass), 0) << p.mass << " " << mass;
        EXPECT_TRUE(same_bits(p.value, sixdec_value(s.sp.tdict.get(p.key))));
        EXPECT_TRUE(same_bits(p.scaled, accurate_scale(p.value, amax)));
        EXPECT_EQ(p.scaled_text, quad_fixed_field(p.scaled, 7, 2));
    }
    for (int threads : {2, 3, 8, 15, 64}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const exact_listing l = list_exact_masses(s.sp, threads);
        EXPECT_GE(slice_count(l, threads), 1u);
        EXPECT_LE(slice_count(l, threads), static_cast<std::size_t>(threads));
        expect_same_listing(l, one);
    }
}

TEST(ExactListingSlices, KeysOfAnyFormGiveTheSameListingOnEveryThreadCount) {
    // One key of another form sends the whole listing through the general comparison.
    large_spectrum s(20000, 11);
    s.add(right16("1.5D2"), 0, right16("2.000000"), "C1");
    s.add(right16("abc"), 0, right16("2.000000"), "C2");
    const exact_listing one = list_exact_masses(s.sp, 1);
    for (std::size_t i = 1; i < one.peaks.size(); ++i) {
        const exact_peak& a = one.peaks[i - 1];
        const exact_peak& b = one.peaks[i];
        ASSERT_TRUE(!(a.mass > b.mass) || (a.mass == b.mass && a.key < b.key)) << a.key << " / " << b.key;
    }
    for (const exact_peak& p : one.peaks) {
        bool ok = false;
        const quad m = read_quad(p.key, ok);
        EXPECT_EQ(p.mass_read, ok) << p.key;
        if (ok) {
            EXPECT_EQ(p.mass, static_cast<double>(m)) << p.key;
        }
    }
    for (int threads : {2, 5, 15}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        expect_same_listing(list_exact_masses(s.sp, threads), one);
    }
}

TEST(ExactListingFormulas, FoundAsALookupFindsThemHoweverMdictWasFilled) {
    struct fill_case {
        std::string name;
        int mdict_size;      // buckets of mdict
        bool reversed;       // mdict filled in the reverse order of tdict
        std::string tail;    // blanks after the keys as both dictionaries were given them
    };
    const fill_case cases[] = {
        {"as the run fills it", 1024, false, ""},
        {"in the other order", 1024, true, ""},
        {"with other buckets", 512, false, ""},
        // Stored without the blanks, but in the buckets of the blank-filled keys: a lookup of
        // the listed key finds no formula, although the entries stand side by side.
        {"from blank-filled keys", 1024, false, "   "},
    };
    for (const fill_case& c : cases) {
        SCOPED_TRACE(c.name);
        spectrum sp;
        sp.mdict.init(c.mdict_size);
        std::vector<std::string> keys;
        for (int i = 0; i < 3000; ++i) keys.push_back(key_of_tenths(100000 + 37 * i, false));
        for (const std::string& k : keys) sp.tdict.set(k + c.tail, right16("1.000000"));
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const std::size_t j = c.reversed ? keys.size() - 1 - i : i;
            std::string formula(1, 'F');
            formula += std::to_string(j);
            sp.mdict.set(keys[j] + c.tail, formula);
        }
        for (int threads : {1, 4}) {
            const exact_listing l = list_exact_masses(sp, threads);
            ASSERT_EQ(l.peaks.size(), keys.size());
            for (const exact_peak& p : l.peaks) {
                ASSERT_EQ(p.formula, sp.mdict.value_of(p.key).value_or("")) << p.key;
            }
        }
    }
}

TEST(ExactListingKeys, KeysOfAnotherWidthAreListedIn16ColumnsHeldByTheListing) {
    spectrum sp;
    sp.tdict.set("12.5", "1.000000");
    sp.tdict.set("123456789012.345678", "2.000000");
    sp.tdict.set(right16("7.0000"), "3.000000");
    exact_listing made = list_exact_masses(sp, 1);
    const exact_listing l = std::move(made);
    EXPECT_EQ(keys_of(l), (std::vector<std::string>{right16("7.0000"), "12.5" + std::string(12, ' '),
                                                    "123456789012.345"}));
}

TEST(ExactListingScale, ThousandTimesTheShareOrZero) {
    struct scale_case {
        quad q, amax;
        double want;
    };
    const quad huge = 1e4900Q;
    const scale_case cases[] = {
        {1, 4, 250.0},   {-2, 4, -500.0}, {5, 0, 0.0},        {0, 0, 0.0},
        {4, 4, 1000.0},  {huge, 1e-100Q, 0.0},   // overflows to infinity: 0
        {huge, huge, 1000.0},                    // the product overflows a double, not a quad
    };
    for (const scale_case& c : cases)
        EXPECT_EQ(static_cast<double>(accurate_scale(c.q, c.amax)), c.want)
            << static_cast<double>(c.q) << " / " << static_cast<double>(c.amax);
    const quad nan = __builtin_nanq("");
    EXPECT_TRUE(accurate_scale(nan, 1) == 0);
    EXPECT_TRUE(accurate_scale(1, nan) == 0);
}

}  // namespace
}  // namespace vistra
