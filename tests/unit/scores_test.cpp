// The library-search scores against straightforward formula-by-formula versions written here, on
// random spectra and on the edge cases; the composite score against vistra's own comparison.
#include "compare/scores.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "compare/match.hpp"
#include "support/normdraw.hpp"

using vistra::msp_peak;
using vistra::unit_spectrum;

namespace {

// Reference scores are computed from maps keyed by integer mass, and check_all_scores turns two
// prepared spectra into such maps and holds the search's results against them. The references
// follow the same rules for undefined scores, so a NaN is an expected result here and the
// comparison helpers handle it apart from numbers. Inputs are either small tables or spectra drawn
// from generators with fixed seeds, so an added or moved draw changes the spectra after it in that
// test. The last test leaves the references aside and compares two routes through vistra itself.
const double not_a_number = std::numeric_limits<double>::quiet_NaN();

// ---- The formulas, written the plain way: maps by mass, no merging walks. ----

std::map<int, double> ref_prepare(const std::vector<msp_peak>& peaks) {
    std::map<int, double> by_mass;
    for (const msp_peak& p : peaks) {
        if (!std::isfinite(p.mz) || !std::isfinite(p.intensity) || p.intensity <= 0) continue;
        const double r = std::round(p.mz);   // halves away from zero: up, for a positive m/z
        // The range is tested while r is still a double, so the cast to int below cannot overflow.
        if (r < 1 || r > vistra::max_unit_mass) continue;
        // A new mass starts at 0, so the maximum keeps the largest peak of a mass: 10, 40 and 20
        // at 57.2, 56.6 and 57.0 leave 40 at 57.
        double& v = by_mass[static_cast<int>(r)];
        v = std::max(v, p.intensity);
    }
    double top = 0;
    for (auto& [m, v] : by_mass) top = std::max(top, v);
    // Dividing first keeps the value at or below 100, where 1.7e308 * 100 would overflow. An empty
    // map skips the loop, so top = 0 is not used as a divisor.
    for (auto& [m, v] : by_mass) v = v / top * 100;
    return by_mass;
}

std::map<int, double> as_map(const unit_spectrum& s) {
    std::map<int, double> m;
    for (std::size_t i = 0; i < s.mz.size(); ++i) m[s.mz[i]] = s.intensity[i];
    return m;
}

double ref_weight(int k, const std::map<int, double>& s) {
    auto it = s.find(k);
    // A missing mass weighs 0, which lets ref_nist sum over the union of masses without special
    // cases. Mass 43 at 100 % weighs 43^3 * 100^0.6, about 1.26 million.
    return it == s.end() ? 0.0 : std::pow(double(k), 3) * std::pow(it->second, 0.6);
}

double ref_nist(const std::map<int, double>& q, const std::map<int, double>& l) {
    // The set is ordered, so common comes out in ascending mass, which the ratios of neighbouring
    // peaks below rely on.
    std::set<int> all;
    std::vector<int> common;
    for (auto& [k, v] : q) all.insert(k);
    for (auto& [k, v] : l) all.insert(k);
    for (int k : all)
        if (q.count(k) && l.count(k)) common.push_back(k);
    const double n = double(common.size());
    // This covers an empty spectrum on either side too, and comes before the divisions that would
    // have a zero denominator.
    if (common.empty()) return not_a_number;
    double dot = 0, qq = 0, ll = 0;
    for (int k : all) {
        dot += ref_weight(k, q) * ref_weight(k, l);
        qq += std::pow(ref_weight(k, q), 2);
        ll += std::pow(ref_weight(k, l), 2);
    }
    // A peak found in one spectrum only adds to qq or ll but not to dot, so it lowers this squared
    // cosine.
    const double f_d = dot * dot / (qq * ll);
    // One common peak has no neighbour to form a ratio with, and n - 1 would be a zero divisor
    // below.
    if (common.size() == 1) return f_d;
    double f_r = 0;
    for (std::size_t i = 1; i < common.size(); ++i) {
        const int c = common[i], p = common[i - 1];
        // Compares how the step from one common peak to the next changes in both spectra. Steps of
        // 20 to 100 in q and 50 to 100 in l give r = 100 * 20 / (50 * 100) = 0.4; taking the
        // smaller of r and 1 / r makes the direction irrelevant and caps the term at 1.
        const double r = (l.at(c) * q.at(p)) / (l.at(p) * q.at(c));
        f_r += std::min(r, 1 / r);
    }
    f_r /= n - 1;
    const double n_q = double(q.size());
    // A mean weighted by the query's peak count and the number of ratios: for 7 peaks all shared
    // the weights are 7 and 6, and two perfect parts give 13 / 13 = 1.
    return (n_q * f_d + (n - 1) * f_r) / (n_q + n - 1);
}

double ref_reverse(const std::map<int, double>& q, const std::map<int, double>& l) {
    std::map<int, double> r;
    // Only the query is cut down. Entry peaks that the query lacks stay in l and still lower the
    // score, while n_q in ref_nist becomes the number of common peaks.
    for (auto& [k, v] : q)
        if (l.count(k)) r[k] = v;
    return ref_nist(r, l);
}

double shannon(const std::map<int, double>& p) {
    double s = 0;
    // Natural logarithm, on values that sum to 1. They must be above 0, since 0 * log(0) is NaN.
    for (auto& [k, v] : p) s += -v * std::log(v);
    return s;
}

std::map<int, double> entropy_weighted(std::map<int, double> s) {
    double sum = 0;
    for (auto& [k, v] : s) sum += v;
    for (auto& [k, v] : s) v /= sum;
    const double e = shannon(s);
    // Spectra of low entropy are flattened by an exponent that grows from 0.25 at e = 0 to 1 at e
    // = 3, so the weighting fades out without a jump. At e = 1 it is the square root.
    if (e < 3) {
        sum = 0;
        // The power changes the total, so the sum is gathered again from the new values for the
        // second normalisation.
        for (auto& [k, v] : s) sum += (v = std::pow(v, 0.25 + 0.25 * e));
        for (auto& [k, v] : s) v /= sum;
    }
    return s;
}

double ref_entropy(const std::map<int, double>& q, const std::map<int, double>& l) {
    if (q.empty() || l.empty()) return not_a_number;
    const auto a = entropy_weighted(q), b = entropy_weighted(l);
    std::map<int, double> mix;
    for (auto& [k, v] : a) mix[k] += v / 2;
    for (auto& [k, v] : b) mix[k] += v / 2;
    // Spectra without a common mass give a mixed entropy of (S_a + S_b) / 2 + ln 2, so the
    // numerator is 2 ln 2 = ln 4 and the score 0. Identical spectra make the numerator 0 and the
    // score 1.
    return 1 - (2 * shannon(mix) - shannon(a) - shannon(b)) / std::log(4.0);
}

// vistra's composite, Q theoretical and L measured, over masses 1..10000.
double ref_composite(const std::map<int, double>& q, const std::map<int, double>& l) {
    auto inside = [](int k) { return k >= 1 && k <= vistra::max_mz; };
    double n_t = 0;
    // Counts the theoretical peaks in range, including those the measured spectrum lacks.
    for (auto& [k, v] : q) n_t += inside(k);
    std::map<int, std::pair<double, double>> pairs;   // mass -> (measured, theoretical)
    // Only measured masses get a pair. A theoretical peak without a measured partner therefore
    // enters the score through n_t alone, unlike in ref_nist, where it also lowers the dot
    // product.
    for (auto& [k, v] : l)
        if (inside(k)) pairs[k] = {v, q.count(k) ? q.at(k) : 0.0};
    auto normed = [&](bool weighted) {
        double a = 0, b = 0;
        std::map<int, std::pair<double, double>> w;
        for (auto& [k, e] : pairs) {
            const double f = weighted ? double(k) * k : 1.0, x = weighted ? 0.6 : 1.0;
            w[k] = {f * std::pow(e.first, x), f * std::pow(e.second, x)};
            a += w[k].first * w[k].first;
            b += w[k].second * w[k].second;
        }
        // With no shared mass b is 0, and the resulting 0 / 0 carries NaN through f_d to the final
        // score.
        for (auto& [k, e] : w) e = {e.first / std::sqrt(a), e.second / std::sqrt(b)};
        return w;
    };
    double et = 0, ee = 0, tt = 0;
    for (auto& [k, e] : normed(true)) {
        et += e.first * e.second;
        ee += e.first * e.first;
        tt += e.second * e.second;
    }
    const double f_d = et * et / (ee * tt);
    std::vector<std::pair<double, double>> common;
    // The ratios use the plain intensities, not the ones weighted by mass.
    for (auto& [k, e] : normed(false))
        if (e.first * e.second != 0) common.push_back(e);
    double s = 0;
    for (std::size_t c = 1; c < common.size(); ++c) {
        const double r = (common[c].first * common[c - 1].second) /
                         (common[c - 1].first * common[c].second);
        s += std::min(r, 1 / r);
    }
    const double n_c = double(common.size());
    // n_c common peaks give only n_c - 1 ratios. The extra 1, granted when every theoretical peak
    // is matched, lets a perfect match reach 1: for 7 peaks (7 + 6 + 1) / 14.
    if (n_c == n_t) s += 1;
    return (n_t * f_d + s) / (n_t + n_c);
}

int ref_matched(const std::map<int, double>& q, const std::map<int, double>& l) {
    int n = 0;
    for (auto& [k, v] : q) n += l.count(k) ? 1 : 0;
    return n;
}

// ---- Random spectra from the written-out generator. ----

struct draws {
    vistra::xoshiro256ss g;
    explicit draws(std::uint64_t seed) : g(vistra::xoshiro256ss::seeded(seed)) {}
    double uniform() { return vistra::uniform_draw(g); }
    // Gives 0 to n - 1; n must be positive, as it is the divisor.
    int below(int n) { return static_cast<int>(g.next() % static_cast<std::uint64_t>(n)); }
};

// Peaks on masses below `range`, some of them fractional, some repeated, some at or below 0.
std::vector<msp_peak> random_peaks(draws& d, int count, int range) {
    std::vector<msp_peak> v;
    for (int i = 0; i < count; ++i) {
        // Whole masses from 1 to range inclusive; about a quarter are then shifted off the integer
        // to exercise the rounding.
        double mz = 1 + d.below(range);
        if (d.below(4) == 0) mz += d.uniform() - 0.5;
        double inten = std::pow(10.0, 3 * d.uniform()) * (1 + d.uniform());
        // About one peak in twenty turns negative, which the preparation must drop.
        if (d.below(20) == 0) inten = -inten;
        v.push_back({mz, inten});
    }
    return v;
}

// Equal within a few ulps of the sums involved; a NaN only matches a NaN.
void expect_close(double got, double want, const char* what) {
    if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << what << " " << got;
        return;
    }
    // The tolerance is absolute up to 1 and relative above it.
    EXPECT_NEAR(got, want, 1e-12 * std::max(1.0, std::fabs(want))) << what;
}

