// The random table, the number texts of the exact-mass accumulator and the second pass.
#include "spectrum/accumulate.hpp"

#include <gtest/gtest.h>
#include <quadmath.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "driver/result_reader.hpp"
#include "driver/run_state.hpp"
#include "spectrum/isotope.hpp"
#include "support/fields.hpp"
#include "support/normdraw.hpp"
#include "support/quadtext.hpp"
#include "support/stop.hpp"

namespace fs = std::filesystem;
using namespace vistra;

namespace {

using entries = std::vector<std::pair<std::string, std::string>>;

// Every key with its value, in show() order.
entries dump(const dictionary_t& d) {
    std::vector<std::string> keys;
    d.show(keys);
    entries e;
    for (const auto& k : keys) e.emplace_back(k, d.get(k));
    return e;
}

bool same_bits(quad a, quad b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string qtext(quad v) {
    char buf[128];
    quadmath_snprintf(buf, sizeof buf, "%.40Qe", v);
    return buf;
}

class scratch_dir {
public:
    scratch_dir() {
        static int serial = 0;
        path_ = fs::temp_directory_path() /
                ("vistra-acc-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
        fs::create_directories(path_);
    }
    ~scratch_dir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string write(const std::string& name, const std::string& content) const {
        fs::path p = path_ / name;
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
private:
    fs::path path_;
};

// One EI record: charge, trajectory, generation, element entries (Z, count).
struct rec {
    std::string chrg;
    int trj = 1;
    int gen = 1;
    std::vector<std::pair<int, int>> el;
};

std::string ei_file(const std::vector<rec>& recs) {
    std::string s;
    for (const auto& r : recs) {
        s += r.chrg + " " + std::to_string(r.trj) + " " + std::to_string(r.gen) + " 0 " +
             std::to_string(r.el.size());
        for (auto [z, n] : r.el) {
            s += ' ';
            s += std::to_string(z);
            s += ' ';
            s += std::to_string(n);
        }
        s += "\n";
    }
    return s;
}

struct pass {
    run_state rs;
    std::ostringstream out;
    // The console lines from "Computing ..." on.
    std::vector<std::string> lines() const {
        std::vector<std::string> v;
        std::istringstream in(out.str());
        std::string l;
        bool on = false;
        while (std::getline(in, l)) {
            if (l == " Computing ...") on = true;
            if (on) v.push_back(l);
        }
        return v;
    }
    bool has_line(const std::string& l) const {
        for (const auto& x : lines())
            if (x == l) return true;
        return false;
    }
};

std::unique_ptr<pass> prepared(const std::string& file, bool literal, int ndraw,
                               const std::function<void(run_state&)>& configure = {}) {
    auto p = std::make_unique<pass>();
    run_state& rs = p->rs;
    init_run_state(rs);
    reset_accumulators(rs);
    rs.out = &p->out;
    rs.fname = file;
    rs.res_kind = 1;
    rs.literal = literal;
    rs.ndraw = ndraw;
    if (configure) configure(rs);
    first_pass(rs);
    draw_random_table(rs);
    return p;
}

std::unique_ptr<pass> run_pass(const std::string& file, bool literal, int ndraw,
                               const std::function<void(run_state&)>& configure = {}) {
    auto p = prepared(file, literal, ndraw, configure);
    second_pass(p->rs);
    return p;
}

void expect_same_results(const run_state& a, const run_state& b) {
    EXPECT_EQ(dump(a.dict), dump(b.dict));
    EXPECT_EQ(dump(a.mdict), dump(b.mdict));
    EXPECT_EQ(dump(a.tdict), dump(b.tdict));
    ASSERT_EQ(a.tmass.size(), b.tmass.size());
    EXPECT_EQ(0, std::memcmp(a.tmass.data(), b.tmass.data(), a.tmass.size() * sizeof(double)));
    EXPECT_EQ(a.ncharged, b.ncharged);
    EXPECT_EQ(a.chrg_sum, b.chrg_sum);
}

double sum_tmass(const run_state& rs) {
    double s = 0;
    for (double v : rs.tmass) s += v;
    return s;
}

// Draws behind a probability text: its value / 0.00002.
long long draws_of(const std::string& text) {
    bool ok = false;
    auto v = static_cast<double>(read_quad(text, ok));
    EXPECT_TRUE(ok) << text;
    return std::llround(v / 0.00002);
}

// m millionths with 6 decimals, right-justified in 16 columns.
std::string millionths_text(long long m) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s%lld.%06lld", m < 0 ? "-" : "", std::llabs(m) / 1000000,
                  std::llabs(m) % 1000000);
    std::string s = buf;
    return s.size() < 16 ? std::string(16 - s.size(), ' ') + s : s;
}

// The probability text of a key hit by c draws.
std::string probability(long long c) { return c == 1 ? "0.00002" : millionths_text(20 * c); }

// The number after the given text in a free-format line.
double number_after(const std::string& line, const std::string& text) {
    auto p = line.find(text);
    EXPECT_NE(p, std::string::npos) << line;
    return std::stod(line.substr(p + text.size()));
}

std::string stop_message(const std::function<void()>& f) {
    try {
        f();
    } catch (const stop& s) {
        return s.what();
    }
    return "(no stop)";
}

// ---------------------------------------------------------------- number texts

TEST(SixdecText, DecimalTiesRoundToEven) {
    // Exact binary values whose 6th decimal is followed by exactly 5: k/128 for odd k.
    EXPECT_EQ(sixdec_text(1.0Q / 128), "        0.007812");
    EXPECT_EQ(sixdec_text(3.0Q / 128), "        0.023438");
    EXPECT_EQ(sixdec_text(-5.0Q / 128), "       -0.039062");
    EXPECT_EQ(sixdec_text(1001.0Q / 128), "        7.820312");
}

TEST(SixdecText, SignsZeroAndWidth) {
    EXPECT_EQ(sixdec_text(0.5Q), "        0.500000");
    EXPECT_EQ(sixdec_text(-0.0Q), "       -0.000000");
    EXPECT_EQ(sixdec_text(-1.0e-9Q), "       -0.000000");
    EXPECT_EQ(sixdec_text(4.0e-7Q), "        0.000000");
    EXPECT_EQ(sixdec_text(99999999.9999994Q), " 99999999.999999");
    EXPECT_EQ(sixdec_text(999999999.5Q), "999999999.500000");
    // 10^9 and more no longer fit 16 columns: written whole, never asterisks
    EXPECT_EQ(sixdec_text(1234567890.25Q), "1234567890.250000");
    EXPECT_EQ(sixdec_text(-123456789.0Q), "-123456789.000000");
    EXPECT_EQ(sixdec_text(1.0e20Q), "100000000000000000000.000000");
}

TEST(SixdecText, SameBytesAsQuadFixed) {
    std::mt19937_64 gen(7);
    std::uniform_int_distribution<long long> mill(-2000000000000LL, 2000000000000LL);
    std::uniform_int_distribution<int> small(0, 100000);
    const quad weights[] = {0.5Q, 0.125Q, 0.0625Q, -0.3Q, 1.0e6Q, 3.0e9Q, 1.0Q / 3, 0.01Q, -0.125Q};
    std::vector<quad> values = {0, -0.0Q, 1.0e-30Q, 0.0000005Q, 0.0000015Q, 2.5e-6Q, 1.0e9Q,
                                -1.0e8Q, 1.0e17Q, 1.0e16Q, 9.99999999999999e16Q, 1.0e30Q,
                                -1.0e30Q};
    for (int i = 0; i < 20000; ++i) {
        // millionths read back, weighted as the accumulator does, plus near and exact halves
        quad m = static_cast<quad>(mill(gen)) / 1000000.0Q;
        quad c = static_cast<quad>(small(gen)) * 20 / 1000000.0Q;
        quad w = weights[i % 9];
        values.push_back(m);
        values.push_back(c * w);
        values.push_back(m + c * w);
        values.push_back((static_cast<quad>(mill(gen)) + 0.5Q) / 1000000.0Q);
        values.push_back(static_cast<quad>(2 * mill(gen) + 1) / 128);
        values.push_back(nextafterq(static_cast<quad>(2 * small(gen) + 1) / 128, 1));
        values.push_back(nextafterq(static_cast<quad>(2 * small(gen) + 1) / 128, -1));
    }
    for (quad v : values) ASSERT_EQ(sixdec_text(v), quad_fixed(v, 16, 6)) << qtext(v);
}

TEST(SixdecValue, SameBitsAsReadQuad) {
    std::vector<std::string> texts = {"0.00002", "        0.000040", "        0.500000",
                                      "       -0.000000", "-0.000001", "1000000000.000000",
                                      "99999999.999999", "12", "0.5", "-7.25",
                                      "123456789012.123456",   // 18 digits: the largest exact count
                                      "1234567890123.123456",  // 19: the general conversion
                                      "1.5E3", "2.5D-3", "0.1234567", "1.0e20"};
    std::mt19937_64 gen(11);
    std::uniform_int_distribution<long long> mill(-999999999999999LL, 999999999999999LL);
    for (int i = 0; i < 20000; ++i) texts.push_back(quad_fixed(mill(gen) / 1000000.0Q, 16, 6));
    for (const auto& t : texts) {
        bool ok = false;
        quad want = read_quad(t, ok);
        ASSERT_TRUE(ok) << t;
        ASSERT_TRUE(same_bits(sixdec_value(t), want)) << t;
    }
    EXPECT_TRUE(signbitq(sixdec_value("       -0.000000")));
}

TEST(Floatv, ReadsTheWholeValue) {
    dictionary_t d;
    d.init(1024);
    d.set("         12.0000", "0.00002         ");
    d.set("         13.0034", "1234567890.123456");
    d.set("         14.0000", "       -0.000000");
    EXPECT_TRUE(same_bits(floatv("         12.0000", d), 0.00002Q));
    EXPECT_TRUE(same_bits(floatv("         13.0034", d), 1234567890.123456Q));
    EXPECT_TRUE(signbitq(floatv("         14.0000", d)));
}

// Literal and fast accumulation over the same dict/weight sequence, including negative and huge
// weights, exact ties (0.0625 x 0.125) and keys sharing buckets.
TEST(AddPatternToTdict, LiteralAndFastAgree) {
    run_state lit, fast;
    for (run_state* r : {&lit, &fast}) {
        r->dict.init(1024);
        r->tdict.init(1024);
    }
    lit.literal = true;
    fast.literal = false;
    std::mt19937_64 gen(3);
    std::uniform_int_distribution<int> count(1, 50000), key(0, 2999), nkeys(1, 400);
    const double weights[] = {0.5, 0.125, -0.3, 1.0e6, 3.0e9, 0.0625, 1.0 / 3, -0.125,
                              -1.0e-3, 0.01, 0.1, 7.0, -2.5e9};
    for (int step = 0; step < 300; ++step) {
        for (run_state* r : {&lit, &fast}) r->dict.init(1024);
        int n = nkeys(gen);
        for (int i = 0; i < n; ++i) {
            char k[32];
            std::snprintf(k, sizeof k, "%16.4f", 12.0 + key(gen) * 0.0137);
            // 3125 draws read 0.062500 (ties with 0.125); few draws give tiny products
            int c = step % 7 == 0 ? 3125 : i % 2 ? count(gen) : 1 + count(gen) % 30;
            std::string v = probability(c);
            for (run_state* r : {&lit, &fast}) r->dict.set(k, v);
        }
        double w = weights[step % 13];
        add_pattern_to_tdict(lit, w);
        add_pattern_to_tdict(fast, w);
    }
    auto a = dump(lit.tdict), b = dump(fast.tdict);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "entry " << i;
    bool wide = false;
    for (const auto& [k, v] : a) {
        wide = wide || v.size() > 16;
    }
    EXPECT_TRUE(wide);   // values of 10^9 and more were written and read back
}

// A negative sum that rounds to zero is written "-0.000000", reads back as -0 and adds on.
TEST(AddPatternToTdict, NegativeZeroRoundTrip) {
    const char* key = "         12.0000";
    const std::pair<double, const char*> steps[] = {
        {-0.001, "       -0.000000"}, {-0.001, "       -0.000000"},
        {0.001, "        0.000000"}, {-0.5, "       -0.000010"}, {0.25, "       -0.000005"}};
    for (bool literal : {true, false}) {
        run_state rs;
        rs.literal = literal;
        rs.tdict.init(1024);
        for (auto [w, want] : steps) {
            rs.dict.init(1024);
            rs.dict.set(key, "0.00002");
            add_pattern_to_tdict(rs, w);
            EXPECT_EQ(rs.tdict.get(key), want) << literal << " " << w;
        }
    }
}

// ---------------------------------------------------------------- random table

TEST(RandomTable, FixedStateColumnByColumn) {
    run_state rs;
    rs.maxatoms = 3;
    rs.ndraw = 1000;
    for (int i = 0; i < 17; ++i) uniform_draw();   // an earlier draw must not matter
    draw_random_table(rs);
    ASSERT_EQ(rs.rnd.size(), 3000u);
    uniform_reset();
    for (int j = 0; j < 1000; ++j)
        for (int k = 0; k < 3; ++k) {
            double u = uniform_draw();
            ASSERT_EQ(rs.rnd[static_cast<std::size_t>(j) * 3 + k], u);
            ASSERT_GT(u, 0.0);
            ASSERT_LT(u, 1.0);
        }
    rs.maxatoms = 0;
    draw_random_table(rs);
    EXPECT_TRUE(rs.rnd.empty());
}

TEST(RandomTable, TooLargeForMemoryStops) {
    run_state rs;
    rs.maxatoms = 4000000000LL;   // 1.6 PB
    std::string m = stop_message([&] { draw_random_table(rs); });
    EXPECT_NE(m.find("random table for 4000000000 atoms does not fit in memory"),
              std::string::npos)
        << m;
}

// ---------------------------------------------------------------- sum formula

TEST(SumFormula, PiecesAndReordering) {
    struct row {
        std::vector<std::pair<int, int>> el;
        std::string want;
    };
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
        run_state rs;
        rs.nelem = static_cast<int>(r.el.size());
        for (auto [z, n] : r.el) {
            rs.iat.push_back(z);
            rs.nat.push_back(n);
        }
        EXPECT_EQ(sum_formula(rs), r.want);
    }
}

// ---------------------------------------------------------------- second pass

// Fragments of varied size and composition, with weights that make decimal ties likely (0.125,
// 0.0625), large values passing 10^9, tiny contributions, a generation other than 1, repeats
// sharing keys, and a record below the threshold.
std::vector<rec> mixed_records() {
    return {
        {"0.5", 1, 1, {{6, 1}}},
        {"0.125", 1, 2, {{1, 4}, {6, 1}}},
        {"0.0625", 2, 1, {{6, 6}, {1, 6}}},
        {"0.3", 2, 3, {{8, 1}, {17, 2}, {6, 1}}},
        {"1.0E6", 3, 1, {{6, 2}, {1, 6}, {8, 1}}},
        {"3.0D10", 3, 2, {{6, 2}, {1, 6}, {8, 1}}},
        {"0.01", 4, 1, {{6, 6}, {1, 6}, {8, 1}}},
        {"0.001", 4, 1, {{6, 1}}},
        {"0.125", 5, 2, {{35, 1}, {16, 1}, {7, 2}}},
        {"0.33333333333", 5, 1, {{6, 10}, {1, 12}, {7, 2}, {8, 2}, {16, 1}, {17, 1}, {35, 1}}},
        {"0.5", 6, 1, {{6, 1}, {105, 2}}},
        {"0.125", 6, 4, {{1, 4}, {6, 1}}},
        {"0.0625", 7, 1, {{8, 1}, {1, 6}, {6, 2}}},
    };
}

TEST(SecondPass, LiteralAndFastGiveTheSameSpectrum) {
    scratch_dir dir;
    std::string file = dir.write("mixed.res", ei_file(mixed_records()));
    for (int ndraw : {2000, 50000}) {
        auto lit = run_pass(file, true, ndraw);
        auto fast = run_pass(file, false, ndraw);
        SCOPED_TRACE(ndraw);
        expect_same_results(lit->rs, fast->rs);
        EXPECT_EQ(lit->lines(), fast->lines());
        EXPECT_EQ(fast->rs.ncharged, 12);
        bool wide = false;
        for (const auto& [k, v] : dump(fast->rs.tdict)) wide = wide || v.size() > 16;
        EXPECT_TRUE(wide);
    }
}

TEST(SecondPass, LiteralAndFastGiveTheSameDictPerFragment) {
    scratch_dir dir;
    for (const rec& r : mixed_records()) {
        std::string file = dir.write("one.res", ei_file({r}));
        auto lit = run_pass(file, true, 800, [](run_state& rs) { rs.chrg_thr = 0; });
        auto fast = run_pass(file, false, 800, [](run_state& rs) { rs.chrg_thr = 0; });
        SCOPED_TRACE(ei_file({r}));
        EXPECT_FALSE(dump(fast->rs.dict).empty());
        expect_same_results(lit->rs, fast->rs);
    }
}

TEST(SecondPass, SummaryLines) {
    scratch_dir dir;
    std::string file = dir.write("s.res", ei_file({
        {"0.5", 1, 1, {{6, 1}}},
        {"0.25", 1, 2, {{6, 1}}},
        {"1.0", 2, 1, {{6, 1}}},
    }));
    auto p = run_pass(file, false, 100);
    using fields::compact;
    std::vector<std::string> want = {
        " Computing ...",
        "  3 (charged) fragments done.",
        "",
        " checksum of charge : " + compact(1.75),
        "",
        " checksum error for trj 1 chrg= " + compact(0.75),
        "  2 successfull runs.",
        "",
        " ion sources:",
        "% inital run  66.7",
        "%        2th  33.3",
        "%        3th   0.0",
        "%        4th   0.0",
        "%        5th   0.0",
        "%        6th   0.0",
        "%        7th   0.0",
        "%        8th   0.0",
        "",
    };
    EXPECT_EQ(p->lines(), want);
}

TEST(SecondPass, AllModeWeighsEveryFragmentOne) {
    scratch_dir dir;
    std::string file = dir.write("a.res", ei_file({
        {"0.5", 1, 1, {{6, 1}}},
        {"-0.7", 1, 1, {{6, 1}, {1, 3}}},
        {"0.0", 2, 1, {{8, 1}}},
        {"-5000", 3, 2, {{6, 2}, {1, 4}}},   // at or below -1000, still weight 1
        {"2.0", 4, 1, {{1, 2}}},
    }));
    auto p = run_pass(file, false, 2000, [](run_state& rs) { rs.chrg_thr = -1000.0; });
    EXPECT_EQ(p->rs.ncharged, 5);
    EXPECT_EQ(p->rs.chrg_sum, 5.0);
    EXPECT_TRUE(p->has_line(" checksum of charge : " + fields::compact(5.0)));
    EXPECT_NEAR(sum_tmass(p->rs), 5.0, 1e-5);
    EXPECT_EQ(p->rs.jal[1], 4);
    EXPECT_EQ(p->rs.jal[2], 1);
}

TEST(SecondPass, ThresholdAndGenerationFilter) {
    scratch_dir dir;
    // 0.25 equals the threshold: checksum only. Generation 1 above it: counted, not added.
    std::string file = dir.write("t.res", ei_file({
        {"0.25", 1, 2, {{1, 4}, {6, 1}}},
        {"0.5", 1, 1, {{1, 4}, {6, 1}}},
        {"0.75", 2, 2, {{6, 1}}},
    }));
    auto p = run_pass(file, false, 2000, [](run_state& rs) {
        rs.chrg_thr = 0.25;
        rs.gen_sel = 2;
    });
    const run_state& rs = p->rs;
    EXPECT_EQ(rs.ncharged, 2);
    EXPECT_EQ(rs.jal[1], 1);
    EXPECT_EQ(rs.jal[2], 1);
    EXPECT_EQ(rs.chrg_sum, 0.75);
    EXPECT_EQ(rs.checksum2[1], 0.75);
    EXPECT_EQ(rs.tmass[16], 0.0);   // CH4 never added
    EXPECT_NEAR(rs.tmass[12] + rs.tmass[13], 0.75, 1e-6);
    EXPECT_NEAR(sum_tmass(rs), 0.75, 1e-6);
    for (const auto& [k, v] : dump(rs.mdict)) EXPECT_EQ(v, "C1");
    EXPECT_TRUE(p->has_line("% inital run  50.0"));
    EXPECT_TRUE(p->has_line("%        2th  50.0"));
}

TEST(SecondPass, SinglePeakMode) {
    scratch_dir dir;
    std::string file = dir.write("i.res", ei_file({{"0.5", 1, 1, {{6, 6}, {1, 6}}}}));
    for (bool literal : {true, false}) {
        auto p = run_pass(file, literal, 1000, [](run_state& rs) { rs.noiso = true; });
        EXPECT_EQ(p->rs.tmass[78], 0.5);
        EXPECT_EQ(sum_tmass(p->rs), 0.5);
        EXPECT_TRUE(dump(p->rs.tdict).empty());
        EXPECT_TRUE(dump(p->rs.mdict).empty());
    }
}

TEST(SecondPass, BroadeningMovesTheWeightNotTheCounts) {
    scratch_dir dir;
    std::string file = dir.write("w.res", ei_file({{"0.5", 1, 1, {{6, 2}, {1, 6}, {8, 1}}}}));
    auto p = run_pass(file, false, 50000, [](run_state& rs) { rs.wdth = 0.5; });
    const run_state& rs = p->rs;
    EXPECT_EQ(rs.chrg_sum, 0.5);
    EXPECT_EQ(rs.ncharged, 1);
    // one broadened weight w: tmass adds w x fractions summing to 1, tdict w x probabilities
    double t = sum_tmass(rs), d = 0;
    for (const auto& [k, v] : dump(rs.tdict)) d += std::stod(v);
    EXPECT_NE(t, 0.5);
    EXPECT_NEAR(d, t, 1e-4 + 1e-6 * std::abs(t));
}

TEST(SecondPass, ChecksumErrors) {
    scratch_dir dir;
    std::string file = dir.write("c.res", ei_file({
        {"0.6", 1, 1, {{6, 1}}},
        {"0.3", 1, 2, {{6, 1}}},
        {"0.9995", 2, 1, {{6, 1}}},
        {"0.5", 3, 1, {{6, 1}}},
        {"-0.5", 3, 2, {{6, 1}}},     // sums to 0: taken as absent
        {"0.4", 50000, 1, {{6, 1}}},
        {"0.6", 50000, 1, {{6, 1}}},
    }));
    auto p = run_pass(file, false, 100);
    std::vector<std::string> errors;
    for (const auto& l : p->lines())
        if (l.find("checksum error") != std::string::npos) errors.push_back(l);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind(" checksum error for trj 1 chrg=", 0), 0u) << errors[0];
    EXPECT_NEAR(number_after(errors[0], "chrg="), 0.9, 1e-12);
    EXPECT_TRUE(p->has_line("  3 successfull runs."));
    EXPECT_EQ(p->rs.nruns, 3);
}

