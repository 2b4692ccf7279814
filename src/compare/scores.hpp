#pragma once
// Similarity scores between two integer-mass spectra, a query Q and a library entry L: NIST's
// forward and reverse composite match factors, vistra's own composite match score, the entropy
// similarity of Li et al. (2021) and the count of shared masses. Every score takes spectra
// prepared by prepare_peaks.
#include <vector>

#include "compare/msp_reader.hpp"

namespace vistra {

// Peaks at integer masses, ascending and unique, intensities relative to the spectrum's largest
// peak times 100; every intensity is finite and above 0.
struct unit_spectrum {
    std::vector<int> mz;
    std::vector<double> intensity;
};

// m/z rounded to the nearest integer (halves up); of several peaks on one mass the largest is
// kept; peaks at or below 0 or not finite (and m/z that has no integer mass) dropped; the rest
// scaled to the largest, times 100.
unit_spectrum prepare_peaks(const std::vector<msp_peak>& peaks);

// NIST's forward composite F over the masses of both spectra, weights k^3 * I^0.6; NaN when the
// spectra share no mass.
double forward_match(const unit_spectrum& q, const unit_spectrum& l);

// The same after Q is restricted to the masses at which L has a peak.
double reverse_match(const unit_spectrum& q, const unit_spectrum& l);

// min(999, floor(1000 * f)), 0 where f is not a number.
int match_factor(double f);

// vistra's composite match score (the routine the run prints), Q in the theoretical role, L in
// the measured role; NaN where it has no value.
double composite_score(const unit_spectrum& q, const unit_spectrum& l);

// Entropy similarity on the integer masses, 0 to 1; NaN where a spectrum has no peak.
double entropy_similarity(const unit_spectrum& q, const unit_spectrum& l);

// Number of integer masses at which both spectra have a peak.
int matched_peaks(const unit_spectrum& q, const unit_spectrum& l);

}  // namespace vistra
