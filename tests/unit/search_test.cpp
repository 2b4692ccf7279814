// The indexed search against the brute-force scan: the same hits, in the same order, with the
// same bits in every score, for every ranking score, several K, and 1, 2 and many threads.
#include "search/search.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "reference/brute_search.hpp"
#include "search_support.hpp"

using namespace vistra;
using searchtest::rng;

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expect_same(const std::vector<search_hit>& got, const std::vector<search_hit>& want,
                 const std::string& where) {
    ASSERT_EQ(got.size(), want.size()) << where;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const search_hit &g = got[i], &w = want[i];
        EXPECT_EQ(g.entry, w.entry) << where << " rank " << i + 1;
        EXPECT_TRUE(same_bits(g.score, w.score)) << where << " rank " << i + 1;
        EXPECT_TRUE(same_bits(g.forward, w.forward) && same_bits(g.reverse, w.reverse) &&
                    same_bits(g.composite, w.composite) && same_bits(g.entropy, w.entropy))
            << where << " rank " << i + 1;
        EXPECT_EQ(g.matched, w.matched) << where << " rank " << i + 1;
    }
}

struct case_t {
    const char* what;
    int entries, max_peaks, lo, hi;
};

// Libraries: dense (most entries share masses), sparse, masses above 1000, tiny spectra (many
// ties, many single-peak entries), and exact copies of entries so that ties need the entry order.
const case_t cases[] = {
    {"dense", 400, 40, 1, 120},
    {"sparse", 400, 12, 1, 2000},
    {"heavy masses", 200, 20, 900, 1600},
    {"tiny spectra", 300, 3, 10, 30},
};

library_index random_library(rng& r, const case_t& c, std::vector<search_spectrum>& entries) {
    index_builder b;
    for (int e = 0; e < c.entries; ++e) {
        search_spectrum s;
        if (e > 0 && r.below(10) == 0)
            s = entries[static_cast<std::size_t>(r.below(e))];   // a copy: a tie
        else
            s = searchtest::named(searchtest::random_peaks(r, c.max_peaks, c.lo, c.hi),
                                  "entry " + std::to_string(e));
        entries.push_back(s);
        b.add(s);
    }
    return b.finish(2);
}

std::vector<search_spectrum> random_queries(rng& r, const case_t& c,
                                            const std::vector<search_spectrum>& entries) {
    std::vector<search_spectrum> q;
    for (int i = 0; i < 24; ++i) {
        if (i % 2 == 0)
            q.push_back(searchtest::named(
                searchtest::perturbed(r, entries[static_cast<std::size_t>(r.below(c.entries))].peaks, c.hi),
                "q"));
        else
            q.push_back(searchtest::named(searchtest::random_peaks(r, c.max_peaks, c.lo, c.hi), "q"));
    }
    q.push_back(entries[0]);                                   // identical to an entry
    q.push_back(searchtest::named({{50.0, 10.0}}, "one peak"));
    q.push_back(searchtest::named({}, "empty"));
    q.push_back(searchtest::named({{100000.0, 5.0}}, "no common mass"));
    return q;
}

TEST(Search, SameAsBruteForceForEveryScoreKAndThreadCount) {
    rng r{20};
    for (const case_t& c : cases) {
        std::vector<search_spectrum> entries;
        const library_index lib = random_library(r, c, entries);
        const std::vector<search_spectrum> queries = random_queries(r, c, entries);
        for (rank_by by : {rank_by::mf, rank_by::rmf, rank_by::composite, rank_by::entropy}) {
            // The scan's best K are the first K of its whole ranking.
            std::vector<std::vector<search_hit>> all;
            for (const search_spectrum& q : queries)
                all.push_back(reference::brute_force_search(lib, q.peaks, by, 60));
            // Only the match factors prune, so only they depend on K; the others, which score
            // every candidate, are the slow part under the sanitizers.
            const bool pruned = by == rank_by::mf || by == rank_by::rmf;
            const std::vector<std::size_t> ks = pruned ? std::vector<std::size_t>{1, 3, 10, 60}
                                                       : std::vector<std::size_t>{3};
            const std::vector<int> thread_counts = pruned ? std::vector<int>{1, 2, 8}
                                                          : std::vector<int>{1, 8};
            for (std::size_t k : ks) {
                search_request req{by, k};
                std::vector<std::vector<search_hit>> want = all;
                for (auto& w : want)
                    if (w.size() > k) w.resize(k);
                for (int threads : thread_counts) {
                    const auto got = search_all(lib, queries, req, {}, threads);
                    ASSERT_EQ(got.size(), queries.size());
                    for (std::size_t i = 0; i < queries.size(); ++i)
                        expect_same(got[i].hits, want[i],
                                    std::string(c.what) + " by " + std::to_string(int(by)) + " K " +
                                        std::to_string(k) + " threads " + std::to_string(threads) +
                                        " query " + std::to_string(i + 1));
                }
                // A query searched alone takes other sums than a batch.
                for (std::size_t i = 0; i < queries.size(); ++i)
                    expect_same(search_one(lib, queries[i].peaks, req).hits, want[i],
                                std::string(c.what) + " by " + std::to_string(int(by)) + " K " +
                                    std::to_string(k) + " alone, query " + std::to_string(i + 1));
            }
        }
    }
}

