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
    std::string source;           // where it was read from, as the user named it: "exp.dat",
                                  // or the --exp argument ("lib.msp#3")
};

// The "##MAXY=" scale and first peak table of name, when it exists; warnings through con, and a
// note when there is no such file. The console line "Reading LABEL ..." names it as the user
// does.
measured_spectrum read_experimental(console& con, const std::string& name = "exp.dat",
                                    const std::string& label = "exp.dat");
// The text of that note: why no comparison follows the run.
std::string comparison_skipped(const std::string& name);

// Peaks of another form, read from source, at the scale of an exp.dat without "##MAXY=" (in
// percent): each intensity divided by a hundredth of the largest, the arithmetic that a
// "##MAXY=" of that largest intensity gets. Left as they are when no intensity is above 0.
measured_spectrum measured_in_percent(std::vector<exp_peak> peaks, const std::string& source);

}  // namespace vistra
