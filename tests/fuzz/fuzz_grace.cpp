// The Grace template copier. The first 16 bytes set up a small run (mz_min, mz_hi, two theoretical
// peaks, whether exp.dat was seen and its scale, whether the file is committed); the rest is
// the template ~/.mass_raw.agr.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.hpp"
#include "output/grace.hpp"
#include "support/console.hpp"
#include "support/output_file.hpp"
#include "support/stop.hpp"

namespace {

fuzz::null_stream sink;
vistra::console con(sink, sink);
std::string work, tmpl;
vistra::spectrum sp;   // one for all inputs (cheaper than a new one each time); reset below

template <class T>
T take(const std::uint8_t*& p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string& dir = fuzz::scratch_dir();
    work = dir + "/work";
    const std::string home = dir + "/home";
    if (std::system(("mkdir -p '" + work + "' '" + home + "'").c_str()) != 0)
        fuzz::fail("cannot create the run directories");
    if (::setenv("HOME", home.c_str(), 1) != 0) fuzz::fail("cannot set HOME");
    if (::chdir(work.c_str()) != 0) fuzz::fail("cannot enter the work directory");
    tmpl = home + "/.mass_raw.agr";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t setup = 16;
    if (size < setup) return 0;
    const std::uint8_t* p = data;
    const std::int16_t mz_min = take<std::int16_t>(p);
    const std::int32_t mz_hi = take<std::int32_t>(p);
    const std::uint16_t m1 = take<std::uint16_t>(p);
    const std::uint16_t m2 = take<std::uint16_t>(p);
    const std::int32_t maxy = take<std::int32_t>(p);
    const std::uint8_t flags = take<std::uint8_t>(p);
    const std::uint8_t tail = take<std::uint8_t>(p);
    fuzz::write_file(tmpl, data + setup, size - setup);

    vistra::settings cfg;
    cfg.mz_min = mz_min;
    vistra::normalisation norm;
    // The plot range comes from masses up to 10000 or from measured m/z (any size).
    norm.mz_hi = (flags & 4) ? static_cast<long long>(mz_hi) * 1000003LL : mz_hi % 10006;
    sp.tmass[1 + m1 % vistra::max_mz] = 1.0 + tail;
    sp.tmass[1 + m2 % vistra::max_mz] = 3.5;
    norm.tmax = 3.5 + tail;
    vistra::measured_spectrum exp;
    exp.have_exp = flags & 1;
    if (exp.have_exp) {
        exp.maxy = maxy == 0 ? 1.0 : maxy / 100.0;
        exp.iexp.push_back({41.5, 2500.0});
        exp.iexp.push_back({static_cast<double>(mz_hi), static_cast<double>(maxy)});
    }
    const bool commit = flags & 2;

    bool written = false;
    try {
        vistra::pending_outputs files;
        vistra::write_grace(cfg, sp, exp, norm, con, files);
        // Not committed, the pending file goes when files does, as in a run that stops.
        if (commit) files.commit_all();
        written = commit;
    } catch (const vistra::stop&) {
    }
    if (fuzz::count_temp_files(work) != 0) fuzz::fail("temporary file left behind");

    const bool in_place = ::access((work + "/mass.agr").c_str(), F_OK) == 0;
    if (written != in_place) fuzz::fail(written ? "template present but no mass.agr"
                                                : "mass.agr in place without a commit");
    if (written) {
        // The first 410 lines are template lines of exactly 80 characters, then the data.
        const std::string agr = fuzz::read_file(work + "/mass.agr");
        std::size_t at = 0;
        for (int i = 0; i < 410; ++i) {
            const std::size_t nl = agr.find('\n', at);
            if (nl == std::string::npos || nl - at != 80) fuzz::fail("header line not 80 wide");
            at = nl + 1;
        }
        if (agr.find("\n &\n", at - 1) == std::string::npos) fuzz::fail("no end of data set");
    }
    ::unlink((work + "/mass.agr").c_str());
    sp.tmass[1 + m1 % vistra::max_mz] = 0.0;
    sp.tmass[1 + m2 % vistra::max_mz] = 0.0;
    return 0;
}
