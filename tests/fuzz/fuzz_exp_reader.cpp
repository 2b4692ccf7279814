// exp.dat as the measured spectrum, followed by every phase that consumes its peaks: the
// normalisation with the console table, the agreement statistics and the match score.
#include <cmath>
#include <cstdint>
#include <iostream>
#include <string>

#include "compare/exp_reader.hpp"
#include "compare/match.hpp"
#include "driver/run_state.hpp"
#include "fuzz_support.hpp"
#include "output/normalise.hpp"
#include "support/stop.hpp"

namespace {

fuzz::null_stream sink;
vistra::run_state rs;   // one for all inputs: the reader sets everything it reads

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::cerr.rdbuf(sink.rdbuf());   // warnings of the reader; checker reports use fd 2 itself
    rs.out = &sink;
    rs.print_tab = true;
    // A small theoretical spectrum to compare with.
    rs.tmass[12] = 5.0;
    rs.tmass[41] = 250.0;
    rs.tmass[43] = 1000.0;
    rs.tmass[57] = 120.0;
    rs.tmass[9999] = 1.0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::scratch_dir() + "/exp.dat";
    fuzz::write_file(path, data, size);

    try {
        vistra::read_experimental(rs, path);
    } catch (const vistra::stop&) {
        return 0;
    }
    if (!rs.have_exp) fuzz::fail("exp.dat not seen");
    if (!(std::isfinite(rs.maxy) && rs.maxy > 0.0)) fuzz::fail("unusable scale kept");
    if (rs.mz_exp_max < 0) fuzz::fail("negative mz_exp_max");
    // Every peak takes at least two numbers, each a column and a blank.
    if (rs.iexp.size() > size / 2 + 1) fuzz::fail("more peaks than the file can hold");

    // The consumers are slow next to the reader; they only matter when there are peaks.
    if (rs.iexp.empty()) return 0;
    try {
        vistra::normalise(rs);
        vistra::print_statistics(rs);
        vistra::print_match_score(rs);
    } catch (const vistra::stop&) {
    }
    return 0;
}
