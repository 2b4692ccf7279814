#pragma once
#include "driver/run_state.hpp"

namespace vistra {

// The template path with "~/" replaced by HOME (dropped when HOME is unset), used whole.
std::string template_path(const std::string& xname);

// mass.agr from the template when it exists; left open in rs.agr for close_files.
void write_grace(run_state& rs);

}  // namespace vistra
