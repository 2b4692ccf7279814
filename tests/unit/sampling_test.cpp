// The prefix-tree sampler against a straightforward per-composition walk over the same table,
// for many kinds of composition sets, awkward random numbers, every thread count and every
// kernel set of the event search.
#include "spectrum/sampling.hpp"
#include "spectrum/sampling_kernels.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "reference/literal.hpp"
#include "spectrum/accumulate.hpp"
#include "spectrum/isotope_table.hpp"
#include "spectrum/random_table.hpp"
#include "support/normdraw.hpp"

namespace {

using vistra::isotope_intervals;
using vistra::isotope_table;
using vistra::sampling_composition;
using vistra::sum_counts;

// Test-local generator (not the program's), so the cases do not shift with the run's table.
struct test_rng {
    vistra::xoshiro256ss g;
    explicit test_rng(std::uint64_t seed) : g(vistra::xoshiro256ss::seeded(seed)) {}
    double uniform() { return (static_cast<double>(g.next() >> 11) + 0.5) * 0x1p-53; }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(g.next() % n); }
};

// One element: the isotope table it comes from and its atomic number there.
struct element {
    const isotope_table* table;
    int z;
};

// The per-composition walk, straight from the table's fractions: for every draw, every atom in
// order picks the first isotope whose interval [lower, lower + fraction] holds its number (the
// last one when none does) and adds that isotope's mass.
sum_counts reference(const std::vector<element>& atoms, const std::vector<double>& rnd,
                     int ndraw) {
    sum_counts out;
    if (atoms.empty()) return out;
    std::unordered_map<std::uint64_t, std::size_t> at;
    for (int j = 0; j < ndraw; ++j) {
        double sum = 0.0;
        for (std::size_t k = 0; k < atoms.size(); ++k) {
            const double r = rnd[k * static_cast<std::size_t>(ndraw) + static_cast<std::size_t>(j)];
            const int z = atoms[k].z;
            if (z > 100) {
                sum += static_cast<double>(z - 100);
                continue;
            }
            const isotope_table& t = *atoms[k].table;
            sum += t.massiso[z][vistra::reference::chosen_isotope(t, z, r)];
        }
        const auto b = std::bit_cast<std::uint64_t>(sum);
        auto [it, fresh] = at.try_emplace(b, out.sums.size());
        if (fresh) {
            out.sums.push_back(sum);
            out.counts.push_back(0);
        }
        ++out.counts[it->second];
    }
    return out;
}

// Elements of the built-in table (1, 2 and up to 10 isotopes, totals below 1), pseudo-elements,
// and made-up ones with fractions that add up to less or more than 1 or include zeros.
struct element_pool {
    std::unique_ptr<isotope_table> real = std::make_unique<isotope_table>();
    std::unique_ptr<isotope_table> made = std::make_unique<isotope_table>();
    std::vector<element> all;
    std::map<std::pair<const isotope_table*, int>, isotope_intervals> intervals;
    std::vector<double> ends;                                     // every interval end

    element_pool() {
        vistra::build_isotope_table(*real);
        for (int z : {1, 6, 7, 8, 9, 16, 17, 35, 26, 50, 78, 82}) all.push_back({real.get(), z});
        for (int z : {101, 112, 300 - 100}) all.push_back({real.get(), z});
        // made-up rows: z = number of isotopes + 10 * variant
        const std::vector<std::vector<double>> fractions = {
            {0.5, 0.5},                       // two halves: ends at 0.5 and 1
            {0.3, 0.0, 0.7},                  // an empty interval inside
            {0.25, 0.25, 0.25},               // total 0.75
            {0.4, 0.4, 0.4},                  // total above 1
            {0.0, 1.0},                       // empty first interval
            {1.5, 0.25},                      // one fraction above 1
            {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1},
        };
        int z = 1;
        for (const auto& f : fractions) {
            made->niso[z] = static_cast<int>(f.size());
            for (std::size_t i = 0; i < f.size(); ++i) {
                made->prob[z][i + 1] = f[i];
                made->massiso[z][i + 1] = 10.0 * z + 1.0 / 3.0 * static_cast<double>(i + 1);
            }
            all.push_back({made.get(), z});
            ++z;
        }
        for (const element& e : all) {
            isotope_intervals iv = vistra::isotope_intervals_of(*e.table, e.z);
            for (int i = 0; i < iv.n; ++i) ends.push_back(iv.cum[i]);
            intervals.emplace(std::pair{e.table, e.z}, iv);
        }
    }
    const isotope_intervals* of(const element& e) const {
        return &intervals.at(std::pair{e.table, e.z});
    }
};

const element_pool& pool() {
    static const element_pool p;
    return p;
}

