// Agreement statistics and the composite match score against hand-worked spectra and an
// independent computation of the score.
#include "compare/match.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using vistra::exp_peak;
using vistra::max_mz;

namespace {

std::vector<double> counts(const std::map<int, double>& m) {
    std::vector<double> t(max_mz + 1, 0.0);
    for (auto [k, v] : m) t[k] = v;
    return t;
}

// Ten masses; with tmax = 100 every relative intensity equals its count exactly.
const std::map<int, double> base = {{27, 12}, {29, 30}, {39, 8},  {41, 55}, {43, 100},
                                    {55, 20}, {57, 64}, {69, 9},  {71, 14}, {85, 3}};

std::vector<exp_peak> same_as(const std::map<int, double>& m) {
    std::vector<exp_peak> e;
    for (auto [k, v] : m) e.push_back({static_cast<double>(k), v});
    return e;
}

std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

// The figures of a measured spectrum against counts, with tmax = 100.
vistra::agreement figures(const std::map<int, double>& theo, std::vector<exp_peak> iexp,
                          double maxy = 1.0) {
    vistra::spectrum sp;
    sp.tmass = counts(theo);
    vistra::measured_spectrum exp;
    exp.have_exp = true;
    exp.maxy = maxy;
    exp.iexp = std::move(iexp);
    const auto agr = vistra::compare_spectra(sp, exp, 100);
    EXPECT_TRUE(agr.has_value());
    return agr.value_or(vistra::agreement{});
}

std::string statistics_text(const vistra::agreement& a) {
    std::ostringstream out, err;
    vistra::console con(out, err);
    vistra::print_statistics(a, con);
    EXPECT_EQ(err.str(), "");
    return out.str();
}

TEST(Statistics, HandWorkedSpectrum) {
    const vistra::agreement a =
        figures({{41, 50}, {43, 100}, {57, 20}, {58, 2.5}, {71, 0}},
                {{41, 120},     // 60 %: found, |50 - 60| = 10
                 {43.9, 180},   // mass 43, 90 %: found, 10
                 {57.2, 160},   // mass 57, 80 %: found, 60
                 {58, 60},      // 30 %: theoretical exactly 2.5 is not found, 27.5
                 {71, 20},      // 10 %: nothing there, 10
                 {72, 10},      // exactly 5 %: not counted
                 {30, 8}},
                2.0);   // intensities are twice their percentage
    EXPECT_EQ(a.mad, 117.5 / 5);
    EXPECT_EQ(a.n5, 5);
    EXPECT_EQ(a.found, 60.0f);
    EXPECT_EQ(statistics_text(a), " MAD(exptl./theor.) =  23.5\n"
                                  " # exptl. > 5 %     =  5\n"
                                  " % correctly found  =  60\n");
}

TEST(Statistics, MassesOutsideTheSpectrumAreNotFound) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const vistra::agreement a =
        figures({{1, 100}, {10000, 100}},
                {{0.5, 20}, {10001.5, 30}, {-1, 40}, {inf, 50}, {nan, 60}, {1e300, 70},
                 {1.9, 10}, {10000.9, 10}});   // the last two are found
    EXPECT_EQ(a.n5, 8);
    EXPECT_DOUBLE_EQ(a.mad, (20 + 30 + 40 + 50 + 60 + 70 + 90 + 90) / 8.0);
    EXPECT_EQ(a.found, 25.0f);
}

TEST(Statistics, ShareInSinglePrecision) {
    const vistra::agreement a = figures({{41, 100}}, {{41, 50}, {42, 50}, {43, 50}});
    EXPECT_EQ(a.found, 100.0f / 3.0f);
    // The printed text carries the single-precision value, not the double 33.333333333333336.
    EXPECT_EQ(lines(statistics_text(a)).at(2), " % correctly found  =  33.333332");
}

TEST(Statistics, NoPeakAboveFivePercent) {
    const vistra::agreement a = figures({{41, 100}}, {{41, 5}, {42, 1}});
    EXPECT_TRUE(std::isnan(a.mad));
    EXPECT_EQ(a.n5, 0);
    EXPECT_TRUE(std::isnan(a.found));
    EXPECT_EQ(statistics_text(a), " MAD(exptl./theor.) =  NaN\n"
                                  " # exptl. > 5 %     =  0\n"
                                  " % correctly found  =  NaN\n");
}

TEST(Statistics, NothingWithoutExpDat) {
    vistra::spectrum sp;
    sp.tmass = counts(base);
    vistra::measured_spectrum exp;
    exp.iexp = {{41, 50}};   // not read from a file: have_exp stays false
    const auto agr = vistra::compare_spectra(sp, exp, 100);
    EXPECT_FALSE(agr.has_value());
    std::ostringstream out, err;
    vistra::console con(out, err);
    vistra::print_statistics(agr, con);
    vistra::print_match_score(agr, con);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "");
}