// Both tests are strict: a sum of exactly 1e-6 is no run; one just above it is a run far from 1.
TEST(SecondPass, ChargeSumsNearZero) {
    scratch_dir dir;
    std::string file = dir.write("z.res", ei_file({
        {"1.0E-6", 1, 1, {{6, 1}}},
        {"-1.0E-6", 2, 1, {{6, 1}}},
        {"2.0E-6", 3, 1, {{6, 1}}},
        {"1.0", 4, 1, {{6, 1}}},
    }));
    auto p = run_pass(file, false, 100);
    std::vector<std::string> errors;
    for (const auto& l : p->lines())
        if (l.find("checksum error") != std::string::npos) errors.push_back(l);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind(" checksum error for trj 3 chrg=", 0), 0u) << errors[0];
    EXPECT_EQ(number_after(errors[0], "chrg="), 2.0e-6);
    EXPECT_EQ(p->rs.nruns, 2);
    EXPECT_TRUE(p->has_line("  2 successfull runs."));
}

// s(g) = jal(g) x 100 / ncharged in single precision. With 2000 fragments the shares j/20 for
// these j lie next to a decimal half: 0.15 as a float is 0.150000006 (shows 0.2) while the double
// 0.15 is 0.149999999999999994 (would show 0.1); 0.45f = 0.449999988 (0.4, the double 0.5),
// 0.85f = 0.850000024 (0.9), 1.05f = 1.04999995 (1.0), 1.45f = 1.45000005 (1.5),
// 1.55f = 1.54999995 (1.5), 1.95f = 1.95000005 (2.0), 2.15f = 2.1500001 (2.2). Generations 0
// and 9 take the rest: counted in ncharged, never printed.
TEST(SecondPass, SharesInSinglePrecision) {
    const int per_gen[] = {8, 3, 9, 17, 21, 29, 31, 39, 43, 1800};   // generations 0..9
    std::vector<rec> recs;
    int trj = 0;
    for (int g = 0; g <= 9; ++g)
        for (int i = 0; i < per_gen[g]; ++i) recs.push_back({"1.0", ++trj, g, {{1, 1}}});
    ASSERT_EQ(trj, 2000);
    scratch_dir dir;
    auto p = run_pass(dir.write("g.res", ei_file(recs)), false, 100);
    EXPECT_EQ(p->rs.ncharged, 2000);
    std::vector<std::string> got;
    for (const auto& l : p->lines())
        if (!l.empty() && l[0] == '%') got.push_back(l);
    const std::vector<std::string> want = {
        "% inital run   0.2", "%        2th   0.4", "%        3th   0.9", "%        4th   1.0",
        "%        5th   1.5", "%        6th   1.5", "%        7th   2.0", "%        8th   2.2"};
    EXPECT_EQ(got, want);
}

