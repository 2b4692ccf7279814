// exp.dat as the measured spectrum, followed by every phase that consumes its peaks: the
// normalisation with the console table, the agreement statistics and the match score.
#include <cmath>
#include <cstdint>
#include <string>

#include "compare/exp_reader.hpp"
#include "compare/match.hpp"
#include "fuzz_support.hpp"
#include "output/normalise.hpp"
#include "support/console.hpp"
#include "support/stop.hpp"

namespace {

fuzz::null_stream sink;
vistra::console con(sink, sink);   // warnings too; checker reports use fd 2 itself
vistra::settings cfg;
vistra::spectrum sp;   // one for all inputs: building one per input would cost more than reading

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    cfg.print_tab = true;
    // A small theoretical spectrum to compare with.
    sp.tmass[12] = 5.0;
    sp.tmass[41] = 250.0;
    sp.tmass[43] = 1000.0;
    sp.tmass[57] = 120.0;
    sp.tmass[9999] = 1.0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::scratch_dir() + "/exp.dat";
    fuzz::write_file(path, data, size);

    vistra::measured_spectrum exp;
    try {
        exp = vistra::read_experimental(con, path);
    } catch (const vistra::stop&) {
        return 0;
    }
    if (!exp.have_exp) fuzz::fail("exp.dat not seen");
    if (!(std::isfinite(exp.maxy) && exp.maxy > 0.0)) fuzz::fail("unusable scale kept");
    if (exp.mz_exp_max < 0) fuzz::fail("negative mz_exp_max");
    // Every peak takes at least two numbers, each a column and a blank.
    if (exp.iexp.size() > size / 2 + 1) fuzz::fail("more peaks than the file can hold");

    // The consumers are slow next to the reader; they only matter when there are peaks.
    if (exp.iexp.empty()) return 0;
    try {
        const vistra::normalisation norm = vistra::normalise(cfg, sp, exp, con);
        if (norm.mz_hi < exp.mz_exp_max) fuzz::fail("plot range ends below the measured peaks");
        const auto agr = vistra::compare_spectra(sp, exp, norm.tmax);
        if (!agr) fuzz::fail("no agreement figures for a measured spectrum");
        vistra::print_statistics(agr, con);
        vistra::print_match_score(agr, con);
    } catch (const vistra::stop&) {
    }
    return 0;
}
