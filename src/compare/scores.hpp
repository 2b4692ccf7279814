#pragma once
// Similarity scores between two integer-mass spectra, a query Q and a library entry L: NIST's
// forward and reverse composite match factors, vistra's own composite match score, the entropy
// similarity of Li et al. (2021) and the count of shared masses. Every score takes spectra
// prepared by prepare_peaks.
#include <algorithm>
#include <vector>

#include "compare/msp_reader.hpp"

namespace vistra {

// Peaks at integer masses, ascending and unique, intensities relative to the spectrum's largest
// peak times 100; every intensity is finite and above 0.
struct unit_spectrum {
    std::vector<int> mz;
    std::vector<double> intensity;
};

// Largest integer mass a prepared spectrum keeps; a peak whose m/z rounds above it is dropped
// like one that rounds below 1.
constexpr int max_unit_mass = 1000000;

// m/z rounded to the nearest integer (halves up); of several peaks on one mass the largest is
// kept; peaks at or below 0 or not finite (and m/z that has no integer mass) dropped; the rest
// scaled to the largest, times 100 (the largest exactly 100). Each intensity x is a value that
// vistra's percent conversion 100 * x / 100 gives back unchanged (the nearest, within an ulp), so
// that composite_score hands match exactly these intensities.
unit_spectrum prepare_peaks(const std::vector<msp_peak>& peaks);

// The weight of a peak in the dot-product term of forward_match and reverse_match:
// mz^3 * intensity^0.6, the mass cubed as a double.
double nist_weight(int mz, double intensity);

// NIST's forward composite F over the masses of both spectra, weights k^3 * I^0.6; NaN when the
// spectra share no mass.
double forward_match(const unit_spectrum& q, const unit_spectrum& l);

// The same with q_weights[i] = nist_weight of Q's peak i, computed once for many L: the same bits.
double forward_match(const unit_spectrum& q, const std::vector<double>& q_weights,
                     const unit_spectrum& l);

// The part of the match factors that needs no weights: over the common masses, ascending, their
// number n and the sum of min(R_i, 1/R_i), i = 2..n; the same bits as inside the scores.
struct nist_ratios {
    long long n = 0;
    double sum = 0.0;
};
nist_ratios nist_ratio_sum(const unit_spectrum& q, const unit_spectrum& l);

// One step of that sum, for the next common mass with intensities cq and cl; prev_q and prev_l
// carry the previous common mass's (0 before the first).
inline void nist_add_ratio(double cq, double cl, double& prev_q, double& prev_l, nist_ratios& r) {
    if (r.n > 0) {
        const double x = (cl * prev_q) / (prev_l * cq);
        r.sum += std::min(x, 1.0 / x);
    }
    prev_q = cq;
    prev_l = cl;
    ++r.n;
}

// F = (N_Q * F_D + (n - 1) * F_R) / (N_Q + n - 1), F_R = sum / (n - 1); F_D when n = 1. The
// scores end with this, so a search bounds them by calling it with a bound of F_D (it does not
// decrease as F_D grows).
double nist_combine(double f_d, const nist_ratios& r, long long n_q);

// The same after Q is restricted to the masses at which L has a peak.
double reverse_match(const unit_spectrum& q, const unit_spectrum& l);
double reverse_match(const unit_spectrum& q, const std::vector<double>& q_weights,
                     const unit_spectrum& l);

// min(999, floor(1000 * f)), 0 where f is not a number.
int match_factor(double f);

// vistra's composite match score (the routine the run prints), Q in the theoretical role, L in
// the measured role; NaN where it has no value. Masses above vistra's range (max_mz) take no part
// on either side, as in the run.
double composite_score(const unit_spectrum& q, const unit_spectrum& l);

// Entropy similarity on the integer masses, 0 to 1; NaN where a spectrum has no peak.
double entropy_similarity(const unit_spectrum& q, const unit_spectrum& l);

// Number of integer masses at which both spectra have a peak.
int matched_peaks(const unit_spectrum& q, const unit_spectrum& l);

}  // namespace vistra
