#pragma once
// result.json: the whole run for scripts in one JSON object (schema: doc/result.schema.json).
#include <optional>
#include <string>

#include "compare/exp_reader.hpp"
#include "compare/match.hpp"
#include "driver/first_pass.hpp"
#include "driver/settings.hpp"
#include "output/exact_listing.hpp"
#include "output/normalise.hpp"
#include "spectrum/accumulate.hpp"
#include "support/output_file.hpp"

namespace vistra {

// The text of result.json: the program, the result file and the settings; the molecule; the
// fragment, trajectory and generation counts; the integer-mass peaks from mz_min up as
// [m/z, percent of tmax]; the exact-mass peaks that accuratemass.jdx lists as
// [m/z, percent of the largest, Hill formula, isotope shift]; the measured spectrum read from
// exp_file as [m/z, percent] (null without one); the agreement (null without one). Every number
// reads back to the value the run holds; a value that is not finite is null.
std::string result_json(const settings& cfg, const first_pass_counts& counts, const spectrum& sp,
                        const normalisation& norm, const exact_listing& listing,
                        const measured_spectrum& exp, const std::string& exp_file,
                        const std::optional<agreement>& agr);

// result.json, renamed over the older one with the other files of the run. Prints nothing.
void write_result_json(const settings& cfg, const first_pass_counts& counts, const spectrum& sp,
                       const normalisation& norm, const exact_listing& listing,
                       const measured_spectrum& exp, const std::string& exp_file,
                       const std::optional<agreement>& agr, pending_outputs& files);

}  // namespace vistra
