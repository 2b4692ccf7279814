// The exact-mass accumulator and the second pass.
#include "spectrum/accumulate.hpp"

#include <gtest/gtest.h>
#include <quadmath.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "reference/literal.hpp"
#include "scratch_dir.hpp"
#include "spectrum/isotope.hpp"
#include "spectrum/isotope_table.hpp"
#include "spectrum/random_table.hpp"
#include "spectrum/sixdec.hpp"
#include "support/fields.hpp"
#include "support/normdraw.hpp"
#include "support/quadtext.hpp"
#include "support/stop.hpp"

using namespace vistra;

namespace {

// One pattern onto the spectrum, as the second pass adds it.
void add_pattern(vistra::spectrum& sp, vistra::exact_accumulator& acc, const vistra::pattern& pat,
                 double weight, std::string_view formula) {
    vistra::add_to_tmass(sp, pat, weight);
    acc.add_all({{&pat, weight, acc.formula_id(formula)}}, 1);
}

// Every key with its value, sorted by key: what the writers see, whatever the insertion order.
std::map<std::string, std::string> contents(const dictionary_t& d) {
    std::vector<std::string> keys;
    d.show(keys);
    std::map<std::string, std::string> m;
    for (const auto& k : keys) m[k] = d.get(k);
    return m;
}

// A pattern's keys with the probability text the literal pattern gives their draw counts.
std::map<std::string, std::string> contents(const pattern& p) {
    std::map<std::string, std::string> m;
    for (const pattern_key& k : p.keys)
        m[k.key] = std::string(fields::trim_right(reference::probability_text(k.count)));
    return m;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// A temporary working directory holding the result files of one test.
class result_files {
public:
    result_files() : dir_("vistra-acc") {}
    // Writes name with content (replacing it) and returns its full path.
    std::string write(const std::string& name, const std::string& content) const {
        const std::filesystem::path p = dir_.path() / name;
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }

private:
    scratch::dir dir_;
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

// The atom runs of element entries (Z, count).
std::vector<atom_run> runs_of(const std::vector<std::pair<int, int>>& el) {
    std::vector<int> iat, nat;
    for (auto [z, n] : el) {
        iat.push_back(z);
        nat.push_back(n);
    }
    return atom_runs(iat.data(), nat.data(), static_cast<int>(el.size()));
}

// The phases up to the second pass, as main runs them, with the console on strings.
struct pass {
    std::ostringstream out, err;
    console con{out, err};
    settings cfg;
    first_pass_counts counts;
    random_table table;
    spectrum sp;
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
    void run() { sp = second_pass(cfg, counts, table, con); }
    reference::literal_spectrum literal() const {
        return reference::literal_second_pass(cfg, counts, table);
    }
};

// The first pass and the random table of file, the settings changed by configure first.
std::unique_ptr<pass> prepared(const std::string& file, int ndraw,
                               const std::function<void(settings&)>& configure = {}) {
    auto p = std::make_unique<pass>();
    p->cfg.fname = file;
    p->cfg.res_kind = record_layout::ei;
    if (configure) configure(p->cfg);
    p->counts = first_pass(p->cfg, p->con);
    p->table = draw_random_table(p->counts, ndraw);
    return p;
}

std::unique_ptr<pass> run_pass(const std::string& file, int ndraw,
                               const std::function<void(settings&)>& configure = {}) {
    auto p = prepared(file, ndraw, configure);
    p->run();
    return p;
}

// The literal second pass and the program's give the same accumulators, tmass to the bit.
void expect_same_spectrum(const reference::literal_spectrum& lit, const spectrum& sp) {
    EXPECT_EQ(contents(lit.mdict), contents(sp.mdict));
    EXPECT_EQ(contents(lit.tdict), contents(sp.tdict));
    EXPECT_TRUE(same_bits(lit.tmass, sp.tmass));
}

double sum_tmass(const spectrum& sp) {
    double s = 0;
    for (double v : sp.tmass) s += v;
    return s;
}

// m millionths with 6 decimals, right-justified in 16 columns.
std::string millionths_text(long long m) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s%lld.%06lld", m < 0 ? "-" : "", std::llabs(m) / 1000000,
                  std::llabs(m) % 1000000);
    std::string s = buf;
    return s.size() < 16 ? std::string(16 - s.size(), ' ') + s : s;
}

// The probability text of a key hit by c draws, written out independently of the reference.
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

// ---------------------------------------------------------------- accumulation

// The program's accumulation of counts against the literal one of probability texts, over the
// same key/count/weight sequence, including negative and huge weights, exact ties
// (0.0625 x 0.125) and keys sharing buckets.
TEST(AddPattern, EqualsLiteralAccumulation) {
    spectrum fast;
    exact_accumulator acc;
    dictionary_t lit;
    lit.init(1024);
    std::mt19937_64 gen(3);
    std::uniform_int_distribution<int> count(1, 50000), key(0, 2999), nkeys(1, 400);
    const double weights[] = {0.5, 0.125, -0.3, 1.0e6, 3.0e9, 0.0625, 1.0 / 3, -0.125,
                              -1.0e-3, 0.01, 0.1, 7.0, -2.5e9};
    for (int step = 0; step < 300; ++step) {
        std::map<std::string, int> drawn;   // one count per key, as a pattern has
        int n = nkeys(gen);
        for (int i = 0; i < n; ++i) {
            char k[32];
            std::snprintf(k, sizeof k, "%16.4f", 12.0 + key(gen) * 0.0137);
            // 3125 draws read 0.062500 (ties with 0.125); few draws give tiny products
            drawn[k] = step % 7 == 0 ? 3125 : i % 2 ? count(gen) : 1 + count(gen) % 30;
        }
        pattern pat;
        dictionary_t dict;
        dict.init(1024);
        for (const auto& [k, c] : drawn) {
            pat.keys.push_back({k, c});
            dict.set(k, probability(c));
        }
        double w = weights[step % 13];
        reference::add_literal(lit, dict, w);
        add_pattern(fast, acc, pat, w, "F");
    }
    acc.store(fast.tdict, fast.mdict);
    auto a = contents(lit), b = contents(fast.tdict);
    ASSERT_EQ(a.size(), b.size());
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) ASSERT_EQ(*i, *j);
    bool wide = false;
    for (const auto& [k, v] : b) wide = wide || v.size() > 16;
    EXPECT_TRUE(wide);   // values of 10^9 and more were written and read back
}

