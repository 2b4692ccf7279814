/*
 * Turns the command line and the VISTRA_THREADS variable into checked settings, and holds the help
 * and version texts. Arguments are read in one pass from left to right: libraries and queries add
 * up in the order given, while a repeated single-valued option keeps its last value. What must be
 * present is tested only after the pass, so options and queries may be mixed freely. Any bad input
 * throws stop with a message that main prints as one line; nothing is printed here.
 */
#include "search/options.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "driver/settings.hpp"
#include "support/stop.hpp"

#ifndef VISTRA_VERSION
#error "VISTRA_VERSION comes from the project version in CMakeLists.txt"
#endif

namespace vistra {

namespace {

// True only if the whole text is one number that fits a long long: "10" and "+10" pass, while "",
// "10x" and "1e3" fail. Callers check the lower bound themselves.
bool whole_number(std::string_view t, long long& v) {
    // from_chars takes a minus sign but no plus sign, so a leading plus is removed first.
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    const auto res = std::from_chars(t.data(), t.data() + t.size(), v);
    return !t.empty() && res.ec == std::errc() && res.ptr == t.data() + t.size();
}

// Carries the program name already, so main's named() adds nothing to it.
[[noreturn]] void usage_error(const std::string& what) {
    throw stop("vistra-search: " + what + " (see vistra-search --help)");
}

}  // namespace

// Takes options as "--name value" or "--name=value". The first bad argument throws, even if --help
// was given before it.
search_options read_search_options(int argc, const char* const* argv) {
    search_options o;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i] ? argv[i] : "";
        // A query is anything after "--", a lone "-" or an argument that does not start with "--".
        // Of these, one such as "-x" is refused before "--", as there are no short options; after
        // "--" it is a file name.
        if (options_end || a == "-" || a.size() < 2 || a.substr(0, 2) != "--") {
            if (!options_end && a.size() > 1 && a[0] == '-')
                usage_error("unknown option '" + std::string(a) + "'");
            o.queries.emplace_back(a);
            continue;
        }
        if (a == "--") {
            options_end = true;
            continue;
        }
        std::string name(a.substr(2)), value;
        bool has_value = false;
        // Splits at the first "=", so "--svg=a=b" gives the value "a=b". The value must be copied
        // out before resize cuts the name.
        if (const auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            has_value = true;
        }
        const bool takes_value = name == "library" || name == "top" || name == "save-index" ||
                                 name == "svg" || name == "rank-by";
        // A flag added to this list needs its own branch below, because the last else takes
        // whatever is left as --version.
        const bool flag = name == "tsv" || name == "rank-of-truth" || name == "help" ||
                          name == "version";
        if (!takes_value && !flag) usage_error("unknown option '--" + name + "'");
        if (flag && has_value) usage_error("option '--" + name + "' takes no value");
        // Tests has_value and not an empty value, so "--library=" is refused below instead of
        // swallowing the next argument. The next argument is taken as it stands, even if it begins
        // with "--".
        if (takes_value && !has_value) {
            if (i + 1 >= argc) usage_error("option '--" + name + "' needs a value");
            value = argv[++i];
        }
        if (name == "library") {
            if (value.empty()) usage_error("option '--library' needs a file name");
            o.libraries.push_back(value);
        } else if (name == "top") {
            long long k = 0;
            if (!whole_number(value, k) || k < 1)
                usage_error("--top needs a positive whole number, not '" + value + "'");
            // Larger requests are cut to 1000000 without a message; a number too big for long long
            // has already failed in whole_number.
            o.top = static_cast<std::size_t>(std::min<long long>(k, 1000000));
        } else if (name == "save-index") {
            if (value.empty()) usage_error("option '--save-index' needs a file name");
            o.save_index = value;
        } else if (name == "svg") {
            if (value.empty()) usage_error("option '--svg' needs a directory");
            o.svg_dir = value;
        } else if (name == "rank-by") {
            if (value == "mf") o.by = rank_by::mf;
            else if (value == "rmf") o.by = rank_by::rmf;
            else if (value == "composite") o.by = rank_by::composite;
            else if (value == "entropy") o.by = rank_by::entropy;
            else usage_error("--rank-by takes mf, rmf, composite or entropy, not '" + value + "'");
        } else if (name == "tsv") {
            o.tsv = true;
        } else if (name == "rank-of-truth") {
            o.rank_of_truth = true;
        } else if (name == "help") {
            o.help = true;
        } else {
            o.version = true;
        }
    }
    // Help and version need neither library nor query, so they return before those checks.
    if (o.help || o.version) return o;
    if (o.libraries.empty()) usage_error("no library given (--library FILE)");
    // Saving an index is a complete job by itself, so queries may be missing only then.
    if (o.queries.empty() && o.save_index.empty()) usage_error("no query given");
    return o;
}