// mf from a reference F, where 1000 F is not within rounding of a whole number.
void expect_mf(double f_got, double f_want) {
    // Near a whole number the last bits decide which way floor goes: 0.5 gives 500, a hair less
    // gives 499. The margin of 1e-8 is 1e-11 in F, wider than the 1e-12 that expect_close allows a
    // score.
    if (std::isnan(f_want) || std::fabs(1000 * f_want - std::round(1000 * f_want)) < 1e-8) return;
    const int want = std::min(999, static_cast<int>(std::floor(1000 * f_want)));
    EXPECT_EQ(vistra::match_factor(f_got), want);
}

struct pair_case {
    unit_spectrum q, l;
};

void check_all_scores(const unit_spectrum& q, const unit_spectrum& l) {
    const auto mq = as_map(q), ml = as_map(l);
    const double f = vistra::forward_match(q, l), r = vistra::reverse_match(q, l);
    expect_close(f, ref_nist(mq, ml), "forward");
    expect_close(r, ref_reverse(mq, ml), "reverse");
    expect_mf(f, ref_nist(mq, ml));
    expect_mf(r, ref_reverse(mq, ml));
    // q takes the theoretical role and l the measured one. The score is not symmetric, so swapping
    // the arguments tests something different.
    expect_close(vistra::composite_score(q, l), ref_composite(mq, ml), "composite");
    expect_close(vistra::entropy_similarity(q, l), ref_entropy(mq, ml), "entropy");
    EXPECT_EQ(vistra::matched_peaks(q, l), ref_matched(mq, ml));
}

