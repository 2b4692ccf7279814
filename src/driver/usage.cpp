/*
 * Holds the help and version texts and answers the arguments that ask for them. The arguments are
 * scanned from left to right, and the first request prints its text and ends the process, so a
 * caller goes on only when there was none. main calls this before it has a console or settings,
 * which is why the output goes straight through stdio and failures are reported here rather than
 * thrown as a stop.
 */
#include "driver/usage.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "driver/cmdline.hpp"

#ifndef VISTRA_VERSION
#error "VISTRA_VERSION comes from the project version in CMakeLists.txt"
#endif

namespace vistra {

// The std::string comes first so that + joins strings; two bare literals cannot be added.
std::string version_text() { return std::string("vistra ") + VISTRA_VERSION + "\n"; }
std::string version_number() { return VISTRA_VERSION; }

// A raw string, printed exactly as it stands, line breaks and indentation included. A closing
// parenthesis directly followed by a double quote would end it early, so the text must not contain
// that pair. The defaults and file names in it are typed by hand: a change to chrg_thr, mz_min or
// fname1 to fname4 in settings.hpp has to be repeated here.
std::string usage_text() {
    return R"(usage: vistra [-a] [-p] [-i] [-f NAME] [-t X] [-w X] [-s N] [-m N]
              [--export=mzML | --export=mzML+integer]
       vistra -h | --help | --version

vistra reads the result file of a Zurak fragmentation simulation, builds the
theoretical mass spectrum from the isotope patterns of its charged fragments,
writes it into the working directory and compares it with a measured spectrum
exp.dat when there is one.

Options (only the first nine arguments are read; the value of an option is
always the next argument):
  -a         every fragment counts, each with weight 1 (overview of fragments)
  -p         print the spectrum table on the console
  -f NAME    read the result file NAME; a name containing "cid" is read in the
             CID layout, any other in the EI layout
  -i         no isotope sampling: one peak per fragment at the mass of its most
             abundant isotopes; accuratemass.jdx and formula.txt get no peaks
  -t X       charge threshold (default 0.001): a fragment counts when its
             charge is greater; a negative X acts like -a. Only an upper-case
             E or D starts an exponent: write 1E-3 (1e-3 reads as 1)
  -w X       broaden each fragment's weight at random by a relative standard
             deviation X (when X > 1.0E-6)
  -s N       use only fragments of generation N (when N > 0)
  -m N       lowest m/z (default 10) of the 100 % reference, the console table
             and the plot; result.jdx still starts at m/z 10
  --export=mzML
             also write result.mzML, the exact-mass spectrum as mzML 1.1
  --export=mzML+integer
             the same with a second spectrum of the integer masses
  -h, --help print this text
  --version  print the version

Files read:
  zurak.res, zurak_cid.res, tmpzurak.res, tmpzurak_cid.res
             the result file in the working directory, unless -f names one
             (EI or CID layout; tmp...: a simulation still running)
  exp.dat    measured spectrum, from the working directory, when present
  ~/.mass_raw.agr
             Grace template, when present; without it mass.agr is not written

Files written into the working directory, each renamed over the older one only
when complete:
  result.jdx        integer-mass spectrum (JCAMP-DX)
  accuratemass.jdx  exact-mass spectrum with sum formulas (JCAMP-DX)
  formula.txt       every exact-mass peak with its formula
  mass.agr          Grace plot project (only with the template)
  result.msp        library record
  result.svg        mirror plot
  result.json       the whole run for scripts (schema: result.schema.json beside
                    the README)
  result.mzML       exact-mass spectrum as mzML (only with --export=mzML)

Environment:
  VISTRA_THREADS  number of threads (default: the machine's hardware threads)
  VISTRA_SEED     seed for the -w broadening (default: taken from the clock)
  VISTRA_NAME     Name of result.msp (default: formula and result file name)
  VISTRA_INCHIKEY InChIKey of result.msp (default: no InChIKey line)
  HOME            the directory holding .mass_raw.agr

Exit status: 0 after a complete run; 1 after a stop, with one line on standard
error. SIGINT, SIGTERM and SIGHUP remove the run's temporary files, leave the
older output files as they were and end the run by the signal (status 130, 143
and 129 in a shell).

More: README.md in the source tree (installed as share/doc/vistra/README.md
under the installation prefix) and the manual page, man vistra.
)";
}

void answer_help_or_version(int argc, const char* const* argv) {
    // Goes through all of argv, not just the nine arguments the usage text mentions, so a --help
    // in tenth place is still answered.
    for (int i = 1; i < argc; ++i) {
        // A string_view must not be built from a null pointer.
        if (!argv[i]) continue;
        const std::string_view a = argv[i];
        // -h as every tool reads it, unless it is an option's value (a file named "-h").
        const bool help = a == "--help" || (a == "-h" && !is_option_value(argc, argv, i));
        // Only -h gives way to an option before it: with "-f -h --version" the -h is taken as the
        // file name, the loop goes on and the version is printed, whereas "-f --version" prints
        // the version at once.
        if (!help && a != "--version") continue;
        const std::string text = help ? usage_text() : version_text();
        // With an item size of 1, fwrite returns the bytes taken, so a short count means failure.
        // The flush belongs to the test because fwrite may only have filled the buffer, and an
        // error such as a full disk then first shows when the buffer is written out.
        const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
                             std::fflush(stdout) == 0;
        if (!written) {
            std::fprintf(stderr, "vistra: cannot write standard output: %s\n", std::strerror(errno));
            std::exit(1);
        }
        // Leaving inside the loop is what makes the first request win: "--version --help" prints
        // only the version.
        std::exit(0);
    }
}

}  // namespace vistra