TEST(MatchScore, IdenticalSpectraScoreOne) {
    EXPECT_EQ(vistra::match(counts(base), same_as(base), 100), 1.0);
}

TEST(MatchScore, ExtraTheoreticalMassLosesTheBonus) {
    auto theo = base;
    theo[100] = 40;   // no experimental peak there
    EXPECT_DOUBLE_EQ(vistra::match(counts(theo), same_as(base), 100), (11 + 9) / 21.0);
}

TEST(MatchScore, LastPeakOfEqualMassIsThePartner) {
    auto e = same_as(base);
    e.insert(e.begin(), {57.0, 40});   // earlier peak at 57: ignored
    EXPECT_EQ(vistra::match(counts(base), e, 100), 1.0);

    auto later = same_as(base);
    later.push_back({57.0, 40});       // later peak at 57: counts
    auto replaced = base;
    replaced[57] = 40;
    double s = vistra::match(counts(base), later, 100);
    EXPECT_LT(s, 1.0);
    EXPECT_EQ(s, vistra::match(counts(base), same_as(replaced), 100));
}

TEST(MatchScore, PeaksWithoutWholeMassTakeNoPart) {
    auto e = same_as(base);
    const double inf = std::numeric_limits<double>::infinity();
    e.push_back({57.2, 80});
    e.push_back({0.0, 50});
    e.push_back({10001.0, 50});
    e.push_back({-41.0, 50});
    e.push_back({inf, 50});
    e.push_back({std::numeric_limits<double>::quiet_NaN(), 50});
    EXPECT_EQ(vistra::match(counts(base), e, 100), 1.0);
}

TEST(MatchScore, EndsOfTheMassRange) {
    std::map<int, double> ends = {{1, 30}, {2, 40}, {9999, 100}, {10000, 60}};
    EXPECT_EQ(vistra::match(counts(ends), same_as(ends), 100), 1.0);
    std::map<int, double> top = {{10000, 60}};
    EXPECT_EQ(vistra::match(counts(top), same_as(top), 100), 1.0);
}

TEST(MatchScore, RatiosAboveOneAreFolded) {
    // r = (e2 t1) / (e1 t2) = 4 -> 1/4; the next ratio is 1; N_C = N_T adds 1.
    std::map<int, double> theo = {{10, 100}, {20, 50}, {30, 50}};
    std::vector<exp_peak> e = {{10, 50}, {20, 100}, {30, 100}};
    double w1[3] = {100 * std::pow(50.0, 0.6), 400 * std::pow(100.0, 0.6), 900 * std::pow(100.0, 0.6)};
    double w2[3] = {100 * std::pow(100.0, 0.6), 400 * std::pow(50.0, 0.6), 900 * std::pow(50.0, 0.6)};
    double dot = 0, ee = 0, tt = 0;
    for (int i = 0; i < 3; ++i) {
        dot += w1[i] * w2[i];
        ee += w1[i] * w1[i];
        tt += w2[i] * w2[i];
    }
    double f_d = dot * dot / (ee * tt);
    double f_r = (0.25 + 1 + 1) / 3;
    EXPECT_NEAR(vistra::match(counts(theo), e, 100), (3 * f_d + 3 * f_r) / 6, 1e-13);
}

TEST(MatchScore, PartneredMassWithoutTheoreticalCountEntersTheDotProduct) {
    auto e = same_as(base);
    e.push_back({60.0, 30});   // tmass(60) = 0: in F_D, not a common peak
    double s = vistra::match(counts(base), e, 100);
    EXPECT_LT(s, 1.0);
    EXPECT_GT(s, 0.5);   // N_C = N_T still earns the bonus: F_R = 1
}

TEST(MatchScore, NoValueWithoutCommonPeaks) {
    const std::vector<std::vector<exp_peak>> cases = {
        {},                                // no experimental peak
        {{27.5, 10}, {41.1, 50}},          // no whole m/z
        {{28, 10}, {42, 50}},              // partners only where the theoretical count is 0
    };
    for (const auto& e : cases) EXPECT_TRUE(std::isnan(vistra::match(counts(base), e, 100)));
    EXPECT_TRUE(std::isnan(vistra::match(counts({}), same_as(base), 100)));
}