unit_spectrum spectrum_of(const std::map<int, double>& m) {
    std::vector<msp_peak> p;
    for (auto& [k, v] : m) p.push_back({double(k), v});
    // The peaks go through the real preparation, so intensities are rescaled unless the largest is
    // already 100, and an empty map gives an empty spectrum.
    return vistra::prepare_peaks(p);
}

}  // namespace

TEST(PreparePeaks, MatchesTheRulesOnRandomPeaks) {
    draws d(7);
    for (int round = 0; round < 300; ++round) {
        const auto peaks = random_peaks(d, 1 + d.below(120), 1 + d.below(600));
        const unit_spectrum s = vistra::prepare_peaks(peaks);
        const auto want = ref_prepare(peaks);
        // The sizes must agree before the loop below indexes s in step with the reference map.
        ASSERT_EQ(s.mz.size(), want.size());
        ASSERT_EQ(s.intensity.size(), want.size());
        std::size_t i = 0;
        for (auto& [m, v] : want) {
            EXPECT_EQ(s.mz[i], m);
            EXPECT_NEAR(s.intensity[i], v, 1e-13 * v);
            // match's percent conversion with tmax = 100 gives the intensity back unchanged.
            EXPECT_EQ(100.0 * s.intensity[i] / 100.0, s.intensity[i]);
            ++i;
        }
        EXPECT_TRUE(std::is_sorted(s.mz.begin(), s.mz.end()));
        EXPECT_EQ(*std::max_element(s.intensity.begin(), s.intensity.end()), 100.0);
    }
}

