// vistra: reads a fragmentation simulation's result file, builds the theoretical mass spectrum
// from the isotope patterns of its charged fragments, writes it, and compares it with a measured
// spectrum when one lies beside it. The settings come first; the phases then run once each, in
// the order of run_phases (pipeline.cpp). A phase that stops the run ends it here, with its
// message and status 1.
#include <cstdio>
#include <new>

#include "driver/cmdline.hpp"
#include "driver/usage.hpp"
#include "pipeline.hpp"
#include "support/console.hpp"
#include "support/interrupt.hpp"
#include "support/stop.hpp"

int main(int argc, char** argv) {
    using namespace vistra;
    install_interrupt_handlers();
    answer_help_or_version(argc, argv);
    console con;
    try {
        const settings cfg =
            choose_result_file(read_environment(read_command_line(argc, argv, con), con));
        run_phases(cfg, con);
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