// A negative sum that rounds to zero is written "-0.000000", reads back as -0 and adds on.
TEST(AddPattern, NegativeZeroRoundTrip) {
    const char* key = "         12.0000";
    const std::pair<double, const char*> steps[] = {
        {-0.001, "       -0.000000"}, {-0.001, "       -0.000000"},
        {0.001, "        0.000000"}, {-0.5, "       -0.000010"}, {0.25, "       -0.000005"}};
    spectrum fast;
    dictionary_t lit, dict;
    lit.init(1024);
    dict.init(1024);
    dict.set(key, "0.00002");
    pattern pat;
    pat.keys.push_back({key, 1});
    exact_accumulator acc;
    for (auto [w, want] : steps) {
        reference::add_literal(lit, dict, w);
        add_pattern(fast, acc, pat, w, "F");
        acc.store(fast.tdict, fast.mdict);
        EXPECT_EQ(lit.get(key), want) << "literal " << w;
        EXPECT_EQ(fast.tdict.get(key), want) << w;
    }
}

TEST(AddPattern, SharesIntoTmassFormulaIntoMdict) {
    spectrum sp;
    sp.mdict.set("         13.0034", "old");
    pattern pat;
    pat.mass = {12, 13, max_mz};
    pat.mint = {0.75, 0.25, 0.5};
    pat.keys = {{"         12.0000", 3}, {"         13.0034", 1}};
    exact_accumulator acc;
    add_pattern(sp, acc, pat, 0.5, "C1");
    add_pattern(sp, acc, pat, 0.25, "C1H0");
    acc.store(sp.tdict, sp.mdict);
    EXPECT_EQ(sp.tmass[12], 0.75 * 0.75);
    EXPECT_EQ(sp.tmass[13], 0.25 * 0.75);
    EXPECT_EQ(sp.tmass[max_mz], 0.5 * 0.75);
    EXPECT_EQ(sp.mdict.get("         12.0000"), "C1H0");
    EXPECT_EQ(sp.mdict.get("         13.0034"), "C1H0");
    // 3 draws: 0.000060 x 0.5 + 0.000060 x 0.25; 1 draw: 0.00002 x 0.75
    EXPECT_EQ(sp.tdict.get("         12.0000"), "        0.000045");
    EXPECT_EQ(sp.tdict.get("         13.0034"), "        0.000015");
}