// Broadening needs wdth > 1e-6: at exactly 1e-6 the weight stays, just above it moves.
TEST(SecondPass, BroadeningNeedsMoreThanOneMillionth) {
    scratch_dir dir;
    std::string file = dir.write("b.res", ei_file({{"0.5", 1, 1, {{6, 2}, {1, 6}, {8, 1}}}}));
    auto plain = run_pass(file, false, 2000);
    auto at = run_pass(file, false, 2000, [](run_state& rs) { rs.wdth = 1.0e-6; });
    auto above = run_pass(file, false, 2000, [](run_state& rs) { rs.wdth = 1.5e-6; });
    const std::size_t bytes = plain->rs.tmass.size() * sizeof(double);
    EXPECT_EQ(0, std::memcmp(plain->rs.tmass.data(), at->rs.tmass.data(), bytes));
    EXPECT_EQ(dump(plain->rs.tdict), dump(at->rs.tdict));
    EXPECT_NE(0, std::memcmp(plain->rs.tmass.data(), above->rs.tmass.data(), bytes));
    EXPECT_EQ(above->rs.chrg_sum, 0.5);
}

TEST(SecondPass, FormulaReachesMdictReordered) {
    scratch_dir dir;
    std::string file = dir.write("f.res", ei_file({
        {"0.5", 1, 1, {{1, 4}, {6, 1}}},
        {"0.5", 1, 1, {{8, 1}, {17, 2}, {6, 1}}},
    }));
    auto p = run_pass(file, false, 500);
    int ch4 = 0, cl2co = 0;
    for (const auto& [k, v] : dump(p->rs.mdict)) {
        double m = std::stod(k);
        if (m < 30) {
            EXPECT_EQ(v, "C1H4");
            ++ch4;
        } else {
            EXPECT_EQ(v, "Cl2C1O1");
            ++cl2co;
        }
    }
    EXPECT_GT(ch4, 0);
    EXPECT_GT(cl2co, 0);
}

