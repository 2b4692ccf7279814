// Wall time of each phase of one run, in the working directory, as main calls them:
//   cd DIR && phase_times [vistra options]
// Outputs are written as a run writes them. VISTRA_THREADS sets the threads as for vistra.
#include <chrono>
#include <cstdio>
#include <sstream>

#include "compare/exp_reader.hpp"
#include "compare/match.hpp"
#include "driver/cmdline.hpp"
#include "driver/first_pass.hpp"
#include "output/exact_listing.hpp"
#include "output/formula_list.hpp"
#include "output/grace.hpp"
#include "output/jcamp.hpp"
#include "output/msp.hpp"
#include "output/normalise.hpp"
#include "output/svg.hpp"
#include "spectrum/accumulate.hpp"
#include "spectrum/random_table.hpp"
#include "support/console.hpp"
#include "support/output_file.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

// Splits one run into adjoining laps: each lap starts at the clock reading that ended the one
// before, so total equals the time from construction to the last lap. Laps ending 0.2 s and 0.5 s
// after the start print 0.2 and 0.3, total 0.5.
struct stopwatch {
    clock_type::time_point t = clock_type::now();
    double total = 0;
    void lap(const char* what) {
        const auto now = clock_type::now();
        const double s = std::chrono::duration<double>(now - t).count();
        total += s;
        std::fprintf(stderr, "  %-26s %8.4f s\n", what, s);
        // Reusing now, not a fresh reading, charges the printing above to the next lap, so no time
        // drops out of total.
        t = now;
    }
};

}  // namespace

int main(int argc, char** argv) {
    using namespace vistra;
    // What con writes to these streams stays in memory, which keeps terminal output out of the
    // timings.
    std::ostringstream out, err;
    console con(out, err);
    stopwatch w;
    const settings cfg = choose_result_file(read_environment(read_command_line(argc, argv, con), con));
    std::fprintf(stderr, "phase times, %d threads, %s\n", cfg.threads, cfg.fname.c_str());
    w.lap("settings");
    const first_pass_counts counts = first_pass(cfg, con);
    w.lap("first pass");
    random_table table = draw_random_table(counts, ndraw_default, cfg.threads);
    w.lap("random table");
    // The table is moved in, so it must not be used after this call; counts must be the ones it
    // was drawn from.
    const spectrum sp = second_pass(cfg, counts, std::move(table), con);
    w.lap("second pass");
    const measured_spectrum exp = read_experimental(con);
    const normalisation norm = normalise(cfg, sp, exp, con);
    w.lap("exp.dat, normalise");
    // Collects the output of every writer below until commit_all, which therefore comes last and
    // has its own lap.
    pending_outputs files;
    write_grace(cfg, sp, exp, norm, con, files);
    write_result_jdx(sp, norm, con, files);
    w.lap("mass.agr, result.jdx");
    // Timed apart from the writers because three of them share this one listing.
    const exact_listing listing = list_exact_masses(sp, cfg.threads);
    w.lap("exact-mass listing");
    write_accuratemass_jdx(listing, con, files);
    write_formula_list(listing, con, files);
    w.lap("accuratemass, formula");
    const auto agr = compare_spectra(sp, exp, norm.tmax);
    write_msp(cfg, sp, norm, listing, agr, files);
    write_svg(cfg, sp, exp, norm, agr, files);
    w.lap("score, msp, svg");
    files.commit_all();
    w.lap("commit");
    std::fprintf(stderr, "  %-26s %8.4f s\n", "total", w.total);
    return 0;
}