// A composition as the sampler takes it (runs) and as the reference takes it (atoms).
struct case_comp {
    std::vector<std::pair<element, long long>> runs;
    std::vector<element> atoms() const {
        std::vector<element> a;
        for (const auto& [e, n] : runs)
            for (long long l = 0; l < n; ++l) a.push_back(e);
        return a;
    }
    sampling_composition sampling() const {
        sampling_composition c;
        for (const auto& [e, n] : runs) c.push_back({pool().of(e), n});
        return c;
    }
};

// Uniform numbers with, now and then, an interval end of some element, 0, 1, a number below 0
// or above 1, an infinity or NaN.
std::vector<double> awkward_table(long long rows, int ndraw, test_rng& g) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> odd = {0.0, -0.0, 1.0, -1e-300, -0.25, 1.0000000000000002, 1.5,
                                     inf, -inf, nan};
    std::vector<double> rnd(static_cast<std::size_t>(rows) * static_cast<std::size_t>(ndraw));
    const auto& ends = pool().ends;
    for (double& r : rnd) {
        const double u = g.uniform();
        if (u < 0.15)
            r = ends[g.below(ends.size())];
        else if (u < 0.2)
            r = odd[g.below(odd.size())];
        else
            r = g.uniform();
    }
    return rnd;
}

void expect_same(const std::vector<sum_counts>& got, const std::vector<case_comp>& comps,
                 const std::vector<double>& rnd, int ndraw, const std::string& what) {
    ASSERT_EQ(got.size(), comps.size()) << what;
    for (std::size_t i = 0; i < comps.size(); ++i) {
        const sum_counts want = reference(comps[i].atoms(), rnd, ndraw);
        ASSERT_EQ(got[i].sums.size(), want.sums.size()) << what << ", composition " << i;
        for (std::size_t d = 0; d < want.sums.size(); ++d) {
            ASSERT_EQ(std::bit_cast<std::uint64_t>(got[i].sums[d]),
                      std::bit_cast<std::uint64_t>(want.sums[d]))
                << what << ", composition " << i << ", sum " << d << ": " << got[i].sums[d]
                << " against " << want.sums[d];
            ASSERT_EQ(got[i].counts[d], want.counts[d]) << what << ", composition " << i;
        }
    }
}

// The instruction sets of the event search, each test run once with each; a set this processor
// cannot run is skipped by name, so that a machine without it shows the path went untested.
const char* kernel_name(vistra::sampling_kernels k) {
    switch (k) {
        case vistra::sampling_kernels::baseline: return "Baseline";
        case vistra::sampling_kernels::avx2: return "Avx2";
        case vistra::sampling_kernels::avx512: return "Avx512";
        case vistra::sampling_kernels::best: return "Best";
    }
    return "?";
}

