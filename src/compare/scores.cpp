// Library-search scores between two prepared integer-mass spectra. Every sum runs over the masses
// in ascending order, so a score is the same bits however the caller found the pair.
#include "compare/scores.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "compare/match.hpp"
#include "spectrum/accumulate.hpp"

namespace vistra {

namespace {

constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

// vistra's conversion of a theoretical value to percent, t = 100 * x / tmax, with tmax = 100.
double percent_of_100(double x) { return 100.0 * x / 100.0; }

// The nearest value that percent_of_100 gives back unchanged. The conversion is idempotent on
// doubles up to 100, so one pass finds it; the loop is a bound, not a search.
double fixed_percent(double x) {
    for (int i = 0; i < 4; ++i) {
        const double y = percent_of_100(x);
        if (y == x) break;
        x = y;
    }
    return x;
}

// NIST's composite over the masses of both spectra; with reverse, Q's masses that L lacks are
// left out (also from N_Q). qw, when given, holds nist_weight of Q's peaks.
double nist_composite(const unit_spectrum& q, const unit_spectrum& l, bool reverse, const double* qw) {
    const std::size_t nq_all = q.mz.size(), nl_all = l.mz.size();
    std::size_t i = 0, j = 0;
    double s_qq = 0.0, s_ll = 0.0, s_ql = 0.0;
    nist_ratios r;
    long long n_q = 0;
    double prev_q = 0.0, prev_l = 0.0;
    auto weight_q = [&](std::size_t k) { return qw ? qw[k] : nist_weight(q.mz[k], q.intensity[k]); };
    while (i < nq_all || j < nl_all) {
        if (j == nl_all || (i < nq_all && q.mz[i] < l.mz[j])) {
            if (!reverse) {
                const double w = weight_q(i);
                s_qq += w * w;
                ++n_q;
            }
            ++i;
        } else if (i == nq_all || l.mz[j] < q.mz[i]) {
            const double w = nist_weight(l.mz[j], l.intensity[j]);
            s_ll += w * w;
            ++j;
        } else {
            const double wq = weight_q(i);
            const double wl = nist_weight(l.mz[j], l.intensity[j]);
            s_qq += wq * wq;
            s_ll += wl * wl;
            s_ql += wq * wl;
            ++n_q;
            nist_add_ratio(q.intensity[i], l.intensity[j], prev_q, prev_l, r);
            ++i;
            ++j;
        }
    }
    if (r.n == 0) return not_a_number;
    return nist_combine((s_ql * s_ql) / (s_qq * s_ll), r, n_q);
}

double entropy_of(const std::vector<double>& p) {
    double s = 0.0;
    for (double x : p) s -= x * std::log(x);
    return s;
}

// Intensities summing to 1; where their entropy is below 3, raised to 0.25 + 0.25 * S and
// brought back to sum 1. Returns the entropy of what it leaves in p.
double entropy_weighted(const unit_spectrum& sp, std::vector<double>& p) {
    double sum = 0.0;
    for (double x : sp.intensity) sum += x;
    p.resize(sp.intensity.size());
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = sp.intensity[i] / sum;
    const double s = entropy_of(p);
    if (!(s < 3.0)) return s;
    const double w = 0.25 + 0.25 * s;
    double sum2 = 0.0;
    for (double& x : p) {
        x = std::pow(x, w);
        sum2 += x;
    }
    for (double& x : p) x /= sum2;
    return entropy_of(p);
}

}  // namespace

unit_spectrum prepare_peaks(const std::vector<msp_peak>& peaks) {
    std::vector<std::pair<int, double>> kept;
    kept.reserve(peaks.size());
    bool sorted = true;
    for (const msp_peak& pk : peaks) {
        if (!std::isfinite(pk.mz) || !std::isfinite(pk.intensity) || !(pk.intensity > 0.0))
            continue;
        // Halves up; mz - floor(mz) is exact, unlike mz + 0.5.
        double r = std::floor(pk.mz);
        if (pk.mz - r >= 0.5) r += 1.0;
        if (!(r >= 1.0 && r <= static_cast<double>(max_unit_mass))) continue;
        const int m = static_cast<int>(r);
        if (!kept.empty() && m < kept.back().first) sorted = false;
        kept.emplace_back(m, pk.intensity);
    }
    if (!sorted)
        std::sort(kept.begin(), kept.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });

    unit_spectrum out;
    double top = 0.0;
    for (const auto& [m, v] : kept) {
        if (!out.mz.empty() && out.mz.back() == m) {
            out.intensity.back() = std::max(out.intensity.back(), v);
        } else {
            out.mz.push_back(m);
            out.intensity.push_back(v);
        }
        top = std::max(top, v);
    }
    // 100 * v overflows for v near the largest double; the scale then goes first.
    const bool huge = !std::isfinite(100.0 * top);
    std::size_t n = 0;
    for (std::size_t i = 0; i < out.mz.size(); ++i) {
        const double v = out.intensity[i];
        const double r = v == top ? 100.0 : huge ? v / top * 100.0 : 100.0 * v / top;
        const double x = fixed_percent(r);
        if (!(x > 0.0)) continue;   // too small to be told from 0 at this scale
        out.mz[n] = out.mz[i];
        out.intensity[n] = x;
        ++n;
    }
    out.mz.resize(n);
    out.intensity.resize(n);
    return out;
}

