#pragma once
// mass.agr from the user's Grace template.
#include <cstdio>
#include <string>
#include <vector>

#include "compare/exp_reader.hpp"
#include "driver/settings.hpp"
#include "output/normalise.hpp"
#include "spectrum/accumulate.hpp"
#include "support/console.hpp"
#include "support/output_file.hpp"

namespace vistra {

// The template path with "~/" replaced by HOME (dropped when HOME is unset), used whole.
std::string template_path(const std::string& xname);

// mass.agr when the template exists.
void write_grace(const settings& cfg, const spectrum& sp, const measured_spectrum& exp,
                 const normalisation& norm, console& con, pending_outputs& files);

// The text of mass.agr: the header lines (grace_header), then the theoretical set from mz_min up
// and, with exp.dat, the measured one as negative bars.
std::string grace_text(const std::vector<std::string>& header, const settings& cfg,
                       const spectrum& sp, const measured_spectrum& exp,
                       const normalisation& norm);

// One header line of mass.agr: the template line cut or blank-filled to 80 characters, with the
// world, major-tick and s1/s2 symbol-size lines replaced to fit the plot range mz_min..mz_hi.
std::string grace_header_line(std::string line, int mz_min, long long mz_hi);

// The first 410 lines of the template read from in, each through grace_header_line; throws
// stop naming `name` when the template has fewer lines or cannot be read.
std::vector<std::string> grace_header(std::FILE* in, const std::string& name, int mz_min,
                                      long long mz_hi);

}  // namespace vistra