class SamplingKernels : public ::testing::TestWithParam<vistra::sampling_kernels> {
protected:
    void SetUp() override {
        if (!vistra::sampling_kernels_available(GetParam()))
            GTEST_SKIP() << kernel_name(GetParam())
                         << " kernels: this processor cannot run them; they went untested here";
    }
    // The sampler in this test's kernels.
    static std::vector<sum_counts> sample(const std::vector<double>& rnd, long long rows, int ndraw,
                                          const std::vector<sampling_composition>& in, int threads) {
        return vistra::sample_compositions(rnd.data(), rows, ndraw, in, {threads}, GetParam());
    }
    static std::string kname() { return kernel_name(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(, SamplingKernels,
                         ::testing::Values(vistra::sampling_kernels::baseline,
                                           vistra::sampling_kernels::avx2,
                                           vistra::sampling_kernels::avx512,
                                           vistra::sampling_kernels::best),
                         [](const auto& info) { return std::string(kernel_name(info.param)); });

case_comp random_comp(test_rng& g, long long max_atoms, const std::vector<element>& from) {
    case_comp c;
    long long left = 1 + static_cast<long long>(g.below(static_cast<std::size_t>(max_atoms)));
    while (left > 0) {
        const long long n = std::min<long long>(left, 1 + static_cast<long long>(g.below(6)));
        c.runs.push_back({from[g.below(from.size())], n});
        left -= n;
    }
    return c;
}

// Sets of compositions of the shapes that stress the tree.
std::vector<std::pair<std::string, std::vector<case_comp>>> composition_sets() {
    test_rng g(42);
    const auto& all = pool().all;
    std::vector<std::pair<std::string, std::vector<case_comp>>> sets;

    std::vector<case_comp> mixed;
    for (int i = 0; i < 40; ++i) mixed.push_back(random_comp(g, 30, all));
    sets.emplace_back("random", mixed);

    // few elements, so that long common prefixes and deep branching occur
    const std::vector<element> organic = {all[1], all[0], all[3], all[6]};   // C H O Cl
    std::vector<case_comp> organics;
    for (int i = 0; i < 60; ++i) organics.push_back(random_comp(g, 40, organic));
    sets.emplace_back("organic", organics);

    // every composition begins with another element: no two share a node
    std::vector<case_comp> apart;
    for (std::size_t i = 0; i < all.size(); ++i) {
        case_comp c = random_comp(g, 12, all);
        c.runs.insert(c.runs.begin(), {all[i], 1});
        apart.push_back(c);
    }
    sets.emplace_back("sharing nothing", apart);

    // a long composition with its prefixes, cut inside runs and between them, some listed twice
    case_comp longest = random_comp(g, 45, organic);
    std::vector<case_comp> prefixes;
    const auto atoms = longest.atoms();
    for (std::size_t cut : {atoms.size(), std::size_t{1}, atoms.size() / 2, std::size_t{2},
                            atoms.size() - 1, atoms.size() / 3, atoms.size()}) {
        case_comp p;
        for (std::size_t k = 0; k < cut; ++k) p.runs.push_back({atoms[k], 1});   // one-atom runs
        prefixes.push_back(p);
    }
    sets.emplace_back("prefixes and duplicates", prefixes);

    sets.emplace_back("single", std::vector<case_comp>{random_comp(g, 35, all)});

    // empty compositions and runs of no atoms among others
    std::vector<case_comp> empties = {case_comp{}, random_comp(g, 10, all), case_comp{}};
    empties[1].runs.insert(empties[1].runs.begin() + 1, {all[2], 0});
    empties.push_back(case_comp{{{all[4], 0}}});
    sets.emplace_back("empty", empties);
    return sets;
}

TEST_P(SamplingKernels, PrefixTreeGivesThePerCompositionSumsForEveryThreadCount) {
    const long long rows = 48;
    const int ndraw = 1543;
    test_rng g(7);
    const std::vector<double> rnd = awkward_table(rows, ndraw, g);
    for (const auto& [name, comps] : composition_sets()) {
        std::vector<sampling_composition> in;
        for (const case_comp& c : comps) in.push_back(c.sampling());
        // 1543 draws: the last ones end inside a vector of 4, 8 or 16.
        for (int threads : {1, 2, 3, 7}) {
            const std::string what = name + ", " + std::to_string(threads) + " threads";
            SCOPED_TRACE(what);
            expect_same(sample(rnd, rows, ndraw, in, threads), comps, rnd, ndraw, what);
        }
    }
}

TEST_P(SamplingKernels, FewerDrawsThanThreadsAndNoDraws) {
    const auto& all = pool().all;
    const std::vector<case_comp> comps = {case_comp{{{all[1], 3}, {all[6], 2}}},
                                          case_comp{{{all[1], 3}}}};
    std::vector<sampling_composition> in;
    for (const case_comp& c : comps) in.push_back(c.sampling());
    test_rng g(9);
    for (int ndraw : {1, 2, 5, 9}) {
        const std::vector<double> rnd = awkward_table(5, ndraw, g);
        expect_same(sample(rnd, 5, ndraw, in, 7), comps, rnd, ndraw, std::to_string(ndraw) + " draws");
    }
    const auto none = vistra::sample_compositions(nullptr, 5, 0, in, {3});
    ASSERT_EQ(none.size(), 2u);
    EXPECT_TRUE(none[0].sums.empty() && none[1].sums.empty());
}

// Far more draws of one sum than a 16-bit counter holds, and more draws than 16 bits number.
TEST_P(SamplingKernels, CountsPastSixteenBits) {
    const auto& all = pool().all;
    const std::vector<case_comp> comps = {case_comp{{{all[0], 2}}}, case_comp{{{all[1], 1}}}};
    std::vector<sampling_composition> in;
    for (const case_comp& c : comps) in.push_back(c.sampling());
    const int ndraw = 300007;
    test_rng g(11);
    std::vector<double> rnd(2 * static_cast<std::size_t>(ndraw));
    for (double& r : rnd) r = g.uniform() < 0.999 ? 0.0 : g.uniform();
    for (int threads : {1, 2})
        expect_same(sample(rnd, 2, ndraw, in, threads), comps, rnd, ndraw,
                    std::to_string(threads) + " threads");
    // Uniform numbers: about half the draws of Br and a quarter of those of Cl take the other
    // isotope, a few of H's, spread over more than 65536 draws.
    const element H = all[0], Cl = all[6], Br = all[7];
    const std::vector<case_comp> mixed = {case_comp{{{Br, 2}}}, case_comp{{{Cl, 1}, {H, 1}}},
                                          case_comp{{{Br, 1}, {Cl, 1}}}};
    std::vector<sampling_composition> in2;
    for (const case_comp& c : mixed) in2.push_back(c.sampling());
    for (double& r : rnd) r = g.uniform();
    expect_same(sample(rnd, 2, ndraw, in2, 3), mixed, rnd, ndraw, "uniform numbers");
}

TEST_P(SamplingKernels, RealisticTableGivesTheSumsOfTheBuiltInElements) {
    // The program's own table and larger organic compositions, as a run meets them.
    const long long rows = 94;
    const int ndraw = 4099;
    vistra::first_pass_counts counts;
    counts.maxatoms = rows;
    const vistra::random_table table = vistra::draw_random_table(counts, ndraw);
    const std::vector<double> rnd(table.rnd.begin(), table.rnd.end());
    const auto& all = pool().all;
    const element C = all[1], H = all[0], N = all[2], O = all[3], S = all[5], Cl = all[6],
                  Br = all[7];
    std::vector<case_comp> comps;
    test_rng g(3);
    for (int i = 0; i < 30; ++i) {
        const long long c = 10 + static_cast<long long>(g.below(29)),
                        h = static_cast<long long>(g.below(41));
        case_comp k{{{C, c}, {H, h}, {N, 1 + static_cast<long long>(g.below(6))},
                     {O, static_cast<long long>(g.below(6))}, {S, 2}, {Cl, 1}, {Br, 1}}};
        comps.push_back(k);
    }
    std::vector<sampling_composition> in;
    for (const case_comp& c : comps) in.push_back(c.sampling());
    for (int threads : {1, 3})
        expect_same(sample(rnd, rows, ndraw, in, threads), comps, rnd, ndraw,
                    std::to_string(threads) + " threads");
}

TEST(Sampling, RejectsCompositionsItCannotSample) {
    const auto& all = pool().all;
    const std::vector<double> rnd(4 * 10, 0.5);
    const std::vector<sampling_composition> too_long = {case_comp{{{all[1], 5}}}.sampling()};
    EXPECT_THROW(vistra::sample_compositions(rnd.data(), 4, 10, too_long), std::invalid_argument);
    const isotope_intervals none;   // an element without isotope data
    const std::vector<sampling_composition> no_data = {{{&none, 1}}};
    EXPECT_THROW(vistra::sample_compositions(rnd.data(), 4, 10, no_data), std::invalid_argument);
    const std::vector<sampling_composition> no_element = {{{nullptr, 2}}};
    EXPECT_THROW(vistra::sample_compositions(rnd.data(), 4, 10, no_element), std::invalid_argument);
}

TEST(Sampling, KernelsRunWhereTheProcessorHasThemAndAreRefusedElsewhere) {
    const auto& all = pool().all;
    const std::vector<case_comp> comps = {case_comp{{{all[7], 2}, {all[6], 1}}}};   // Br2Cl
    std::vector<sampling_composition> in;
    for (const case_comp& c : comps) in.push_back(c.sampling());
    test_rng g(5);
    const int ndraw = 100;
    const std::vector<double> rnd = awkward_table(3, ndraw, g);
    for (auto k : {vistra::sampling_kernels::baseline, vistra::sampling_kernels::avx2,
                   vistra::sampling_kernels::avx512, vistra::sampling_kernels::best}) {
        SCOPED_TRACE(kernel_name(k));
        if (vistra::sampling_kernels_available(k))
            expect_same(vistra::sample_compositions(rnd.data(), 3, ndraw, in, {1}, k), comps, rnd,
                        ndraw, kernel_name(k));
        else
            EXPECT_THROW(vistra::sample_compositions(rnd.data(), 3, ndraw, in, {1}, k),
                         std::invalid_argument);
    }
    EXPECT_TRUE(vistra::sampling_kernels_available(vistra::sampling_kernels::baseline));
    EXPECT_TRUE(vistra::sampling_kernels_available(vistra::sampling_kernels::best));
}

// The table itself is random_table_test's; here the edges of fill_atom_major.
TEST(Sampling, FillAtomMajorDrawsNothingForAnEmptyRange) {
    int draws = 0;
    auto count = [&] { return static_cast<double>(++draws); };
    vistra::fill_atom_major(nullptr, 0, 50000, 0, 50000, count);
    vistra::fill_atom_major(nullptr, 5, 0, 0, 0, count);
    vistra::fill_atom_major(nullptr, 5, 100, 60, 60, count);
    EXPECT_EQ(draws, 0);
}

}  // namespace
