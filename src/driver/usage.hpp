#pragma once
// --help and --version, answered before anything else runs: no file is read or written.
#include <string>

namespace vistra {

// When an argument is exactly --help or --version, or -h that is no option's value (the first
// such one counts), prints the usage text or "vistra VERSION" on standard output and ends the program with status 0 (1 when
// standard output cannot be written). Otherwise returns and the run goes on.
void answer_help_or_version(int argc, const char* const* argv);

std::string usage_text();
std::string version_text();   // "vistra 5.2.0\n"
std::string version_number();   // "5.2.0"

}  // namespace vistra