// Reference computation: partners through a map (later peaks overwrite), the dot-product term
// as a squared cosine of the unnormalised vectors, and the ratios on raw intensities, where the
// norms cancel.
double reference_score(const std::vector<double>& tmass, const std::vector<exp_peak>& peaks,
                       double tmax, int* n_common = nullptr, int* n_folded = nullptr) {
    std::map<int, double> exp_at;
    for (const exp_peak& p : peaks)
        if (p.mz >= 1 && p.mz <= max_mz && std::floor(p.mz) == p.mz)
            exp_at[static_cast<int>(p.mz)] = p.inten;
    int n_t = 0;
    for (int k = 1; k <= max_mz; ++k) n_t += tmass[k] != 0;

    double dot = 0, ee = 0, tt = 0;
    std::vector<std::pair<double, double>> common;
    for (auto [k, e] : exp_at) {
        double t = 100 * tmass[k] / tmax;
        double we = double(k) * double(k) * std::pow(e, 0.6);
        double wt = double(k) * double(k) * std::pow(t, 0.6);
        dot += we * wt;
        ee += we * we;
        tt += wt * wt;
        if (e != 0 && t != 0) common.emplace_back(e, t);
    }
    double f_d = dot * dot / (ee * tt);
    int n_c = static_cast<int>(common.size());
    double sum = 0;
    int folded = 0;
    for (int c = 1; c < n_c; ++c) {
        double r = (common[c].first * common[c - 1].second) / (common[c - 1].first * common[c].second);
        if (r > 1 + 1e-9) ++folded;
        sum += std::min(r, 1 / r);
    }
    if (n_c == n_t) sum += 1;
    if (n_common) *n_common = n_c;
    if (n_folded) *n_folded = folded;
    return (n_t * f_d + sum) / (n_t + n_c);
}

TEST(MatchScore, AgreesWithAnIndependentComputation) {
    // A measured and a simulated spectrum of about 60 peaks that differ in intensity, with
    // masses missing on either side, repeated and non-integral m/z, a theoretical peak below
    // the plotted range that is stronger than the reference, and the top of the mass range.
    std::uint32_t state = 12345;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) / double(1u << 24);
    };
    std::map<int, double> theo;
    std::vector<exp_peak> e;
    for (int k = 12; k <= 250; k += 4) {
        double c = std::floor(1 + 999 * next() * next());
        bool in_theo = next() > 0.1, in_exp = next() > 0.1;
        if (in_theo) theo[k] = c;
        if (in_exp) e.push_back({double(k), std::floor(c * (0.5 + next()) + (in_theo ? 0 : 7))});
        if (next() > 0.85) e.push_back({k + 0.3, 400});            // non-integral: no partner
        if (next() > 0.9) e.insert(e.begin(), {double(k), 999});   // an earlier peak at the same mass
    }
    theo[5] = 2500;   // counts more than the reference
    e.push_back({5.0, 180});
    theo[10000] = 300;
    e.push_back({10000.0, 250});
    e.push_back({10000.0, 260});
    const double tmax = 1000;

    int n_c = 0, folded = 0;
    double want = reference_score(counts(theo), e, tmax, &n_c, &folded);
    ASSERT_GT(n_c, 40);
    ASSERT_GT(folded, 5);
    double got = vistra::match(counts(theo), e, tmax);
    EXPECT_NEAR(got, want, 1e-12);
    EXPECT_GT(got, 0.3);
    EXPECT_LT(got, 0.95);
}

std::string score_text(const std::optional<vistra::agreement>& agr) {
    std::ostringstream out, err;
    vistra::console con(out, err);
    vistra::print_match_score(agr, con);
    return out.str();
}

TEST(MatchScore, PrintedBlock) {
    auto extra = base;
    extra[100] = 40;
    std::vector<exp_peak> doubled = same_as(base);
    for (exp_peak& p : doubled) p.inten *= 2;
    // Both rows are normalised, so the doubled intensities score as the plain ones.
    const vistra::agreement a = figures(extra, doubled, 2.0);
    EXPECT_DOUBLE_EQ(a.score, (11 + 9) / 21.0);
    EXPECT_EQ(score_text(a),
              "\n"
              " !!!!!!!!!!!!!!!!!!!!!!! \n"
              "   Matching score:  \n"
              "     0.952\n"
              " !!!!!!!!!!!!!!!!!!!!!!! \n"
              "\n"
              " Composite match score, see \n"
              " Stein, S. E.; Scott, D. R. J. Am. Soc. Mass Spectrom. 1994, 5, 859-866\n");
}

TEST(MatchScore, PrintedBlockWithoutValue) {
    const vistra::agreement a = figures(base, {{41.5, 50}});
    EXPECT_TRUE(std::isnan(a.score));
    auto l = lines(score_text(a));
    ASSERT_EQ(l.size(), 8u);
    EXPECT_EQ(l[3], "       NaN");
}

}  // namespace
