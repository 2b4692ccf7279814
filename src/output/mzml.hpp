#pragma once
// result.mzML: the theoretical spectrum for mass-spectrometry software (OpenMS, pyopenms, MZmine).
#include <string>

#include "driver/settings.hpp"
#include "output/exact_listing.hpp"
#include "output/normalise.hpp"
#include "spectrum/accumulate.hpp"
#include "support/output_file.hpp"

namespace vistra {

// An mzML 1.1 document, not indexed, with one centroided MS1 spectrum "scan=1" of the exact-mass
// peaks that accuratemass.jdx lists (m/z of the key, percent of the largest exact-mass peak)
// and, with mzml_spectra::exact_and_integer, a second one "scan=2" of the integer masses from
// mz_min up (percent of tmax). Arrays are little-endian 64-bit floats in base64, uncompressed.
std::string mzml_text(const settings& cfg, const spectrum& sp, const normalisation& norm,
                      const exact_listing& listing);

// result.mzML, renamed over the older one with the other files of the run. Prints nothing.
void write_mzml(const settings& cfg, const spectrum& sp, const normalisation& norm,
                const exact_listing& listing, pending_outputs& files);

}  // namespace vistra
