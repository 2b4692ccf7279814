// Agreement between the measured and the theoretical integer-mass spectrum: three simple figures
// and the composite match score of Stein and Scott (1994).
#include "compare/match.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "support/fields.hpp"

namespace vistra {

namespace {

// Integer mass of an m/z truncated toward zero, or 0 when it has none in 1..max_mz (also for a
// non-finite m/z, which must never be converted).
int truncated_mass(double mz) {
    if (!std::isfinite(mz)) return 0;
    double m = std::trunc(mz);
    if (m < 1.0 || m > static_cast<double>(max_mz)) return 0;
    return static_cast<int>(m);
}

// The highest index of tmass that may be read, for a vector that is shorter than 1..max_mz.
int last_mass(const std::vector<double>& tmass) {
    long long n = static_cast<long long>(tmass.size()) - 1;
    return n < max_mz ? static_cast<int>(n < 0 ? 0 : n) : max_mz;
}

}  // namespace

double match(const std::vector<double>& tmass, const std::vector<exp_peak>& iexp, double tmax) {
    const int top = last_mass(tmass);
    auto t = [&](int k) { return k <= top ? 100.0 * tmass[k] / tmax : 0.0; };

    int n_t = 0;
    for (int k = 1; k <= top; ++k)
        if (tmass[k] != 0.0) ++n_t;

    // Partner of each mass: the last peak, in reading order, whose m/z is exactly that mass.
    std::vector<long long> partner(max_mz + 1, -1);
    for (std::size_t j = 0; j < iexp.size(); ++j) {
        double mz = iexp[j].mz;
        int m = truncated_mass(mz);
        if (m != 0 && static_cast<double>(m) == mz) partner[m] = static_cast<long long>(j);
    }
    std::vector<partnered_mass> masses;
    for (int k = 1; k <= max_mz; ++k)
        if (partner[k] >= 0)
            masses.push_back({k, iexp[static_cast<std::size_t>(partner[k])].inten, t(k)});
    return match_partnered(n_t, masses);
}

double match_partnered(int n_t, const std::vector<partnered_mass>& masses) {
    // Every sum runs over the partnered masses in ascending order. A mass without partner is 0
    // in both rows, and adding 0 leaves a sum's bits as they are, so this is the sum over the
    // whole mass range. Where a norm is 0 or not a number, the score is not a number either way.
    const std::size_t n = masses.size();
    std::vector<double> w1(n), w2(n);
    auto normalise = [&] {
        double s1 = 0.0, s2 = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            s1 += w1[i] * w1[i];
            s2 += w2[i] * w2[i];
        }
        const double n1 = std::sqrt(s1), n2 = std::sqrt(s2);
        for (std::size_t i = 0; i < n; ++i) {
            w1[i] /= n1;
            w2[i] /= n2;
        }
        return std::isfinite(n1) && n1 != 0.0 && std::isfinite(n2) && n2 != 0.0;
    };

    // Weighted vectors: mass squared times intensity to the power 0.6.
    for (std::size_t i = 0; i < n; ++i) {
        const int k = masses[i].k;
        const double kk = static_cast<double>(static_cast<std::int64_t>(k) * k);
        w1[i] = kk * std::pow(masses[i].e, 0.6);
        w2[i] = kk * std::pow(masses[i].t, 0.6);
    }
    normalise();
    double s_et = 0.0, s_ee = 0.0, s_tt = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        s_et += w1[i] * w2[i];
        s_ee += w1[i] * w1[i];
        s_tt += w2[i] * w2[i];
    }
    const double f_d = (s_et * s_et) / (s_ee * s_tt);
    if (n == 0) return f_d;   // 0/0: no measured peak at a whole mass

    // Unweighted vectors, then the common peaks in ascending mass.
    for (std::size_t i = 0; i < n; ++i) {
        w1[i] = masses[i].e;
        w2[i] = masses[i].t;
    }
    if (!normalise()) return std::numeric_limits<double>::quiet_NaN();
    std::vector<double> p1, p2;
    for (std::size_t i = 0; i < n; ++i) {
        if (!(w1[i] * w2[i] == 0.0)) {   // NaN counts as a common peak
            p1.push_back(w1[i]);
            p2.push_back(w2[i]);
        }
    }
    const int n_c = static_cast<int>(p1.size());

    // Ratio of neighbouring common peaks, folded into [-1, 1].
    double s = 0.0;
    for (int c = 1; c < n_c; ++c) {
        double r = (p1[c] * p2[c - 1]) / (p1[c - 1] * p2[c]);
        double a = std::fabs(r);
        if (a < 1.0)
            s += r;
        else if (a > 1.0)
            s += 1.0 / r;
        else if (a == 1.0)
            s += 1.0;
    }
    if (n_c == n_t) s += 1.0;
    double f_r = s / static_cast<double>(static_cast<float>(n_c));

    return (n_t * f_d + n_c * f_r) / static_cast<double>(n_t + n_c);
}

std::optional<agreement> compare_spectra(const spectrum& sp, const measured_spectrum& exp,
                                         double tmax) {
    if (!exp.have_exp) return std::nullopt;
    agreement a;
    int nf = 0;
    double d = 0.0;
    const int top = last_mass(sp.tmass);
    for (const exp_peak& pk : exp.iexp) {
        const double e = pk.inten / exp.maxy;
        if (!(e > 5.0)) continue;
        ++a.n5;
        // A peak outside the theoretical mass range has nothing to compare with: not found,
        // and its whole intensity counts as deviation.
        const int m = truncated_mass(pk.mz);
        const double t = (m >= 1 && m <= top) ? 100.0 * sp.tmass[static_cast<std::size_t>(m)] / tmax
                                                  : 0.0;
        if (t > 2.5) ++nf;
        d += std::fabs(t - e);
    }
    a.found = (100.0f * static_cast<float>(nf)) / static_cast<float>(a.n5);
    a.mad = d / static_cast<double>(a.n5);

    // The score compares percent of the measured scale, on a copy.
    std::vector<exp_peak> scaled = exp.iexp;
    for (exp_peak& pk : scaled) pk.inten /= exp.maxy;
    a.score = match(sp.tmass, scaled, tmax);
    return a;
}

void print_statistics(const std::optional<agreement>& agr, console& con) {
    if (!agr) return;
    con.line(fields::free_line().text("MAD(exptl./theor.) = ").num(agr->mad));
    con.line(fields::free_line().text("# exptl. > 5 %     = ").num(agr->n5));
    con.line(fields::free_line().text("% correctly found  = ").num(agr->found));
}

void print_match_score(const std::optional<agreement>& agr, console& con) {
    if (!agr) return;
    con.line(fields::free_line());
    con.line(fields::free_line().text("!!!!!!!!!!!!!!!!!!!!!!! "));
    con.line(fields::free_line().text("  Matching score:  "));
    con.line(fields::fixed_field(agr->score, 10, 3));
    con.line(fields::free_line().text("!!!!!!!!!!!!!!!!!!!!!!! "));
    con.line(fields::free_line());
    con.line(fields::free_line().text("Composite match score, see "));
    con.line(fields::free_line().text(
        "Stein, S. E.; Scott, D. R. J. Am. Soc. Mass Spectrom. 1994, 5, 859-866"));
}

}  // namespace vistra
