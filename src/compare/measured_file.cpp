/*
 * Settles what a measured-spectrum argument refers to and loads it as one spectrum. The argument
 * is first split into a path and an optional record choice, then the start of the file is tested
 * for MSP keys. An MSP library is streamed record by record until the chosen one turns up. Other
 * files are scanned once as JCAMP-DX, and the flags of that scan decide between the exp.dat
 * reading, the table just scanned and an error. Failures leave as a thrown stop, so a caller that
 * gets a value has a spectrum.
 */
#include "compare/measured_file.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <system_error>

#include "compare/jcamp_ms.hpp"
#include "compare/msp_reader.hpp"
#include "support/fields.hpp"
#include "support/input_file.hpp"
#include "support/raw_lines.hpp"
#include "support/stop.hpp"

namespace vistra {
namespace {

// A name or peak-count key has to start within these bytes for the file to be taken as an MSP
// library.
constexpr std::size_t head_size = 65536;        // what the MSP test looks at
constexpr std::size_t max_line = 1 << 20;       // no spectrum file has longer lines
constexpr int shown_skips = 10;                 // damaged MSP records named one by one

// An argument ending in '#' gives an empty choice, which is not the same as no choice: it is
// compared as a name instead of taking the first record.
struct located {
    std::string path;
    std::optional<std::string> choice;   // after the last '#': a record number or name
};

// A name that exists is a file name whole; otherwise the longest part before a '#' that exists
// is, and the text after that '#' chooses a record (a record name may hold '#' too). When no part
// exists, the part before the last '#' is the file that is missing.
located locate(const std::string& arg) {
    // The error_code overload makes a failed lookup count as "does not exist" instead of throwing.
    std::error_code ec;
    const std::size_t last = arg.rfind('#');
    if (last == std::string::npos || std::filesystem::exists(arg, ec)) return {arg, std::nullopt};
    // Tries the cuts from right to left: for "a#b.msp#3#x" first "a#b.msp#3", then "a#b.msp",
    // which if it exists leaves the choice "3#x". A '#' at index 0 ends the loop, since hash - 1
    // would wrap round and start the search again from the end.
    for (std::size_t hash = last; hash != std::string::npos;
         hash = hash == 0 ? std::string::npos : arg.rfind('#', hash - 1)) {
        if (std::filesystem::exists(arg.substr(0, hash), ec))
            return {arg.substr(0, hash), arg.substr(hash + 1)};
    }
    return {arg.substr(0, last), arg.substr(last + 1)};
}

std::string error_text(int err) { return err ? std::strerror(err) : "read error"; }


std::string trimmed(std::string_view s) {
    const std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    const std::size_t e = s.find_last_not_of(" \t\r");
    return std::string(s.substr(b, e - b + 1));
}

// Compares without regard to surrounding blanks or ASCII case; bytes outside A-Z must match
// exactly.
bool same_text(std::string_view a, std::string_view b) {
    const std::string x = trimmed(a), y = trimmed(b);
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
        auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (low(x[i]) != low(y[i])) return false;
    }
    return true;
}

std::string count_of(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A text from the file as one console line: control characters become '?'.
std::string printable(std::string s) {
    // The cast keeps bytes from 0x80 up, such as UTF-8 text, from comparing as negative and
    // turning into '?' where char is signed.
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return s;
}

measured_spectrum read_msp(const located& at, const std::string& arg, console& con) {
    std::optional<std::size_t> number;
    bool number_too_large = false;
    // A choice made only of digits is a record number, so a record whose name is all digits cannot
    // be picked by that name.
    if (at.choice && !at.choice->empty() &&
        at.choice->find_first_not_of("0123456789") == std::string::npos) {
        std::size_t n = 0;
        const auto r = std::from_chars(at.choice->data(), at.choice->data() + at.choice->size(), n);
        if (r.ec == std::errc()) number = n;
        else number_too_large = true;
    }
    const std::string& path = at.path;

    con.line(fields::free_line().text("Reading " + arg + " ..."));
    std::size_t ordinal = 0;               // records met so far, good and damaged
    std::optional<msp_warning> damaged;    // the chosen record, when it was skipped
    std::size_t skips = 0;
    // A bare "-" would mean standard input to the reader, hence "./-". The callback runs inside
    // reader.next(), so damaged records take their place in the numbering: if record 2 is damaged,
    // the next good one is still record 3.
    msp_reader reader(path == "-" ? "./-" : path, [&](const msp_warning& w) {
        ++ordinal;
        if (number && ordinal == *number) damaged = w;
        if (++skips <= shown_skips)
            con.warn(printable(msp_warning_text(path, w)));
    });
    // Sums up the warnings held back beyond the limit: 13 skips show 10 and then report 3 more.
    // Called once the search is over, before the result or the error.
    auto tell_skips = [&] {
        if (skips > shown_skips)
            con.warn(path + ": " + std::to_string(skips - shown_skips) +
                     " more damaged records skipped");
    };

    msp_record rec;
    while (!number_too_large && !damaged && reader.next(rec)) {
        ++ordinal;
        // The chosen record was skipped during this next(), which went on to a later good one;
        // that one must not stand in for it.
        if (damaged) break;
        // Without a choice the first readable record wins; with a text, the first in file order
        // whose name, InChIKey or id matches. The empty checks keep an empty choice from matching
        // a record that merely lacks those fields.
        const bool take = !at.choice ? true
                          : number   ? ordinal == *number
                                     : same_text(rec.name, *at.choice) ||
                                         (!rec.inchikey.empty() && same_text(rec.inchikey, *at.choice)) ||
                                         (!rec.id.empty() && same_text(rec.id, *at.choice));
        if (!take) {
            if (number && ordinal >= *number) break;
            continue;
        }
        tell_skips();
        con.note("measured spectrum: record " + std::to_string(ordinal) + " of " + path +
                 " (line " + std::to_string(rec.line) + "): " + printable(trimmed(rec.name)) + ", " +
                 count_of(rec.peaks.size(), "peak", "peaks"));
        std::vector<exp_peak> peaks;
        peaks.reserve(rec.peaks.size());
        for (const msp_peak& p : rec.peaks) peaks.push_back({p.mz, p.intensity});
        return measured_in_percent(std::move(peaks), arg);
    }
    tell_skips();
    if (damaged)
        throw stop("record " + *at.choice + " of " + path + " (line " +
                   std::to_string(damaged->line) + ") cannot be read: " + printable(damaged->reason));
    if (!at.choice) throw stop("no readable record in " + path);
    if (number || number_too_large)
        throw stop("no record " + *at.choice + " in " + path + ": it holds " +
                   count_of(ordinal, "record", "records"));
    throw stop("no record named \"" + printable(*at.choice) + "\" in " + path);
}

}  // namespace

measured_spectrum read_measured_file(const std::string& arg, console& con) {
    const located at = locate(arg);
    const std::string& path = at.path;
    std::string why;
    input_stream f = fopen_regular_input(path, why);
    if (!f) throw stop("cannot read measured spectrum " + path + ": " + why);

    std::string head(head_size, '\0');
    // Cleared so that an older error is not reported if the read fails without setting errno.
    errno = 0;
    // Cut to the bytes really read: the NUL padding of a short file would make looks_like_msp
    // reject it as binary.
    head.resize(std::fread(head.data(), 1, head.size(), f.get()));
    if (std::ferror(f.get())) throw stop("error reading " + path + ": " + error_text(errno));
    if (looks_like_msp(head)) {
        // The MSP reader opens the path itself, so this handle is closed first.
        f.reset();
        return read_msp(at, arg, con);
    }
    if (at.choice)
        throw stop(path + ": \"#" + printable(*at.choice) + "\" chooses a record, but " + path +
                   " is not an MSP library");

    // The head test consumed the start of the file, and the scan has to see it from the first
    // line.
    std::rewind(f.get());
    raw_lines lines(f.get(), path);
    const jcamp_ms j = scan_jcamp_ms([&](std::string& l) {
        bool longer = false;
        const bool got = lines.next(l, max_line, longer);
        if (longer)
            throw stop(path + ": a line longer than 1 MiB: not a measured spectrum in a form "
                              "vistra reads");
        return got;
    });
    // The line reader was built on this handle and must not be used from here on.
    f.reset();
    const std::string unknown = path + ": not a measured spectrum in a form vistra reads (an "
                                       "exp.dat peak table, an MSP library or a JCAMP-DX mass "
                                       "spectrum)";
    if (!j.jcamp) {
        if (!j.exp_labels) throw stop(unknown);
        return read_experimental(con, path, arg);
    }
    // Tested ahead of the table result because here the file's own ##MAXY= states the scale, which
    // the percent-of-largest conversion below would ignore.
    if (j.exp_dat_reads_it) return read_experimental(con, path, arg);
    // Comes before the test for a missing table, so that a bad line is reported by its number and
    // not as "no mass spectrum".
    if (!j.problem.empty()) throw stop(path + " " + j.problem);
    if (!j.found)
        throw stop(path + ": no mass spectrum as ##PEAK TABLE=(XY..XY) or ##XYPOINTS=(XY..XY) "
                          "in this JCAMP-DX file");
    con.line(fields::free_line().text("Reading " + arg + " ..."));
    con.note("measured spectrum: the JCAMP-DX table of " + path + " line " +
             std::to_string(j.table_line) + ", " + count_of(j.peaks.size(), "peak", "peaks"));
    return measured_in_percent(j.peaks, arg);
}

measured_spectrum read_measured(const settings& cfg, console& con) {
    if (cfg.exp_file.empty()) return read_experimental(con);
    return read_measured_file(cfg.exp_file, con);
}

void check_measured_file(const settings& cfg) {
    if (cfg.exp_file.empty()) return;
    // Takes the notes and warnings of this trial read, which are dropped; a stop still reaches the
    // caller.
    std::ostringstream quiet;
    console con(quiet, quiet);
    (void)read_measured_file(cfg.exp_file, con);
}

}  // namespace vistra