TEST(Search, RankOfTruthAsBruteForce) {
    rng r{7};
    const case_t c{"dense", 300, 30, 1, 100};
    std::vector<search_spectrum> entries;
    const library_index lib = random_library(r, c, entries);
    const std::vector<search_spectrum> queries = random_queries(r, c, entries);
    std::vector<std::vector<std::uint32_t>> truths;
    for (std::size_t i = 0; i < queries.size(); ++i) {
        std::vector<std::uint32_t> t;
        for (std::uint32_t e = 0; e < lib.size(); ++e)
            if (r.below(40) == 0) t.push_back(e);
        truths.push_back(t);
    }
    for (rank_by by : {rank_by::mf, rank_by::rmf, rank_by::entropy}) {
        const auto got = search_all(lib, queries, {by, 3}, truths, 4);
        for (std::size_t i = 0; i < queries.size(); ++i) {
            const auto want = reference::brute_force_truth(lib, queries[i].peaks, by, truths[i]);
            const auto alone = search_one(lib, queries[i].peaks, {by, 3}, truths[i]);
            ASSERT_EQ(got[i].truth.has_value(), want.has_value()) << "query " << i + 1;
            ASSERT_EQ(alone.truth.has_value(), want.has_value()) << "query " << i + 1;
            if (!want) continue;
            EXPECT_EQ(got[i].truth->entry, want->entry) << "query " << i + 1;
            EXPECT_EQ(got[i].truth->rank, want->rank) << "query " << i + 1;
            EXPECT_EQ(alone.truth->entry, want->entry) << "query " << i + 1;
            EXPECT_EQ(alone.truth->rank, want->rank) << "query " << i + 1;
        }
    }
}

// Masses below 1 have weights of no fixed sign, for which the bound does not hold; weights of
// tiny or huge peaks leave the range of the single-precision sums: such libraries and queries are
// searched without pruning and still agree with the scan.
TEST(Search, WeightsOutOfRangeAsBruteForce) {
    rng r{3};
    index_builder b;
    for (int e = 0; e < 100; ++e) {
        std::vector<std::int32_t> mz;
        std::vector<double> in;
        for (int m = -3 + r.below(3); m < 40; m += 1 + r.below(6)) {
            mz.push_back(m);
            in.push_back(1 + 99 * r.unit());
        }
        b.add("e", "", "", "", mz.data(), in.data(), mz.size());
    }
    const library_index lib = b.finish(1);
    std::vector<search_spectrum> queries;
    for (int i = 0; i < 10; ++i) queries.push_back(searchtest::named(searchtest::random_peaks(r, 15, 1, 40), "q"));
    for (rank_by by : {rank_by::mf, rank_by::rmf}) {
        const auto got = search_all(lib, queries, {by, 5}, {}, 2);
        for (std::size_t i = 0; i < queries.size(); ++i)
            expect_same(got[i].hits, reference::brute_force_search(lib, queries[i].peaks, by, 5),
                        "query " + std::to_string(i + 1));
    }

    // A library in range, and queries with a peak of 10^-30 % or a mass of 90000.
    std::vector<search_spectrum> entries;
    const library_index plain = random_library(r, {"dense", 200, 30, 1, 60}, entries);
    std::vector<search_spectrum> odd;
    for (int i = 0; i < 10; ++i) {
        auto p = searchtest::random_peaks(r, 15, 1, 60);
        p.push_back(i % 2 ? vistra::msp_peak{30, 1e-30} : vistra::msp_peak{90000, 5});
        odd.push_back(searchtest::named(p, "q"));
    }
    for (rank_by by : {rank_by::mf, rank_by::rmf}) {
        const auto got = search_all(plain, odd, {by, 5}, {}, 2);
        for (std::size_t i = 0; i < odd.size(); ++i)
            expect_same(got[i].hits, reference::brute_force_search(plain, odd[i].peaks, by, 5),
                        "odd query " + std::to_string(i + 1));
    }
}

}  // namespace

namespace {

// A query with more peaks than 16-bit counts hold makes its whole batch count in floats; the
// other queries of that batch and the hits must not notice.
TEST(Search, QueryBeyondNarrowCountsAsBruteForce) {
    rng r{11};
    std::vector<search_spectrum> entries;
    const library_index lib = random_library(r, {"wide", 80, 60, 1, 140000}, entries);
    std::vector<msp_peak> many;
    for (int m = 1; m <= 140000; m += 2) many.push_back({double(m), 1 + 99 * r.unit()});
    ASSERT_GT(many.size(), 65535u);
    std::vector<search_spectrum> queries;
    for (int i = 0; i < 5; ++i) queries.push_back(searchtest::named(searchtest::random_peaks(r, 60, 1, 140000), "q"));
    queries.insert(queries.begin() + 2, searchtest::named(many, "many"));
    for (rank_by by : {rank_by::mf, rank_by::rmf})
        for (int threads : {1, 3}) {
            const auto got = search_all(lib, queries, {by, 7}, {}, threads);
            for (std::size_t i = 0; i < queries.size(); ++i)
                expect_same(got[i].hits, reference::brute_force_search(lib, queries[i].peaks, by, 7),
                            "query " + std::to_string(i + 1) + " threads " + std::to_string(threads));
        }
}

}  // namespace
