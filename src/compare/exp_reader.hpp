#pragma once
// The measured spectrum exp.dat.
#include <string>
#include <vector>

#include "support/console.hpp"

namespace vistra {

struct exp_peak {
    double mz = 0.0;
    double inten = 0.0;
};

// exp.dat as it stands in the file; never changed after it is read.
struct measured_spectrum {
    bool have_exp = false;        // the file existed
    std::vector<exp_peak> iexp;   // the first peak table, in reading order
    double maxy = 1.0;            // intensity scale: "##MAXY=" / 100
    long long mz_exp_max = 0;     // largest m/z, truncated toward zero
};

// The "##MAXY=" scale and first peak table of name, when it exists; warnings through con, and a
// note when there is no such file.
measured_spectrum read_experimental(console& con, const std::string& name = "exp.dat");
// The text of that note: why no comparison follows the run.
std::string comparison_skipped(const std::string& name);

}  // namespace vistra
