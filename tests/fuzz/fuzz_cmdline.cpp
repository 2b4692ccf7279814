// The command line and the echo of the settings. The input is split at NUL bytes into the
// arguments (at most 12, so that ignored arguments past the ninth come up too).
#include <cstdint>
#include <string>
#include <vector>

#include "driver/cmdline.hpp"
#include "fuzz_support.hpp"
#include "support/console.hpp"
#include "support/stop.hpp"

namespace {

fuzz::null_stream sink;
vistra::console con(sink, sink);

bool blank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args{"vistra"};
    std::string cur;
    for (std::size_t i = 0; i < size && args.size() < 12; ++i) {
        if (data[i] == 0) {
            args.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(static_cast<char>(data[i]));
        }
    }
    if (args.size() < 12) args.push_back(cur);
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(args.size());

    vistra::settings cfg;
    try {
        cfg = vistra::read_command_line(argc, argv.data(), con);
        vistra::print_banner(cfg, con);
    } catch (const vistra::stop&) {
        return 0;
    }

    // The options worked out from the arguments directly: only arguments 1..9 count, each
    // through its first 80 characters; a value is the whole next argument, and an option in the
    // ninth position has none.
    bool print_tab = false, noiso = false, threshold = false, width = false, gen = false,
         lower = false;
    std::string fname, exp_file;
    for (int i = 1; i <= 9 && i < argc; ++i) {
        const std::string a = args[static_cast<std::size_t>(i)].substr(0, 80);
        auto has = [&](const char* opt) { return a.find(opt) != std::string::npos; };
        print_tab |= has("-p");
        noiso |= has("-i");
        threshold |= has("-a") || has("-t");
        width |= has("-w");
        gen |= has("-s");
        lower |= has("-m");
        if (has("-f")) {
            const std::string value = i < 9 && i + 1 < argc ? args[static_cast<std::size_t>(i + 1)] : "";
            fname = blank(value) ? "" : value;
        }
        if (a == "--exp") {
            const std::string value = i < 9 && i + 1 < argc ? args[static_cast<std::size_t>(i + 1)] : "";
            exp_file = blank(value) ? "" : value;
        }
    }
    if (cfg.print_tab != print_tab) fuzz::fail("-p seen differently");
    if (cfg.noiso != noiso) fuzz::fail("-i seen differently");
    if (cfg.fname != fname) fuzz::fail("file name after -f not the whole next argument");
    if (cfg.exp_file != exp_file) fuzz::fail("file name after --exp not the whole next argument");
    if (!threshold && cfg.chrg_thr != 0.001) fuzz::fail("threshold changed without -a or -t");
    if (!width && cfg.wdth != 0.0) fuzz::fail("width changed without -w");
    if (!gen && cfg.gen_sel != 0) fuzz::fail("generation changed without -s");
    if (!lower && cfg.mz_min != 10) fuzz::fail("lower mass limit changed without -m");
    if (cfg.mz_min < 1) fuzz::fail("lower mass limit below 1");
    if (cfg.res_kind != vistra::record_layout::none) fuzz::fail("layout chosen by the command line");
    return 0;
}
