// vistra: reads a fragmentation simulation's result file, builds the theoretical mass spectrum
// from the isotope patterns of its charged fragments, writes it, and compares it with a measured
// spectrum when one lies beside it. The phases run once each, in this order; each takes what it
// reads by const reference and returns what it makes.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "compare/exp_reader.hpp"
#include "compare/match.hpp"
#include "driver/cmdline.hpp"
#include "driver/first_pass.hpp"
#include "driver/usage.hpp"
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
#include "support/console.hpp"
#include "support/interrupt.hpp"
#include "support/output_file.hpp"
#include "support/stop.hpp"

int main(int argc, char** argv) {
    using namespace vistra;
    install_interrupt_handlers();
    answer_help_or_version(argc, argv);
    console con;
    try {
        const settings cfg =
            choose_result_file(read_environment(read_command_line(argc, argv, con), con));
        print_banner(cfg, con);
        const first_pass_counts counts = first_pass(cfg, con);
        const spectrum sp =
            second_pass(cfg, counts, draw_random_table(counts, ndraw_default, cfg.threads), con);
        const measured_spectrum exp = read_experimental(con);
        const normalisation norm = normalise(cfg, sp, exp, con);

        pending_outputs files;
        write_grace(cfg, sp, exp, norm, con, files);
        write_result_jdx(sp, norm, con, files);
        const exact_listing listing = list_exact_masses(sp, cfg.threads);
        write_accuratemass_jdx(listing, con, files);
        write_formula_list(listing, con, files);
        const auto agr = compare_spectra(sp, exp, norm.tmax);
        write_msp(cfg, sp, norm, listing, agr, files);
        write_result_json(cfg, counts, sp, norm, listing, exp, "exp.dat", agr, files);
        if (cfg.mzml != mzml_spectra::none) write_mzml(cfg, sp, norm, listing, files);
        write_svg(cfg, sp, exp, norm, agr, files);

        print_statistics(agr, con);
        files.commit_all();
        print_match_score(agr, con);
        con.end_run();
        // Ends without taking apart the spectrum, its dictionaries and the listing: hundreds of
        // thousands of small blocks that the system takes back at once.
        std::exit(0);
    } catch (const stop& s) {
        con.flush();
        std::fprintf(stderr, "%s\n", s.what());
        return 1;
    } catch (const std::bad_alloc&) {
        con.flush();
        std::fprintf(stderr, "vistra: out of memory\n");
        return 1;
    }
}