// Intensities over the whole range of doubles below the largest, subnormal ones included: each
// is one that match's percent conversion with tmax = 100 gives back unchanged.
TEST(PreparePeaks, EveryIntensityPassesThroughThePercentConversion) {
    draws d(5);
    std::vector<msp_peak> peaks = {{1, 1.0}};
    for (int k = 2; k <= 200000; ++k)
        peaks.push_back({double(k), std::ldexp(d.uniform(), -d.below(1060))});
    const unit_spectrum s = vistra::prepare_peaks(peaks);
    // The slack leaves room for draws that reach 0 and are dropped, while making sure the loop
    // below still has nearly all the peaks to check.
    ASSERT_GT(s.mz.size(), 199000u);
    for (double x : s.intensity) ASSERT_EQ(100.0 * x / 100.0, x) << x;
}

TEST(PreparePeaks, EdgeCases) {
    const double inf = std::numeric_limits<double>::infinity();
    // The expected lists are in ascending mass, with intensities in percent of the largest peak
    // kept. A dropped peak must not set the scale: with 1000000.5 gone, 20 is the largest, so the
    // 5 at 1000000.4 becomes 25.
    struct row {
        const char* what;
        std::vector<msp_peak> in;
        std::vector<int> mz;
        std::vector<double> inten;
    } rows[] = {
        {"halves up, just below a half down", {{41.5, 10}, {43.49999999999999, 20}, {44.5, 40}},
         {42, 43, 45}, {25, 50, 100}},
        {"largest of one mass kept", {{57.2, 10}, {56.6, 40}, {57.0, 20}}, {57}, {100}},
        {"m/z without an integer mass", {{0.49, 10}, {0.5, 20}, {-3, 50}, {1000000.4, 5},
                                          {1000000.5, 50}}, {1, 1000000}, {100, 25}},
        {"bad intensities dropped", {{41, 0}, {42, -5}, {43, not_a_number}, {44, inf}, {45, 8},
                                      {not_a_number, 10}, {-inf, 3}}, {45}, {100}},
        {"the largest doubles scale without overflow", {{41, 1.7e308}, {42, 0.85e308}},
         {41, 42}, {100, 50}},
        {"too small to tell from 0 at this scale", {{41, 1e300}, {42, 4.9e-324}}, {41}, {100}},
        {"nothing left", {{41, 0}, {not_a_number, 1}}, {}, {}},
    };
    for (const row& r : rows) {
        const unit_spectrum s = vistra::prepare_peaks(r.in);
        EXPECT_EQ(s.mz, r.mz) << r.what;
        ASSERT_EQ(s.intensity.size(), r.inten.size()) << r.what;
        for (std::size_t i = 0; i < s.intensity.size(); ++i)
            EXPECT_DOUBLE_EQ(s.intensity[i], r.inten[i]) << r.what;
    }
}