// Many blocks of additions on any number of threads: every key's text is the one the quad
// operators give (with ties, negative, -0 and huge weights, keys of other widths), its formula
// the last one, and the keys come in the same order.
TEST(AddAll, ThreadsGiveTheQuadOperatorsSums) {
    xoshiro256ss g = xoshiro256ss::seeded(21);
    std::vector<std::string> pool = {"12.5", "  7.25", "****************"};
    for (int i = 0; i < 6000; ++i) pool.push_back(fields::fixed_field(12.0 + i * 0.0137, 16, 4));
    std::vector<pattern> pats(81);
    pats[80].keys = {{"        999.9999", 2}};   // its one addition of -0 writes "-0.000000"
    for (pattern& p : pats) {
        if (!p.keys.empty()) continue;
        std::map<std::string, int> drawn;
        const int n = 1 + static_cast<int>(g.next() % 300);
        for (int i = 0; i < n; ++i)
            drawn[pool[g.next() % pool.size()]] = g.next() % 5 == 0 ? 3125 : 1 + g.next() % 50000;
        for (const auto& [k, c] : drawn) p.keys.push_back({k, c});
        std::swap(p.keys.front(), p.keys.back());   // not in key order
    }
    const double weights[] = {0.098728, 0.844862, 0.125, 0.375, 0.0625, -0.3, -0.0, 0.0, 3.0e9,
                              1.0e15, 0.001, 1.0 / 3, 7.0, -2.5e9};
    struct add {
        std::size_t pat;
        double w;
        std::string formula;
    };
    std::vector<add> adds;
    for (int a = 0; a < 1200; ++a)
        adds.push_back({g.next() % 80, weights[g.next() % std::size(weights)],
                        std::string(1, 'F').append(std::to_string(a % 7))});
    adds[700] = {80, -0.0, "F0"};

    std::map<std::string, quad> last;
    std::map<std::string, std::string> formula;
    for (const add& a : adds)
        for (const pattern_key& k : pats[a.pat].keys) {
            const quad p = quad_from_fixed(20ull * static_cast<unsigned>(k.count), 6) *
                           static_cast<quad>(a.w);
            auto [it, fresh] = last.try_emplace(k.key, p);
            if (!fresh) it->second = sixdec_stored(it->second) + p;
            formula[k.key] = a.formula;
        }
    std::map<std::string, std::string> want;
    for (const auto& [k, v] : last) want[k] = sixdec_text(v);
    auto stored = [](const dictionary_t& d) {   // keys as given, of any width
        std::map<std::string, std::string> m;
        d.for_each([&](std::string_view k, std::string_view v) { m[std::string(k)] = std::string(v); });
        return m;
    };

    std::vector<std::string> order;
    for (int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(threads);
        exact_accumulator acc;
        for (std::size_t from = 0; from < adds.size(); from += 400) {
            std::vector<exact_accumulator::addition> block;
            for (std::size_t a = from; a < from + 400; ++a)
                block.push_back({&pats[adds[a].pat], adds[a].w, acc.formula_id(adds[a].formula)});
            acc.add_all(block, threads);
        }
        spectrum sp;
        acc.store(sp.tdict, sp.mdict, threads);
        const auto got = stored(sp.tdict);
        ASSERT_EQ(got.size(), want.size());
        for (const auto& [k, v] : want) ASSERT_EQ(got.count(k) ? got.at(k) : "(none)", v) << k;
        ASSERT_EQ(stored(sp.mdict), formula);
        std::vector<std::string> keys;
        sp.tdict.show(keys);
        if (threads == 1) order = keys;
        EXPECT_EQ(keys, order);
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
    result_files dir;
    std::string file = dir.write("mixed.res", ei_file(mixed_records()));
    for (int ndraw : {2000, 50000}) {
        SCOPED_TRACE(ndraw);
        auto p = run_pass(file, ndraw);
        expect_same_spectrum(p->literal(), p->sp);
        EXPECT_EQ(p->sp.ncharged, 12);
        bool wide = false;
        for (const auto& [k, v] : contents(p->sp.tdict)) wide = wide || v.size() > 16;
        EXPECT_TRUE(wide);
    }
}

// Each fragment alone: the program's pattern has the literal pattern's keys with its
// probability texts, and the spectra agree.
TEST(SecondPass, LiteralAndFastGiveTheSamePatternPerFragment) {
    result_files dir;
    for (const rec& r : mixed_records()) {
        SCOPED_TRACE(ei_file({r}));
        std::string file = dir.write("one.res", ei_file({r}));
        auto p = run_pass(file, 800, [](settings& cfg) { cfg.chrg_thr = 0; });
        const reference::literal_spectrum lit = p->literal();
        pattern_cache cache;
        const pattern& pat = isotope(runs_of(r.el), false, p->table, cache);
        EXPECT_FALSE(pat.keys.empty());
        EXPECT_EQ(contents(pat), contents(lit.dict));
        expect_same_spectrum(lit, p->sp);
    }
}

TEST(SecondPass, SummaryLines) {
    result_files dir;
    std::string file = dir.write("s.res", ei_file({
        {"0.5", 1, 1, {{6, 1}}},
        {"0.25", 1, 2, {{6, 1}}},
        {"1.0", 2, 1, {{6, 1}}},
    }));
    auto p = run_pass(file, 100);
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
    EXPECT_EQ(p->err.str(), "");
}

TEST(SecondPass, AllModeWeighsEveryFragmentOne) {
    result_files dir;
    std::string file = dir.write("a.res", ei_file({
        {"0.5", 1, 1, {{6, 1}}},
        {"-0.7", 1, 1, {{6, 1}, {1, 3}}},
        {"0.0", 2, 1, {{8, 1}}},
        {"-5000", 3, 2, {{6, 2}, {1, 4}}},   // at or below -1000, still weight 1
        {"2.0", 4, 1, {{1, 2}}},
    }));
    auto p = run_pass(file, 2000, [](settings& cfg) { cfg.chrg_thr = -1000.0; });
    EXPECT_EQ(p->sp.ncharged, 5);
    EXPECT_EQ(p->sp.chrg_sum, 5.0);
    EXPECT_TRUE(p->has_line(" checksum of charge : " + fields::compact(5.0)));
    EXPECT_NEAR(sum_tmass(p->sp), 5.0, 1e-5);
    EXPECT_EQ(p->sp.jal[1], 4);
    EXPECT_EQ(p->sp.jal[2], 1);
}

TEST(SecondPass, ThresholdAndGenerationFilter) {
    result_files dir;
    // 0.25 equals the threshold: checksum only. Generation 1 above it: counted, not added.
    std::string file = dir.write("t.res", ei_file({
        {"0.25", 1, 2, {{1, 4}, {6, 1}}},
        {"0.5", 1, 1, {{1, 4}, {6, 1}}},
        {"0.75", 2, 2, {{6, 1}}},
    }));
    auto p = run_pass(file, 2000, [](settings& cfg) {
        cfg.chrg_thr = 0.25;
        cfg.gen_sel = 2;
    });
    const spectrum& sp = p->sp;
    EXPECT_EQ(sp.ncharged, 2);
    EXPECT_EQ(sp.jal[1], 1);
    EXPECT_EQ(sp.jal[2], 1);
    EXPECT_EQ(sp.chrg_sum, 0.75);
    EXPECT_EQ(sp.checksum2[1], 0.75);
    EXPECT_EQ(sp.tmass[16], 0.0);   // CH4 never added
    EXPECT_NEAR(sp.tmass[12] + sp.tmass[13], 0.75, 1e-6);
    EXPECT_NEAR(sum_tmass(sp), 0.75, 1e-6);
    for (const auto& [k, v] : contents(sp.mdict)) EXPECT_EQ(v, "C1");
    EXPECT_TRUE(p->has_line("% inital run  50.0"));
    EXPECT_TRUE(p->has_line("%        2th  50.0"));
}

TEST(SecondPass, SinglePeakMode) {
    result_files dir;
    std::string file = dir.write("i.res", ei_file({{"0.5", 1, 1, {{6, 6}, {1, 6}}}}));
    auto p = run_pass(file, 1000, [](settings& cfg) { cfg.noiso = true; });
    EXPECT_EQ(p->sp.tmass[78], 0.5);
    EXPECT_EQ(sum_tmass(p->sp), 0.5);
    EXPECT_TRUE(contents(p->sp.tdict).empty());
    EXPECT_TRUE(contents(p->sp.mdict).empty());
    expect_same_spectrum(p->literal(), p->sp);
}

TEST(SecondPass, BroadeningMovesTheWeightNotTheCounts) {
    result_files dir;
    std::string file = dir.write("w.res", ei_file({{"0.5", 1, 1, {{6, 2}, {1, 6}, {8, 1}}}}));
    auto p = run_pass(file, 50000, [](settings& cfg) { cfg.wdth = 0.5; });
    const spectrum& sp = p->sp;
    EXPECT_EQ(sp.chrg_sum, 0.5);
    EXPECT_EQ(sp.ncharged, 1);
    // one broadened weight w: tmass adds w x fractions summing to 1, tdict w x probabilities
    double t = sum_tmass(sp), d = 0;
    for (const auto& [k, v] : contents(sp.tdict)) d += std::stod(v);
    EXPECT_NE(t, 0.5);
    EXPECT_NEAR(d, t, 1e-4 + 1e-6 * std::abs(t));
}

TEST(SecondPass, ChecksumErrors) {
    result_files dir;
    std::string file = dir.write("c.res", ei_file({
        {"0.6", 1, 1, {{6, 1}}},
        {"0.3", 1, 2, {{6, 1}}},
        {"0.9995", 2, 1, {{6, 1}}},
        {"0.5", 3, 1, {{6, 1}}},
        {"-0.5", 3, 2, {{6, 1}}},     // sums to 0: taken as absent
        {"0.4", 50000, 1, {{6, 1}}},
        {"0.6", 50000, 1, {{6, 1}}},
    }));
    auto p = run_pass(file, 100);
    std::vector<std::string> errors;
    for (const auto& l : p->lines())
        if (l.find("checksum error") != std::string::npos) errors.push_back(l);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind(" checksum error for trj 1 chrg=", 0), 0u) << errors[0];
    EXPECT_NEAR(number_after(errors[0], "chrg="), 0.9, 1e-12);
    EXPECT_TRUE(p->has_line("  3 successfull runs."));
    EXPECT_EQ(p->sp.nruns, 3);
}

