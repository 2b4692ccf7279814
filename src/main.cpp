// vistra: reads a fragmentation simulation's result file, builds the theoretical mass spectrum
// from the isotope patterns of its charged fragments, writes it, and compares it with a measured
// spectrum when one lies beside it. The phases run once each, in this order.
#include <cstdio>
#include <exception>
#include <iostream>

#include "compare/exp_reader.hpp"
#include "compare/match.hpp"
#include "driver/cmdline.hpp"
#include "driver/result_reader.hpp"
#include "driver/run_state.hpp"
#include "driver/usage.hpp"
#include "output/formula_list.hpp"
#include "output/grace.hpp"
#include "output/jcamp.hpp"
#include "output/normalise.hpp"
#include "spectrum/accumulate.hpp"
#include "support/interrupt.hpp"
#include "support/stop.hpp"

int main(int argc, char** argv) {
    using namespace vistra;
    install_interrupt_handlers();
    answer_help_or_version(argc, argv);
    run_state rs;
    try {
        init_run_state(rs);
        read_command_line(rs, argc, argv);
        choose_result_file(rs);
        print_banner(rs);
        reset_accumulators(rs);
        first_pass(rs);
        draw_random_table(rs);
        second_pass(rs);
        read_experimental(rs);
        normalise(rs);
        write_grace(rs);
        write_result_jdx(rs);
        write_accuratemass_jdx(rs);
        write_formula_list(rs);
        print_statistics(rs);
        close_files(rs);
        print_match_score(rs);
    } catch (const stop& s) {
        std::cout.flush();
        std::fprintf(stderr, "%s\n", s.what());
        return 1;
    } catch (const std::bad_alloc&) {
        std::cout.flush();
        std::fprintf(stderr, "vistra: out of memory\n");
        return 1;
    }
    std::cout.flush();
    return 0;
}