TEST(SecondPass, TinyContributionsKeepTheirKey) {
    scratch_dir dir;
    std::string file = dir.write("tiny.res", ei_file({{"0.0001", 1, 1, {{6, 6}, {1, 6}, {8, 1}}}}));
    auto p = run_pass(file, false, 50000, [](run_state& rs) { rs.chrg_thr = 0; });
    auto d = dump(p->rs.dict), t = dump(p->rs.tdict);
    ASSERT_EQ(d.size(), t.size());
    int zeros = 0;
    for (std::size_t i = 0; i < d.size(); ++i) {
        ASSERT_EQ(d[i].first, t[i].first);
        // c draws x 0.00002 x 0.0001 = 0.002 c millionths; away from the halves (c = 250 mod
        // 500) rounding half up is the rounding to nearest
        long long c = draws_of(d[i].second);
        if (c % 500 == 250) continue;
        EXPECT_EQ(t[i].second, millionths_text((2 * c + 500) / 1000)) << d[i].first << " " << c;
        if (t[i].second == "        0.000000") ++zeros;
    }
    EXPECT_GT(zeros, 0);
}

TEST(SecondPass, SharedKeysAddUp) {
    scratch_dir dir;
    // The same fragment twice (0.5 + 0.25 -> 15 c millionths), and an isomer written in another
    // entry order (its own draws, its own formula text) sharing the keys.
    std::string file = dir.write("sh.res", ei_file({
        {"0.5", 1, 1, {{6, 2}, {1, 6}, {8, 1}}},
        {"0.25", 1, 1, {{6, 2}, {1, 6}, {8, 1}}},
        {"0.5", 2, 1, {{8, 1}, {1, 6}, {6, 2}}},
    }));
    auto p = run_pass(file, false, 5000);
    // the draws of each atom order, from the engine on the same table
    run_state probe;
    probe.maxatoms = p->rs.maxatoms;
    probe.ndraw = p->rs.ndraw;
    draw_random_table(probe);
    std::vector<int> a1 = {6, 6, 1, 1, 1, 1, 1, 1, 8}, a2 = {8, 1, 1, 1, 1, 1, 1, 6, 6};
    std::map<std::string, long long> want;
    for (const auto& k : isotope_pattern(probe, 9, a1.data()).keys) want[k.key] += 15LL * k.count;
    for (const auto& k : isotope_pattern(probe, 9, a2.data()).keys) want[k.key] += 10LL * k.count;
    auto t = dump(p->rs.tdict);
    ASSERT_EQ(t.size(), want.size());
    for (const auto& [k, v] : t) {
        ASSERT_TRUE(want.count(k)) << k;
        EXPECT_EQ(v, quad_fixed(want[k] / 1000000.0Q, 16, 6)) << k;
    }
    // the formula of the last fragment that drew the key
    std::map<std::string, bool> in_last;
    for (const auto& k : isotope_pattern(probe, 9, a2.data()).keys) in_last[k.key] = true;
    for (const auto& [k, v] : dump(p->rs.mdict))
        EXPECT_EQ(v, in_last[k] ? "C2O1H6" : "C2H6O1") << k;
}

