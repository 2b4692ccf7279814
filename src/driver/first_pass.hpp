#pragma once
// The first pass over the result file: how many records there are and how large the largest used
// fragment is, which sizes the random table.
#include "driver/settings.hpp"
#include "support/console.hpp"

namespace vistra {

struct first_pass_counts {
    long long nfrag = 0;      // records that pass the generation filter
    long long nrecords = 0;   // every record read; the second pass reads exactly these
    long long maxatoms = 0;   // atoms of the largest used fragment
};

// Reads the whole file, then prints the summary line.
first_pass_counts first_pass(const settings& cfg, console& con);

}  // namespace vistra
