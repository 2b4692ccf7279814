#pragma once
#include <array>
#include <string_view>

#include "driver/settings.hpp"
#include "support/console.hpp"

namespace vistra {

// The two-character options, found anywhere in an argument, in the order they take effect.
inline constexpr std::array<std::string_view, 8> short_options = {"-a", "-p", "-f", "-i",
                                                                  "-t", "-w", "-s", "-m"};
// Long options, each matched as a whole argument. An argument is also searched for the short
// options, so no long option may hold one (checked below).
inline constexpr std::string_view mzml_option = "--export=mzML";
inline constexpr std::string_view mzml_integer_option = "--export=mzML+integer";
inline constexpr std::array<std::string_view, 4> long_options = {
    "--help", "--version", mzml_option, mzml_integer_option};

constexpr bool holds_short_option(std::string_view arg) {
    for (std::string_view o : short_options)
        if (arg.find(o) != std::string_view::npos) return true;
    return false;
}
static_assert([] {
    for (std::string_view o : long_options)
        if (holds_short_option(o)) return false;
    return true;
}(), "a long option holds a short option and would set it too");

// Options from arguments 1..9 (substring matching, value from the next argument, later wins;
// the long options as whole arguments).
// A value read otherwise than it was typed is worth a warning through con; the run goes on with
// the value as read.
// An argument that holds no option and is no option's value is warned of, with the spelling it
// is near, if any; so are arguments after the ninth.
settings read_command_line(int argc, const char* const* argv, console& con);
// Whether argument i (from 1) is the value of an option: the argument before it, one of the
// first nine as the command line reads them, holds -f, -t, -w, -s or -m.
bool is_option_value(int argc, const char* const* argv, int i);
// The thread count (VISTRA_THREADS, else the machine's hardware threads) and the broadening seed
// (VISTRA_SEED); a value that is not a number of the right kind stops the run. The name and
// InChIKey of result.msp (VISTRA_NAME, VISTRA_INCHIKEY); a key not in the InChIKey form is
// worth a warning through con and is left out.
settings read_environment(settings cfg, console& con);

// 14 upper-case letters, '-', 10 upper-case letters, '-', one upper-case letter.
bool is_inchikey(std::string_view key);
// The settings with the result file and its layout, unless -f named one (then the layout follows
// the name).
settings choose_result_file(settings cfg);
// Banner and the echo of the settings.
void print_banner(const settings& cfg, console& con);

}  // namespace vistra