TEST(SecondPass, FragmentWithoutAtomsIsCountedOnly) {
    scratch_dir dir;
    std::string with = dir.write("z.res", ei_file({
        {"0.5", 1, 1, {{6, 1}}},
        {"0.25", 1, 1, {}},
        {"0.125", 1, 2, {{6, 0}, {1, 0}}},
        {"0.125", 2, 1, {{1, 2}}},
    }));
    std::string without = dir.write("n.res", ei_file({
        {"0.5", 1, 1, {{6, 1}}},
        {"0.125", 2, 1, {{1, 2}}},
    }));
    auto a = run_pass(with, false, 2000);
    auto b = run_pass(without, false, 2000);
    EXPECT_EQ(a->rs.ncharged, 4);
    EXPECT_EQ(a->rs.jal[1], 3);
    EXPECT_EQ(a->rs.jal[2], 1);
    EXPECT_EQ(a->rs.chrg_sum, 1.0);
    EXPECT_EQ(a->rs.checksum2[1], 0.875);
    EXPECT_EQ(dump(a->rs.tdict), dump(b->rs.tdict));
    EXPECT_EQ(dump(a->rs.mdict), dump(b->rs.mdict));
    EXPECT_EQ(0, std::memcmp(a->rs.tmass.data(), b->rs.tmass.data(),
                             a->rs.tmass.size() * sizeof(double)));
    for (const auto& [k, v] : dump(a->rs.tdict)) EXPECT_NE(std::stod(k), 0.0);
}

