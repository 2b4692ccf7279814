#pragma once
// MSP spectral libraries in the dialects that libraries are exported in (NIST, MoNA/MassBank,
// MS-DIAL/RIKEN, Golm), read as a stream of records so that a library of any size is read in
// bounded memory. Used by vistra-search for libraries and queries, and by vistra for a measured
// spectrum given as an MSP record.
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vistra {

struct msp_peak {
    double mz = 0.0;
    double intensity = 0.0;
};

// One record as read: its identifying fields as the file spells them (empty when missing) and its
// peaks in file order, unprepared.
struct msp_record {
    std::string name;       // Name, NAME, COMPOUND_NAME
    std::string inchikey;   // InChIKey, INCHIKEY
    std::string formula;    // Formula, FORMULA
    std::string id;         // DB#, ID
    std::vector<msp_peak> peaks;
    std::size_t line = 0;   // line of the record's first line, from 1
};

// A record that was skipped as damaged: where it stood and why.
struct msp_warning {
    std::size_t line = 0;
    std::string reason;
};

// Limits that keep memory bounded: a longer line, or a record with more peaks, makes its record
// damaged.
constexpr std::size_t msp_max_line = std::size_t{1} << 20;   // bytes, without the line end
constexpr std::size_t msp_max_peaks = 1000000;

// "FILE line N: REASON; record skipped" ("standard input" for "-").
std::string msp_warning_text(const std::string& path, const msp_warning& w);

// True when the start of a file reads as MSP: a "Name:"-like or "Num Peaks:"-like key line among
// its first lines (any case, after an optional UTF-8 byte-order mark).
bool looks_like_msp(std::string_view head);

class msp_reader {
public:
    // Reads path, or standard input for "-". Throws stop, naming the file, when it cannot be
    // opened or is not text (binary content), and when it is empty or its start does not look
    // like MSP (looks_like_msp). Each skipped record is passed to on_skip, if set.
    explicit msp_reader(const std::string& path,
                        std::function<void(const msp_warning&)> on_skip = {});
    ~msp_reader();
    msp_reader(const msp_reader&) = delete;
    msp_reader& operator=(const msp_reader&) = delete;

    // The next good record, in file order; false at the end of the file.
    bool next(msp_record& rec);

    const std::string& path() const;
    std::size_t records_read() const;      // good records returned so far
    std::size_t records_skipped() const;   // damaged records skipped so far

private:
    struct state;
    std::unique_ptr<state> st_;
};

}  // namespace vistra