// Both tests are strict: a sum of exactly 1e-6 is no run; one just above it is a run far from 1.
TEST(SecondPass, ChargeSumsNearZero) {
    result_files dir;
    std::string file = dir.write("z.res", ei_file({
        {"1.0E-6", 1, 1, {{6, 1}}},
        {"-1.0E-6", 2, 1, {{6, 1}}},
        {"2.0E-6", 3, 1, {{6, 1}}},
        {"1.0", 4, 1, {{6, 1}}},
    }));
    auto p = run_pass(file, 100);
    std::vector<std::string> errors;
    for (const auto& l : p->lines())
        if (l.find("checksum error") != std::string::npos) errors.push_back(l);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind(" checksum error for trj 3 chrg=", 0), 0u) << errors[0];
    EXPECT_EQ(number_after(errors[0], "chrg="), 2.0e-6);
    EXPECT_EQ(p->sp.nruns, 2);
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
    result_files dir;
    auto p = run_pass(dir.write("g.res", ei_file(recs)), 100);
    EXPECT_EQ(p->sp.ncharged, 2000);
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
    result_files dir;
    std::string file = dir.write("b.res", ei_file({{"0.5", 1, 1, {{6, 2}, {1, 6}, {8, 1}}}}));
    auto plain = run_pass(file, 2000);
    auto at = run_pass(file, 2000, [](settings& cfg) { cfg.wdth = 1.0e-6; });
    auto above = run_pass(file, 2000, [](settings& cfg) { cfg.wdth = 1.5e-6; });
    EXPECT_TRUE(same_bits(plain->sp.tmass, at->sp.tmass));
    EXPECT_EQ(contents(plain->sp.tdict), contents(at->sp.tdict));
    EXPECT_FALSE(same_bits(plain->sp.tmass, above->sp.tmass));
    EXPECT_EQ(above->sp.chrg_sum, 0.5);
}

