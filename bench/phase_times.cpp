// Wall time of each phase of one run, in the working directory, as a run with VISTRA_TIMES=1
// prints them (the same phases, from the same code):
//   cd DIR && phase_times [vistra options]
// Outputs are written as a run writes them; the console lines are dropped. VISTRA_THREADS sets
// the threads as for vistra.
#include <cstdio>
#include <iostream>
#include <new>
#include <sstream>

#include "driver/cmdline.hpp"
#include "pipeline.hpp"
#include "support/console.hpp"
#include "support/stop.hpp"

int main(int argc, char** argv) {
    using namespace vistra;
    std::ostringstream out;
    console con(out, std::cerr);
    try {
        settings cfg = choose_result_file(read_environment(read_command_line(argc, argv, con), con));
        cfg.times = true;
        std::fprintf(stderr, "phase times, %d threads, %s\n", cfg.threads, cfg.fname.c_str());
        run_phases(cfg, con);
    } catch (const stop& s) {
        std::fprintf(stderr, "%s\n", s.what());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "phase_times: out of memory\n");
        return 1;
    }
}
