// The command line and the echo of the settings. The input is split at NUL bytes into the
// arguments (at most 12, so that ignored arguments past the ninth come up too).
#include <cstdint>
#include <string>
#include <vector>

#include "driver/cmdline.hpp"
#include "driver/run_state.hpp"
#include "fuzz_support.hpp"
#include "support/stop.hpp"

namespace {

fuzz::null_stream sink;
vistra::run_state rs;   // one for all inputs; init_run_state resets the settings each time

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

    try {
        vistra::init_run_state(rs);
        rs.out = &sink;
        vistra::read_command_line(rs, static_cast<int>(args.size()), argv.data());
        vistra::print_banner(rs);
    } catch (const vistra::stop&) {
        return 0;
    }
    for (int i = 1; i <= 10; ++i)
        if (rs.arg[i].size() > 80) fuzz::fail("argument longer than 80 characters kept");
    if (!rs.arg[10].empty() && rs.arg[10].find_first_not_of(' ') != std::string::npos)
        fuzz::fail("tenth argument not empty");
    if (rs.mz_min < 1) fuzz::fail("lower mass limit below 1");
    return 0;
}
