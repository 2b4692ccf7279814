#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "driver/run_state.hpp"

namespace vistra {

// The template path with "~/" replaced by HOME (dropped when HOME is unset), used whole.
std::string template_path(const std::string& xname);

// mass.agr from the template when it exists; left open in rs.agr for close_files.
void write_grace(run_state& rs);

// One header line of mass.agr: the template line cut or blank-filled to 80 characters, with the
// world, major-tick and s1/s2 symbol-size lines replaced to fit rs.mz_min and rs.mz_hi.
std::string grace_header_line(std::string line, const run_state& rs);

// The first 410 lines of the template read from in, each through grace_header_line; throws
// stop naming `name` when the template has fewer lines or cannot be read.
std::vector<std::string> grace_header(std::FILE* in, const std::string& name,
                                      const run_state& rs);

}  // namespace vistra
