#pragma once
// What the command line and the choice of the result file decide. Made once before the banner,
// const for the rest of the run.
#include <cstdint>
#include <optional>
#include <string>

namespace vistra {

constexpr int max_trj = 50000;   // trajectory numbers 1..max_trj
constexpr int max_gen = 10;      // generations 0..max_gen
constexpr int max_mz = 10000;    // integer masses 1..max_mz in tmass
constexpr int max_threads = 1024;

enum class record_layout { none, ei, cid };

// The spectra of result.mzML: none (no file), the exact-mass peaks, or those and the integer-mass
// peaks.
enum class mzml_spectra { none, exact, exact_and_integer };

struct settings {
    double chrg_thr = 0.001;   // a fragment counts when its weight is above it; < 0: weight 1
    double wdth = 0.0;         // relative SD of the weight broadening
    int gen_sel = 0;           // > 0: only records of this generation are used
    int mz_min = 10;           // lowest m/z of the output and comparison phases
    bool print_tab = false;
    bool noiso = false;        // one peak of the most abundant isotopes per fragment
    std::string fname;         // result file; empty until chosen
    record_layout res_kind = record_layout::none;
    bool layout_by_name = false;   // -f named the file, whose layout then follows its name
    std::string xname = "~/.mass_raw.agr";   // Grace template
    int threads = 1;                         // threads of the isotope sampling
    std::optional<std::uint64_t> seed;       // broadening from this seed instead of the clock
    mzml_spectra mzml = mzml_spectra::none;
    std::string record_name;   // result.msp's Name (VISTRA_NAME); empty: formula and source
    std::string inchikey;      // result.msp's InChIKey (VISTRA_INCHIKEY), when in that form
};

// The candidate result files, in the order they are looked for.
inline const std::string fname1 = "zurak.res", fname2 = "zurak_cid.res",
                         fname3 = "tmpzurak.res", fname4 = "tmpzurak_cid.res";

// A record's weight in the spectrum: its charge, or 1 for every fragment in the all-fragments
// mode. Both passes decide by it which records are used, so they always agree.
inline double fragment_weight(const settings& cfg, double chrg) {
    return cfg.chrg_thr < 0 ? 1.0 : chrg;
}
inline bool above_threshold(const settings& cfg, double weight) { return weight > cfg.chrg_thr; }
inline bool generation_selected(const settings& cfg, int gen) {
    return cfg.gen_sel <= 0 || gen == cfg.gen_sel;
}

}  // namespace vistra