// Gives a count from 1 to max_threads. A set variable takes precedence over the hardware count,
// and one set to an empty text is an error, not the same as unset.
int search_threads() {
    if (const char* t = std::getenv("VISTRA_THREADS")) {
        long long n = 0;
        if (!whole_number(t, n) || n < 1)
            throw stop(std::string("vistra-search: VISTRA_THREADS must be a positive integer, not \"") +
                       t + "\"");
        // The cap is applied in long long, before the cast, so a huge value cannot wrap around in
        // int.
        return static_cast<int>(std::min<long long>(n, max_threads));
    }
    const unsigned hw = std::thread::hardware_concurrency();
    // hardware_concurrency returns 0 when the count is unknown; one thread is used then.
    return hw == 0 ? 1 : static_cast<int>(std::min<unsigned>(hw, max_threads));
}

std::string search_version_text() { return std::string("vistra-search ") + VISTRA_VERSION + "\n"; }

// Plain text that nothing ties to the parser: a changed option name, default or score choice must
// be changed here as well. The raw string is printed exactly as laid out, line breaks included.
std::string search_usage_text() {
    return R"(usage: vistra-search [OPTIONS] --library LIB [--library LIB2 ...] QUERY...
       vistra-search --library LIB... --save-index FILE
       vistra-search --help | --version

vistra-search searches mass spectra against spectral libraries and lists, for
every query, the library entries that match it best.

Libraries (--library, may be repeated): MSP files in any common dialect (NIST,
MoNA/MassBank, MS-DIAL/RIKEN, Golm), or an index saved with --save-index,
recognised by its content. Entries are numbered 1, 2, ... across the files in
the order given; a record skipped as damaged takes no number.

Queries: MSP files (every record is one query; vistra's result.msp is one),
measured spectra in the form vistra reads as exp.dat (a JCAMP-DX peak table),
or "-" for MSP on standard input. Queries are numbered 1, 2, ... in order.

Options:
  --library FILE    a library (MSP or saved index); may be repeated
  --top K           hits per query (default 10)
  --tsv             tab-separated lines instead of the hit list:
                    query query_name rank entry entry_name formula inchikey
                    mf rmf composite entropy matched
  --rank-by SCORE   ranking score: mf (default), rmf, composite or entropy
  --rank-of-truth   the rank of each query's own compound (same first 14
                    characters of the InChIKey, else the same name), and a
                    summary of the top-1, top-5 and top-10 counts
  --save-index FILE write the library's index to FILE (opened by mmap later)
  --svg DIR         mirror plots of each query's three best hits, query up,
                    library entry down: DIR/query-Q-rank-R.svg
  --help            print this text
  --version         print the version
Options take their value as the next argument or after "="; "--" ends them.

Scores (peaks rounded to integer m/z, intensities relative to the largest):
  mf         NIST's forward composite match factor, 0..999
  rmf        the same with the query restricted to the entry's masses
  composite  vistra's composite match score, the query as the theory
  entropy    entropy similarity (Li et al., 2021), 0..1
  matched    number of masses present in both spectra

Environment:
  VISTRA_THREADS  number of threads (default: the machine's hardware threads);
                  the output is the same for any number

Exit status: 0 on success; 1 when no query or no library entry could be read,
on a usage error or on any other error, with one line on standard error.

More: the README (section "Library search: vistra-search") and the manual
page, man vistra-search.
)";
}

}  // namespace vistra
