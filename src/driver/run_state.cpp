/*
 * Puts a run_state into its starting state, empties the spectrum accumulators before they are
 * filled, and commits the output files at the end, all on the instance handed in.
 */
#include "driver/run_state.hpp"

#include <algorithm>

namespace vistra {

// Leaves tmass, tdict, checksum2 and the counters untouched, so they start at zero or empty only
// in a freshly constructed run_state.
void init_run_state(run_state& rs) {
    rs.chrg_thr = 0.001;
    rs.wdth = 0.0;
    rs.gen_sel = 0;
    rs.mz_min = 10;
    rs.print_tab = false;
    rs.noiso = false;
    rs.fname.clear();
    rs.res_kind = 0;
    rs.xname = "~/.mass_raw.agr";
    rs.fname1 = "zurak.res";
    rs.fname2 = "zurak_cid.res";
    rs.fname3 = "tmpzurak.res";
    rs.fname4 = "tmpzurak_cid.res";
    for (auto& a : rs.arg) a.clear();
    rs.xx.assign(100, 0.0);
    rs.iexp.clear();
    rs.have_exp = false;
    rs.maxy = 1.0;
    rs.mz_exp_max = 0;
    rs.formula.clear();
    rs.dict.init(1024);
    rs.mdict.init(1024);
}

void reset_accumulators(run_state& rs) {
    std::fill(rs.tmass.begin(), rs.tmass.end(), 0.0);
    rs.tdict.init(1024);
    rs.mdict.init(1024);
}

void close_files(run_state& rs) {
    if (rs.agr) {
        rs.agr->commit();
        rs.agr.reset();
    }
    for (auto& file : rs.written) file->commit();
    // Emptying the list, like resetting agr above, keeps a second call from committing the same
    // files again.
    rs.written.clear();
}

}  // namespace vistra
