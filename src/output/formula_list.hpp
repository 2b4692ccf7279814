#pragma once
#include "output/exact_listing.hpp"
#include "support/console.hpp"
#include "support/output_file.hpp"

namespace vistra {

// formula.txt: every exact-mass peak in mass order with its formula, no threshold.
void write_formula_list(const exact_listing& listing, console& con, pending_outputs& files);

}  // namespace vistra
