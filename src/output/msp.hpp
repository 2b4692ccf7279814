#pragma once
// result.msp: the theoretical spectrum as one record of a NIST text spectral library.
#include <optional>
#include <string>
#include <vector>

#include "compare/match.hpp"
#include "driver/settings.hpp"
#include "output/exact_listing.hpp"
#include "output/normalise.hpp"
#include "spectrum/accumulate.hpp"
#include "support/output_file.hpp"

namespace vistra {

// The lines of the record: Name, InChIKey, Formula, MW, ExactMass, Comments, Num Peaks, then one
// "m/z intensity" line per integer mass from mz_min up whose intensity on the 999 scale rounds
// to 1 or more, with a note "exactmz formula" of the exact-mass peak that gives that mass most.
std::vector<std::string> msp_record(const settings& cfg, const spectrum& sp,
                                    const normalisation& norm, const exact_listing& listing,
                                    const std::optional<agreement>& agr);

// result.msp, renamed over the older one with the other files of the run. Prints nothing.
void write_msp(const settings& cfg, const spectrum& sp, const normalisation& norm,
               const exact_listing& listing, const std::optional<agreement>& agr,
               pending_outputs& files);

// The fragments the spectrum is made of: records above the threshold in the selected generation.
long long fragments_used(const settings& cfg, const spectrum& sp);

// The match score as the console prints it, without the blanks of its field ("0.779"); the share
// of measured peaks found with 2 decimals ("98.18").
std::string score_text(double score);
std::string found_text(double found);

}  // namespace vistra
