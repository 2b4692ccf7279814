// Each phase takes what it reads by const reference and returns what it makes; the run is the
// list of them, in order.
#include "pipeline.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "compare/exp_reader.hpp"
#include "compare/match.hpp"
#include "compare/measured_file.hpp"
#include "driver/cmdline.hpp"
#include "driver/first_pass.hpp"
#include "output/exact_listing.hpp"
#include "output/formula_list.hpp"
#include "output/grace.hpp"
#include "output/jcamp.hpp"
#include "output/msp.hpp"
#include "output/mzml.hpp"
#include "output/normalise.hpp"
#include "output/result_json.hpp"
#include "output/svg.hpp"
#include "spectrum/accumulate.hpp"
#include "spectrum/random_table.hpp"
#include "support/output_file.hpp"

namespace vistra {
namespace {

// The wall time of each phase since the one before, when asked for.
class phase_clock {
public:
    phase_clock(bool on, console& con) : on_(on), con_(con) {}
    void lap(const char* phase) {
        if (!on_) return;
        const clock::time_point now = clock::now();
        note(phase, now - last_);
        last_ = now;
    }
    void total() {
        if (on_) note("total", clock::now() - start_);
    }

private:
    using clock = std::chrono::steady_clock;
    void note(const char* phase, clock::duration d) {
        char s[64];
        std::snprintf(s, sizeof s, "%.3f", std::chrono::duration<double>(d).count());
        con_.note_now(std::string("time ") + phase + " " + s + " s");
    }
    bool on_;
    console& con_;
    clock::time_point start_ = clock::now(), last_ = start_;
};

}  // namespace

void run_phases(const settings& cfg, console& con) {
    phase_clock clock(cfg.times, con);
    check_measured_file(cfg);
    print_banner(cfg, con);
    const first_pass_counts counts = first_pass(cfg, con);
    clock.lap("first_pass");
    random_table table = draw_random_table(counts, ndraw_default, cfg.threads);
    clock.lap("random_table");
    const spectrum sp = second_pass(cfg, counts, std::move(table), con);
    clock.lap("second_pass");
    const measured_spectrum exp = read_measured(cfg, con);
    clock.lap("read_exp");
    const normalisation norm = normalise(cfg, sp, exp, con);
    clock.lap("normalise");

    pending_outputs files;
    write_grace(cfg, sp, exp, norm, con, files);
    clock.lap("write_grace");
    write_result_jdx(sp, norm, con, files);
    clock.lap("write_result_jdx");
    const exact_listing listing = list_exact_masses(sp, cfg.threads);
    clock.lap("list_exact_masses");
    write_accuratemass_jdx(listing, cfg.threads, con, files);
    clock.lap("write_accuratemass_jdx");
    write_formula_list(listing, cfg.threads, con, files);
    clock.lap("write_formula_list");
    const auto agr = compare_spectra(sp, exp, norm.tmax);
    clock.lap("compare_spectra");
    write_msp(cfg, sp, norm, listing, agr, files);
    clock.lap("write_msp");
    write_result_json(cfg, counts, sp, norm, listing, exp, exp.source, agr, files);
    clock.lap("write_result_json");
    if (cfg.mzml != mzml_spectra::none) write_mzml(cfg, sp, norm, listing, files);
    clock.lap("write_mzml");
    write_svg(cfg, sp, exp, norm, agr, files);
    clock.lap("write_svg");

    print_statistics(agr, con);
    files.commit_all();
    clock.lap("commit");
    print_match_score(agr, con);
    con.end_run();
    clock.total();
    // Ends without taking apart the spectrum, its dictionaries and the listing: hundreds of
    // thousands of small blocks that the system takes back at once.
    std::exit(0);
}

}  // namespace vistra
