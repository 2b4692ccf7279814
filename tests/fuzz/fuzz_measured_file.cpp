// A file named with --exp, in whatever form: the recognition of its form, the JCAMP-DX scan and
// the MSP record choice, then the statistics on what was read.
#include <cmath>
#include <cstdint>
#include <string>

#include "compare/match.hpp"
#include "compare/measured_file.hpp"
#include "fuzz_support.hpp"
#include "support/console.hpp"
#include "support/stop.hpp"

namespace {

fuzz::null_stream sink;
vistra::console con(sink, sink);
vistra::spectrum sp;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sp.tmass[41] = 250.0;
    sp.tmass[43] = 1000.0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::scratch_dir() + "/measured";
    fuzz::write_file(path, data, size);
    // The first byte chooses how the file is named: whole, by record number or by record name.
    const std::string arg = size == 0 || data[0] % 3 == 0 ? path
                            : data[0] % 3 == 1            ? path + "#2"
                                                          : path + "#a";
    vistra::measured_spectrum exp;
    try {
        exp = vistra::read_measured_file(arg, con);
    } catch (const vistra::stop&) {
        return 0;
    }
    if (!exp.have_exp) fuzz::fail("a spectrum read but not marked as present");
    if (!(std::isfinite(exp.maxy) && exp.maxy > 0.0)) fuzz::fail("unusable scale");
    if (exp.mz_exp_max < 0) fuzz::fail("negative mz_exp_max");
    if (exp.maxy == 1.0 && exp.source == arg && arg != path) {
        // An MSP record in percent of its largest intensity: nothing above 100 but for the
        // rounding of that hundredth, and no infinity from a largest intensity near 0.
        for (const vistra::exp_peak& p : exp.iexp)
            if (p.inten > 100.0 * (1 + 1e-15)) fuzz::fail("above 100 %");
    }
    const auto agr = vistra::compare_spectra(sp, exp, 1000.0);
    if (!agr) fuzz::fail("no agreement figures for a measured spectrum");
    return 0;
}
