#pragma once
// Agreement between the measured and the theoretical integer-mass spectrum.
#include <optional>
#include <vector>

#include "compare/exp_reader.hpp"
#include "spectrum/accumulate.hpp"
#include "support/console.hpp"

namespace vistra {

struct agreement {
    double mad = 0.0;     // mean absolute deviation over the measured peaks above 5 %
    int n5 = 0;           // measured peaks above 5 %
    float found = 0.0f;   // percent of those with a theoretical peak above 2.5 %
    double score = 0.0;   // composite match score
};

// The figures against the 100 % reference tmax, when exp.dat was read; the measured spectrum
// itself is left as it is.
std::optional<agreement> compare_spectra(const spectrum& sp, const measured_spectrum& exp,
                                         double tmax);

// Composite match score of the theoretical counts against peaks whose intensities are already in
// percent; NaN where the score has no value.
double match(const std::vector<double>& tmass, const std::vector<exp_peak>& iexp, double tmax);

// A mass at which the measured spectrum has a peak: its measured and theoretical percent.
struct partnered_mass {
    int k = 0;
    double e = 0.0;
    double t = 0.0;
};
// The score itself, from the number of theoretical masses n_t and the partnered masses in
// ascending order; match and the library search's composite both come here.
double match_partnered(int n_t, const std::vector<partnered_mass>& masses);

// The three agreement figures; the score block. Nothing without exp.dat.
void print_statistics(const std::optional<agreement>& agr, console& con);
void print_match_score(const std::optional<agreement>& agr, console& con);

}  // namespace vistra
