#pragma once
// The JCAMP-DX peak tables.
#include <string>

#include "output/exact_listing.hpp"
#include "output/normalise.hpp"
#include "spectrum/accumulate.hpp"
#include "support/console.hpp"
#include "support/output_file.hpp"

namespace vistra {

// result.jdx: integer masses from 10 up, whole percent of tmax. The text, then the file.
std::string result_jdx_text(const spectrum& sp, const normalisation& norm);
void write_result_jdx(const spectrum& sp, const normalisation& norm, console& con,
                      pending_outputs& files);
// accuratemass.jdx: the exact masses of scale 1 or more, labelled with their formulas, formatted
// on up to `threads` threads. The text, handed on piece by piece or whole; then the file.
void accuratemass_jdx_text(const exact_listing& listing, int threads, const text_sink& put);
std::string accuratemass_jdx_text(const exact_listing& listing, int threads = 1);
void write_accuratemass_jdx(const exact_listing& listing, int threads, console& con,
                            pending_outputs& files);

// Whole percent of result.jdx: 100 * count / tmax truncated toward zero, where a value a hair
// below an integer (rounding noise, 1e-9 relative) counts as that integer; 0 when not finite.
long long result_percent(double count, double tmax);

}  // namespace vistra
