/*
 * Turns the named inputs into either a searchable library or a list of query spectra. Both readers
 * judge a named file's kind from its first bytes, while "-" skips that test and goes straight to
 * the MSP reader. MSP records and peak tables become search_spectrum values with prepared peaks;
 * entries of a saved index are handed on as stored. Damaged records go to the caller's skip_log,
 * whose finish must come after all reading to report the rest. An input list that yields nothing
 * ends in a stop.
 */
#include "search/sources.hpp"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>

#include "compare/exp_reader.hpp"
#include "support/console.hpp"
#include "support/fields.hpp"
#include "support/input_file.hpp"
#include "support/stop.hpp"

namespace vistra {

namespace {

// The kind of a file is judged from these bytes alone: a ##PEAK TABLE or ##TITLE= line beyond them
// is not found.
constexpr std::size_t head_size = 65536;

// The first bytes of a file; throws stop when it cannot be opened.
std::string head_of(const std::string& path) {
    std::string why;
    input_stream f = fopen_regular_input(path, why);
    if (!f) throw stop("cannot open " + path + ": " + why);
    std::string head(head_size, '\0');
    // Cut to what was read, so a short file leaves no trailing zero bytes and an empty one gives
    // an empty string, which both readers test for.
    head.resize(std::fread(head.data(), 1, head.size(), f.get()));
    // A short count alone could just be the end of the file; only the stream's error flag tells a
    // failed read apart.
    if (std::ferror(f.get())) throw stop("cannot read " + path);
    return head;
}

// Moves the texts out of rec, so the caller must not use them afterwards; both callers go straight
// on to the next record.
search_spectrum from_record(msp_record& rec) {
    search_spectrum s;
    s.name = std::move(rec.name);
    s.inchikey = std::move(rec.inchikey);
    s.formula = std::move(rec.formula);
    s.id = std::move(rec.id);
    s.peaks = prepare_peaks(rec.peaks);
    return s;
}

std::string joined(const std::vector<std::string>& files) {
    std::string s;
    // For example, a.msp and - give "a.msp, standard input".
    for (const std::string& f : files) s += (s.empty() ? "" : ", ") + (f == "-" ? "standard input" : f);
    return s;
}

// The ##TITLE= of a peak-table file, else its name.
std::string title_of(const std::string& head, const std::string& path) {
    std::istringstream in(head);
    for (std::string l; std::getline(in, l);) {
        if (l.rfind("##TITLE=", 0) != 0) continue;
        std::string t = l.substr(8);
        while (!t.empty() && (t.back() == '\r' || t.back() == ' ')) t.pop_back();
        while (!t.empty() && t.front() == ' ') t.erase(0, 1);
        // A blank title does not end the search; a later title line may still supply the name.
        if (!t.empty()) return t;
    }
    return path;
}

// A measured spectrum as vistra reads exp.dat; its warnings come out under this program's name.
search_spectrum read_peak_table(const std::string& path, const std::string& head) {
    // The reader's normal output is captured and dropped; only its warnings are passed on below.
    std::ostringstream quiet, warnings;
    console con(quiet, warnings);
    const measured_spectrum m = read_experimental(con, path);
    std::istringstream w(warnings.str());
    for (std::string l; std::getline(w, l);) {
        const std::string_view prefix = "vistra: warning: ";
        // A line without the prefix is passed on whole.
        search_warning(l.rfind(prefix, 0) == 0 ? l.substr(prefix.size()) : l);
    }
    std::vector<msp_peak> peaks;
    peaks.reserve(m.iexp.size());
    // Scaled to the table's maximum: an intensity of 50 with maxy 200 goes in as 0.25.
    for (const exp_peak& p : m.iexp) peaks.push_back({p.mz, p.inten / m.maxy});
    search_spectrum s;
    s.name = title_of(head, path);
    s.peaks = prepare_peaks(peaks);
    return s;
}

}  // namespace

void search_warning(std::string_view text) {
    std::cerr << "vistra-search: warning: " << text << '\n';
}

// The limit holds for the whole log, not per file: of 13 skipped records ten are shown and finish
// reports 3.
void skip_log::skipped(const std::string& file, const msp_warning& w) {
    if (shown_ < 10) {
        ++shown_;
        search_warning(msp_warning_text(file, w));
    } else {
        ++more_;
    }
}

void skip_log::finish() const {
    if (more_ > 0)
        search_warning(fields::compact(static_cast<long long>(more_)) +
                       " more damaged records skipped");
}

progress_meter::progress_meter() : on_(::isatty(2) == 1) {}
// Also clears the line when an exception unwinds the reader.
progress_meter::~progress_meter() { done(); }

void progress_meter::show(const std::string& text) {
    if (!on_) return;
    // Back to the first column and erase to the end of the line, so a shorter text leaves nothing
    // of a longer one.
    std::cerr << "\r\33[K" << text << std::flush;
    shown_ = true;
}

void progress_meter::done() {
    if (on_ && shown_) std::cerr << "\r\33[K" << std::flush;
    // Makes a repeated call, such as the destructor's after an explicit one, write nothing.
    shown_ = false;
}

library_index read_library(const std::vector<std::string>& files, int threads, skip_log& log) {
    // With several files an index cannot be used in place; its entries are added to the new index
    // in the loop below.
    if (files.size() == 1 && files[0] != "-" && looks_like_index(head_of(files[0]))) {
        library_index idx = open_index(files[0], threads);
        if (idx.size() == 0) throw stop("no library entry could be read from " + files[0]);
        return idx;
    }
    index_builder b;
    progress_meter meter;
    for (const std::string& path : files) {
        if (path != "-") {
            const std::string head = head_of(path);
            if (looks_like_index(head)) {
                const library_index idx = open_index(path, threads);
                unit_spectrum peaks;
                for (std::size_t e = 0; e < idx.size(); ++e) {
                    idx.spectrum(e, peaks);
                    b.add(idx.name(e), idx.inchikey(e), idx.formula(e), idx.id(e),
                          peaks.mz.data(), peaks.intensity.data(), peaks.mz.size());
                }
                continue;
            }
            if (head.empty()) throw stop(path + ": empty file, not an MSP library");
            if (!looks_like_msp(head)) {
                // A measured spectrum as one entry, so that a query can be scored against it.
                if (head.find("##PEAK TABLE") == std::string::npos)
                    throw stop(path + ": not an MSP library, a vistra-search index nor a peak table");
                b.add(read_peak_table(path, head));
                continue;
            }
        }
        msp_reader rd(path, [&](const msp_warning& w) { log.skipped(path, w); });
        msp_record rec;
        while (rd.next(rec)) {
            b.add(from_record(rec));
            // The count runs across all files, so the line changes at 16384, 32768 and so on.
            if (b.size() % 16384 == 0)
                meter.show("vistra-search: reading " + path + ": " +
                           fields::compact(static_cast<long long>(b.size())) + " entries");
        }
    }
    if (b.size() == 0) throw stop("no library entry could be read from " + joined(files));
    meter.show("vistra-search: indexing " + fields::compact(static_cast<long long>(b.size())) +
               " entries");
    library_index idx = b.finish(threads);
    meter.done();
    return idx;
}

std::vector<search_spectrum> read_queries(const std::vector<std::string>& files, skip_log& log) {
    std::vector<search_spectrum> out;
    for (const std::string& path : files) {
        if (path != "-") {
            const std::string head = head_of(path);
            if (head.empty()) throw stop(path + ": empty file, not a spectrum");
            // Unlike in read_library, there is no test for a saved index here.
            if (!looks_like_msp(head)) {
                if (head.find("##PEAK TABLE") == std::string::npos)
                    throw stop(path + ": neither MSP nor a peak table (##PEAK TABLE=) as in exp.dat");
                out.push_back(read_peak_table(path, head));
                continue;
            }
        }
        msp_reader rd(path, [&](const msp_warning& w) { log.skipped(path, w); });
        msp_record rec;
        while (rd.next(rec)) out.push_back(from_record(rec));
    }
    if (out.empty()) throw stop("no query could be read from " + joined(files));
    return out;
}

}  // namespace vistra