TEST(MatchFactor, Scale) {
    // 0.9989 giving 998 shows that the factor is cut off, not rounded, and 1e300 needs the cap at
    // 999 to act before a conversion to int.
    const struct {
        double f;
        int mf;
    } rows[] = {{not_a_number, 0}, {1.0, 999}, {0.9995, 999}, {0.9989, 998}, {0.5, 500},
                {0.0009, 0}, {0.0, 0}, {-0.2, 0}, {1e300, 999}};
    for (auto r : rows) EXPECT_EQ(vistra::match_factor(r.f), r.mf) << r.f;
}

TEST(Scores, AgreeWithTheFormulasOnRandomSpectra) {
    draws d(11);
    for (int round = 0; round < 400; ++round) {
        // Ranges from a few masses (many shared) to wide ones (few shared), some above 1000.
        const int range = round % 4 == 0 ? 2000 : 1 + d.below(300);
        const unit_spectrum q = vistra::prepare_peaks(random_peaks(d, 1 + d.below(90), range));
        const unit_spectrum l = vistra::prepare_peaks(random_peaks(d, 1 + d.below(90), range));
        check_all_scores(q, l);
        // Swapped as well, because forward, reverse and composite scores treat their two arguments
        // differently.
        check_all_scores(l, q);
    }
}

TEST(Scores, EdgeCases) {
    const std::map<int, double> typical = {{27, 12}, {29, 30}, {41, 55}, {43, 100}, {57, 64},
                                           {71, 14}, {85, 3}};
    const struct {
        const char* what;
        std::map<int, double> q, l;
    } rows[] = {
        {"single peak, same mass", {{43, 100}}, {{43, 100}}},
        {"single peak each, other masses", {{43, 100}}, {{57, 100}}},
        {"single shared peak", {{43, 100}, {57, 20}}, {{43, 100}, {71, 50}}},
        {"no common mass", {{41, 100}, {43, 20}}, {{42, 100}, {44, 50}}},
        {"identical", typical, typical},
        {"query empty", {}, typical},
        {"entry empty", typical, {}},
        {"above 1000", {{1500, 100}, {2300, 40}, {43, 7}}, {{1500, 80}, {2300, 100}, {999, 3}}},
        {"above vistra's range", {{43, 100}, {12000, 50}}, {{43, 100}, {12000, 50}}},
    };
    for (const auto& r : rows) {
        // Adds the row's name to failures reported from inside the helper.
        SCOPED_TRACE(r.what);
        check_all_scores(spectrum_of(r.q), spectrum_of(r.l));
    }

    // What the edge cases must give, beyond agreeing with the formulas.
    const unit_spectrum t = spectrum_of(typical);
    EXPECT_EQ(vistra::match_factor(vistra::forward_match(t, t)), 999);
    EXPECT_EQ(vistra::match_factor(vistra::reverse_match(t, t)), 999);
    // Exact equality is stricter than the factor of 999 above, which 0.9995 would reach too.
    EXPECT_EQ(vistra::forward_match(t, t), 1.0);
    EXPECT_EQ(vistra::composite_score(t, t), 1.0);
    EXPECT_EQ(vistra::entropy_similarity(t, t), 1.0);

    const unit_spectrum a = spectrum_of({{41, 100}, {43, 20}}), b = spectrum_of({{42, 100}});
    EXPECT_TRUE(std::isnan(vistra::forward_match(a, b)));
    EXPECT_TRUE(std::isnan(vistra::reverse_match(a, b)));
    EXPECT_EQ(vistra::match_factor(vistra::forward_match(a, b)), 0);
    // Entropy similarity is defined whenever both spectra have peaks, so no overlap gives 0 here
    // where the match scores give NaN.
    EXPECT_EQ(vistra::entropy_similarity(a, b), 0.0);
    EXPECT_EQ(vistra::matched_peaks(a, b), 0);

    // A zero intensity is dropped, which leaves a spectrum without peaks.
    const unit_spectrum empty = vistra::prepare_peaks({{41, 0}});
    EXPECT_TRUE(std::isnan(vistra::forward_match(empty, t)));
    EXPECT_TRUE(std::isnan(vistra::composite_score(empty, t)));
    EXPECT_TRUE(std::isnan(vistra::composite_score(t, empty)));
    EXPECT_TRUE(std::isnan(vistra::entropy_similarity(t, empty)));

    // Reverse search leaves out the query's peaks that the entry lacks.
    const unit_spectrum sub = spectrum_of({{41, 55}, {43, 100}, {57, 64}});
    // Cut down to 41, 43 and 57, t equals sub. The forward score keeps the four other peaks of t
    // and so falls below 1.
    EXPECT_EQ(vistra::reverse_match(t, sub), 1.0);
    EXPECT_LT(vistra::forward_match(t, sub), 1.0);

    // A mass above vistra's range counts in the NIST scores, not in the composite.
    const unit_spectrum hi = spectrum_of({{43, 100}, {57, 50}, {12000, 70}});
    const unit_spectrum lo = spectrum_of({{43, 100}, {57, 50}});
    // Without mass 12000 both sides have 2 peaks, all matched: (2 * 1 + 1 + 1) / (2 + 2) = 1.
    EXPECT_EQ(vistra::composite_score(hi, lo), 1.0);
    EXPECT_LT(vistra::forward_match(hi, lo), 1.0);
}