TEST(SecondPass, FormulaReachesMdictReordered) {
    result_files dir;
    std::string file = dir.write("f.res", ei_file({
        {"0.5", 1, 1, {{1, 4}, {6, 1}}},
        {"0.5", 1, 1, {{8, 1}, {17, 2}, {6, 1}}},
    }));
    auto p = run_pass(file, 500);
    int ch4 = 0, cl2co = 0;
    for (const auto& [k, v] : contents(p->sp.mdict)) {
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
    result_files dir;
    const rec tiny{"0.0001", 1, 1, {{6, 6}, {1, 6}, {8, 1}}};
    std::string file = dir.write("tiny.res", ei_file({tiny}));
    auto p = run_pass(file, 50000, [](settings& cfg) { cfg.chrg_thr = 0; });
    pattern_cache cache;
    const pattern& pat = isotope(runs_of(tiny.el), false, p->table, cache);
    const auto t = contents(p->sp.tdict);
    ASSERT_EQ(t.size(), pat.keys.size());
    int zeros = 0;
    for (const pattern_key& k : pat.keys) {
        ASSERT_TRUE(t.count(k.key)) << k.key;
        // c draws x 0.00002 x 0.0001 = 0.002 c millionths; away from the halves (c = 250 mod
        // 500) rounding half up is the rounding to nearest
        const long long c = k.count;
        if (c % 500 == 250) continue;
        EXPECT_EQ(t.at(k.key), millionths_text((2 * c + 500) / 1000)) << k.key << " " << c;
        if (t.at(k.key) == "        0.000000") ++zeros;
    }
    EXPECT_GT(zeros, 0);
}

TEST(SecondPass, SharedKeysAddUp) {
    result_files dir;
    // The same fragment twice (0.5 + 0.25 -> 15 c millionths), and an isomer written in another
    // entry order (its own draws, its own formula text) sharing the keys.
    const std::vector<std::pair<int, int>> a1 = {{6, 2}, {1, 6}, {8, 1}},
                                           a2 = {{8, 1}, {1, 6}, {6, 2}};
    std::string file = dir.write("sh.res", ei_file({
        {"0.5", 1, 1, a1},
        {"0.25", 1, 1, a1},
        {"0.5", 2, 1, a2},
    }));
    auto p = run_pass(file, 5000);
    // the draws of each atom order, from the engine on the same table
    pattern_cache cache;
    const pattern& p1 = isotope(runs_of(a1), false, p->table, cache);
    const pattern& p2 = isotope(runs_of(a2), false, p->table, cache);
    std::map<std::string, long long> want;
    for (const auto& k : p1.keys) want[k.key] += 15LL * k.count;
    for (const auto& k : p2.keys) want[k.key] += 10LL * k.count;
    auto t = contents(p->sp.tdict);
    ASSERT_EQ(t.size(), want.size());
    for (const auto& [k, v] : t) {
        ASSERT_TRUE(want.count(k)) << k;
        EXPECT_EQ(v, quad_fixed(want[k] / 1000000.0Q, 16, 6)) << k;
    }
    // the formula of the last fragment that drew the key
    std::map<std::string, bool> in_last;
    for (const auto& k : p2.keys) in_last[k.key] = true;
    for (const auto& [k, v] : contents(p->sp.mdict))
        EXPECT_EQ(v, in_last[k] ? "C2O1H6" : "C2H6O1") << k;
}

TEST(SecondPass, FragmentWithoutAtomsIsCountedOnly) {
    result_files dir;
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
    auto a = run_pass(with, 2000);
    auto b = run_pass(without, 2000);
    EXPECT_EQ(a->sp.ncharged, 4);
    EXPECT_EQ(a->sp.jal[1], 3);
    EXPECT_EQ(a->sp.jal[2], 1);
    EXPECT_EQ(a->sp.chrg_sum, 1.0);
    EXPECT_EQ(a->sp.checksum2[1], 0.875);
    EXPECT_EQ(contents(a->sp.tdict), contents(b->sp.tdict));
    EXPECT_EQ(contents(a->sp.mdict), contents(b->sp.mdict));
    EXPECT_TRUE(same_bits(a->sp.tmass, b->sp.tmass));
    for (const auto& [k, v] : contents(a->sp.tdict)) EXPECT_NE(std::stod(k), 0.0);
}

TEST(SecondPass, NoFragmentUsedPrintsZeroShares) {
    result_files dir;
    std::string file = dir.write("0.res", ei_file({{"0.0005", 1, 1, {{6, 1}}}}));
    auto p = run_pass(file, 100);
    EXPECT_EQ(p->sp.ncharged, 0);
    EXPECT_TRUE(p->has_line("% inital run   0.0"));
    EXPECT_TRUE(p->has_line("%        8th   0.0"));
    EXPECT_TRUE(p->has_line("  1 (charged) fragments done."));
}

// The second pass checks the atomic numbers, with the record's place, before the engine sees
// them; an element without isotope data is reported by the engine and placed by the pass.
TEST(SecondPass, BadRecordsStop) {
    result_files dir;
    struct row {
        std::vector<rec> recs;
        std::string want;   // in the message
    };
    const row rows[] = {
        {{{"0.5", 1, 1, {{6, 1}}}, {"0.5", 1, 1, {{1, 2}, {0, 1}}}}, "record 2"},
        {{{"0.5", 1, 1, {{6, 1}}}, {"0.5", 1, 1, {{201, 1}}}}, ": 201"},
        {{{"0.5", 1, 1, {{6, 1}}}, {"0.5", 1, 1, {{-1, 1}}}}, ": -1"},
        {{{"0.5", 1, 1, {{6, 1}}}, {"0.5", 1, 1, {{54, 1}, {300, 1}}}}, ": 300"},   // range first
        {{{"0.5", 1, 1, {{6, 1}}}, {"0.5", 1, 1, {{54, 1}}}}, "internal isotope error 2"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.want);
        std::string file = dir.write("bad.res", ei_file(r.recs));
        for (bool noiso : {false, true}) {
            auto p = prepared(file, 100, [&](settings& cfg) { cfg.noiso = noiso; });
            std::string m = stop_message([&] { p->run(); });
            EXPECT_NE(m.find(r.want), std::string::npos) << m;
            EXPECT_NE(m.find(file + " record 2 (line 2)"), std::string::npos) << m;
            if (r.want.find("isotope") != std::string::npos)
                EXPECT_EQ(m.rfind("internal isotope error 2", 0), 0u) << m;
            else
                EXPECT_EQ(m.rfind("atomic number outside 1..200", 0), 0u) << m;
        }
    }
}

TEST(SecondPass, FileChangedBetweenThePasses) {
    result_files dir;
    std::vector<rec> two = {{"0.5", 1, 1, {{6, 1}}}, {"0.5", 1, 1, {{1, 2}}}};
    std::string file = dir.write("g.res", ei_file(two));

    // grown: the records appended after the first pass are not read
    auto grown = prepared(file, 100);
    auto more = two;
    more.push_back({"0.5", 2, 1, {{6, 20}, {1, 42}}});
    dir.write("g.res", ei_file(more));
    grown->run();
    EXPECT_EQ(grown->sp.ncharged, 2);

    // shrunk: ends early, normally
    auto shrunk = prepared(file, 100);
    dir.write("g.res", ei_file({two[0]}));
    shrunk->run();
    EXPECT_EQ(shrunk->sp.ncharged, 1);

    // same count, a larger fragment: beyond the random table
    dir.write("g.res", ei_file(two));
    auto larger = prepared(file, 100);
    dir.write("g.res", ei_file({two[0], {"0.5", 1, 1, {{6, 2}, {1, 6}}}}));
    std::string m = stop_message([&] { larger->run(); });
    EXPECT_NE(m.find("random table"), std::string::npos) << m;
    EXPECT_NE(m.find("record 2"), std::string::npos) << m;
    EXPECT_NE(m.find(": 8 atoms"), std::string::npos) << m;

    // a value that no longer reads
    dir.write("g.res", ei_file(two));
    auto broken = prepared(file, 100);
    dir.write("g.res", "0.5 1 1 0 1 6 1\n0.5 1 x 0 1 1 2\n");
    m = stop_message([&] { broken->run(); });
    EXPECT_EQ(m.rfind("Fail in read: " + file + " record 2 (line 2)", 0), 0u) << m;
}

}  // namespace