TEST(SecondPass, NoFragmentUsedPrintsZeroShares) {
    scratch_dir dir;
    std::string file = dir.write("0.res", ei_file({{"0.0005", 1, 1, {{6, 1}}}}));
    auto p = run_pass(file, false, 100);
    EXPECT_EQ(p->rs.ncharged, 0);
    EXPECT_TRUE(p->has_line("% inital run   0.0"));
    EXPECT_TRUE(p->has_line("%        8th   0.0"));
    EXPECT_TRUE(p->has_line("  1 (charged) fragments done."));
}

TEST(SecondPass, BadRecordsStop) {
    scratch_dir dir;
    struct row {
        std::vector<rec> recs;
        std::string want;   // in the message
    };
    const row rows[] = {
        {{{"0.5", 1, 1, {{6, 1}}}, {"0.5", 1, 1, {{1, 2}, {0, 1}}}}, "record 2"},
        {{{"0.5", 1, 1, {{6, 1}}}, {"0.5", 1, 1, {{201, 1}}}}, ": 201"},
        {{{"0.5", 1, 1, {{6, 1}}}, {"0.5", 1, 1, {{-1, 1}}}}, ": -1"},
        {{{"0.5", 1, 1, {{6, 1}}}, {"0.5", 1, 1, {{54, 1}}}}, "internal isotope error 2"},
    };
    for (const auto& r : rows) {
        std::string file = dir.write("bad.res", ei_file(r.recs));
        for (bool literal : {true, false}) {
            auto p = prepared(file, literal, 100);
            std::string m = stop_message([&] { second_pass(p->rs); });
            EXPECT_NE(m.find(r.want), std::string::npos) << m;
            if (r.want.find("isotope") != std::string::npos)
                EXPECT_EQ(m.rfind("internal isotope error 2", 0), 0u) << m;
            else
                EXPECT_NE(m.find(file), std::string::npos) << m;
        }
    }
}

