#pragma once
#include <string>

#include "output/exact_listing.hpp"
#include "support/console.hpp"
#include "support/output_file.hpp"

namespace vistra {

// formula.txt: every exact-mass peak in mass order with its formula, no threshold, formatted on
// up to `threads` threads. The text, handed on piece by piece or whole; then the file.
void formula_list_text(const exact_listing& listing, int threads, const text_sink& put);
std::string formula_list_text(const exact_listing& listing, int threads = 1);
void write_formula_list(const exact_listing& listing, int threads, console& con,
                        pending_outputs& files);

}  // namespace vistra