double nist_weight(int mz, double intensity) {
    const double k = static_cast<double>(mz);
    return k * k * k * std::pow(intensity, 0.6);
}

nist_ratios nist_ratio_sum(const unit_spectrum& q, const unit_spectrum& l) {
    nist_ratios r;
    double prev_q = 0.0, prev_l = 0.0;
    std::size_t i = 0, j = 0;
    while (i < q.mz.size() && j < l.mz.size()) {
        if (q.mz[i] < l.mz[j]) {
            ++i;
        } else if (l.mz[j] < q.mz[i]) {
            ++j;
        } else {
            nist_add_ratio(q.intensity[i], l.intensity[j], prev_q, prev_l, r);
            ++i;
            ++j;
        }
    }
    return r;
}

double nist_combine(double f_d, const nist_ratios& r, long long n_q) {
    if (r.n == 1) return f_d;
    const double f_r = r.sum / static_cast<double>(r.n - 1);
    return (static_cast<double>(n_q) * f_d + static_cast<double>(r.n - 1) * f_r) /
           static_cast<double>(n_q + r.n - 1);
}

double forward_match(const unit_spectrum& q, const unit_spectrum& l) {
    return nist_composite(q, l, false, nullptr);
}

double forward_match(const unit_spectrum& q, const std::vector<double>& q_weights,
                     const unit_spectrum& l) {
    return nist_composite(q, l, false, q_weights.data());
}

double reverse_match(const unit_spectrum& q, const unit_spectrum& l) {
    return nist_composite(q, l, true, nullptr);
}

double reverse_match(const unit_spectrum& q, const std::vector<double>& q_weights,
                     const unit_spectrum& l) {
    return nist_composite(q, l, true, q_weights.data());
}

int match_factor(double f) {
    if (std::isnan(f)) return 0;
    const double v = std::floor(1000.0 * f);
    if (v >= 999.0) return 999;
    if (!(v > 0.0)) return 0;
    return static_cast<int>(v);
}

double composite_score(const unit_spectrum& q, const unit_spectrum& l) {
    // Q in the theoretical role with the reference 100: the run's 100 * tmass / tmax then gives
    // back exactly Q's intensities (prepare_peaks made them so). Both spectra have one peak per
    // mass, in ascending order, so L's peak at a mass is its partner; masses above the run's
    // range take no part, as in the run.
    int n_t = 0;
    for (int m : q.mz)
        if (m <= max_mz) ++n_t;
    thread_local std::vector<partnered_mass> masses;
    masses.clear();
    std::size_t i = 0;
    for (std::size_t j = 0; j < l.mz.size() && l.mz[j] <= max_mz; ++j) {
        while (i < q.mz.size() && q.mz[i] < l.mz[j]) ++i;
        const double tmass = i < q.mz.size() && q.mz[i] == l.mz[j] ? q.intensity[i] : 0.0;
        masses.push_back({l.mz[j], l.intensity[j], 100.0 * tmass / 100.0});
    }
    return match_partnered(n_t, masses);
}

double entropy_similarity(const unit_spectrum& q, const unit_spectrum& l) {
    if (q.mz.empty() || l.mz.empty()) return not_a_number;
    thread_local std::vector<double> pq, pl;
    const double s_q = entropy_weighted(q, pq);
    const double s_l = entropy_weighted(l, pl);
    // Entropy of the mixture (Q + L) / 2 over the masses of either.
    std::size_t i = 0, j = 0;
    double s_ql = 0.0;
    bool common = false;
    while (i < pq.size() || j < pl.size()) {
        double x;
        if (j == pl.size() || (i < pq.size() && q.mz[i] < l.mz[j])) {
            x = pq[i++] / 2.0;
        } else if (i == pq.size() || l.mz[j] < q.mz[i]) {
            x = pl[j++] / 2.0;
        } else {
            x = (pq[i++] + pl[j++]) / 2.0;
            common = true;
        }
        s_ql -= x * std::log(x);
    }
    // Without a shared mass the similarity is 0 exactly; rounding would leave a trace either side.
    if (!common) return 0.0;
    const double sim = 1.0 - (2.0 * s_ql - s_q - s_l) / std::log(4.0);
    return std::clamp(sim, 0.0, 1.0);
}

int matched_peaks(const unit_spectrum& q, const unit_spectrum& l) {
    std::size_t i = 0, j = 0;
    int n = 0;
    while (i < q.mz.size() && j < l.mz.size()) {
        if (q.mz[i] < l.mz[j])
            ++i;
        else if (l.mz[j] < q.mz[i])
            ++j;
        else
            ++n, ++i, ++j;
    }
    return n;
}

}  // namespace vistra