TEST(SecondPass, FileChangedBetweenThePasses) {
    scratch_dir dir;
    std::vector<rec> two = {{"0.5", 1, 1, {{6, 1}}}, {"0.5", 1, 1, {{1, 2}}}};
    std::string file = dir.write("g.res", ei_file(two));

    // grown: the records appended after the first pass are not read
    auto grown = prepared(file, false, 100);
    auto more = two;
    more.push_back({"0.5", 2, 1, {{6, 20}, {1, 42}}});
    dir.write("g.res", ei_file(more));
    second_pass(grown->rs);
    EXPECT_EQ(grown->rs.ncharged, 2);

    // shrunk: ends early, normally
    auto shrunk = prepared(file, false, 100);
    dir.write("g.res", ei_file({two[0]}));
    second_pass(shrunk->rs);
    EXPECT_EQ(shrunk->rs.ncharged, 1);

    // same count, a larger fragment: beyond the random table
    dir.write("g.res", ei_file(two));
    auto larger = prepared(file, false, 100);
    dir.write("g.res", ei_file({two[0], {"0.5", 1, 1, {{6, 2}, {1, 6}}}}));
    std::string m = stop_message([&] { second_pass(larger->rs); });
    EXPECT_NE(m.find("random table"), std::string::npos) << m;
    EXPECT_NE(m.find("record 2"), std::string::npos) << m;
    EXPECT_NE(m.find(": 8 atoms"), std::string::npos) << m;

    // a value that no longer reads
    dir.write("g.res", ei_file(two));
    auto broken = prepared(file, false, 100);
    dir.write("g.res", "0.5 1 1 0 1 6 1\n0.5 1 x 0 1 1 2\n");
    m = stop_message([&] { second_pass(broken->rs); });
    EXPECT_EQ(m.rfind("Fail in read: " + file + " record 2 (line 2)", 0), 0u) << m;
}

}  // namespace
