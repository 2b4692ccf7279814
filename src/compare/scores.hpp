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

// The same after Q is restricted to the masses at which L has a peak.
double reverse_match(const unit_spectrum& q, const unit_spectrum& l);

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
