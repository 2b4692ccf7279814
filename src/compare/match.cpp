// Agreement between the measured and the theoretical integer-mass spectrum: three simple figures
// and the composite match score of Stein and Scott (1994).
#include "compare/match.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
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

// Divides both rows by their Euclidean norms, summed over the whole mass range.
void normalise_rows(std::vector<double>& w1, std::vector<double>& w2) {
    double s1 = 0.0, s2 = 0.0;
    for (int k = 1; k <= max_mz; ++k) {
        s1 += w1[k] * w1[k];
        s2 += w2[k] * w2[k];
    }
    double n1 = std::sqrt(s1), n2 = std::sqrt(s2);
    for (int k = 1; k <= max_mz; ++k) {
        w1[k] /= n1;
        w2[k] /= n2;
    }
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

    std::vector<double> w1(max_mz + 1, 0.0), w2(max_mz + 1, 0.0);

    // Weighted vectors: mass squared times intensity to the power 0.6.
    for (int k = 1; k <= max_mz; ++k) {
        if (partner[k] < 0) continue;
        double kk = static_cast<double>(static_cast<std::int64_t>(k) * k);
        w1[k] = kk * std::pow(iexp[static_cast<std::size_t>(partner[k])].inten, 0.6);
        w2[k] = kk * std::pow(t(k), 0.6);
    }
    normalise_rows(w1, w2);
    double s_et = 0.0, s_ee = 0.0, s_tt = 0.0;
    for (int k = 1; k <= max_mz; ++k) {
        s_et += w1[k] * w2[k];
        s_ee += w1[k] * w1[k];
        s_tt += w2[k] * w2[k];
    }
    double f_d = (s_et * s_et) / (s_ee * s_tt);

    // Unweighted vectors, then the common peaks in ascending mass.
    std::fill(w1.begin(), w1.end(), 0.0);
    std::fill(w2.begin(), w2.end(), 0.0);
    for (int k = 1; k <= max_mz; ++k) {
        if (partner[k] < 0) continue;
        w1[k] = iexp[static_cast<std::size_t>(partner[k])].inten;
        w2[k] = t(k);
    }
    normalise_rows(w1, w2);
    std::vector<double> p1, p2;
    for (int k = 1; k <= max_mz; ++k) {
        if (!(w1[k] * w2[k] == 0.0)) {   // NaN counts as a common peak
            p1.push_back(w1[k]);
            p2.push_back(w2[k]);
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