// One pair scored the way the run scores it (compare_spectra, which calls match) and through the
// search's composite_score: the same bits. The run's percentages t = 100 * tmass / tmax are what
// prepare_peaks gives the search for a spectrum written at full precision, as long as they are
// values that 100 * x / 100 reproduces; counts whose percentage is not such a value are moved by
// an ulp until it is, so that the two routes see the same numbers.
TEST(Scores, CompositeIsTheRunsScore) {
    draws d(23);
    for (int round = 0; round < 50; ++round) {
        vistra::spectrum sp;
        const double tmax = 1000 + d.below(9000);   // 100 * tmax / tmax is then 100 exactly
        std::vector<msp_peak> theo, meas;
        const int top = 20 + d.below(400);
        sp.tmass[top] = tmax;
        for (int k = 1; k <= top + 50; k += 1 + d.below(6)) {
            // Keeps the tmax stored at top from being overwritten by a random count.
            if (k == top) continue;
            double c = tmax * d.uniform();
            while (100.0 * (100.0 * c / tmax) / 100.0 != 100.0 * c / tmax)
                c = std::nextafter(c, 0.0);
            sp.tmass[k] = c;
        }
        for (int k = 1; k <= vistra::max_mz; ++k)
            if (sp.tmass[k] != 0) theo.push_back({double(k), sp.tmass[k]});

        vistra::measured_spectrum exp;
        exp.have_exp = true;
        exp.maxy = 1.0;
        // Both spectra hold a peak at top, so there is at least one common mass and the score is
        // defined. The peak comes first, so iexp is not in ascending mass.
        exp.iexp.push_back({double(top), 100.0});   // percent already, the largest 100
        for (int k = 1; k <= top + 80; k += 1 + d.below(5)) {
            if (k == top) continue;
            // Whole percentages from 1 to 99 leave the peak at top as the only one at 100.
            exp.iexp.push_back({double(k), double(1 + d.below(99))});
        }
        for (const auto& p : exp.iexp) meas.push_back({p.mz, p.inten});

        const auto run = vistra::compare_spectra(sp, exp, tmax);
        ASSERT_TRUE(run.has_value());
        const double search =
            vistra::composite_score(vistra::prepare_peaks(theo), vistra::prepare_peaks(meas));
        // Comparing the bit patterns allows no tolerance: a difference in the last bit fails, even
        // where the printed scores look alike.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(run->score), std::bit_cast<std::uint64_t>(search))
            << run->score << " " << search;
    }
}
