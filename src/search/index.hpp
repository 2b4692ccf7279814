#pragma once
// The searchable library: every entry's prepared peaks and identifying texts, and for each
// integer mass the entries that have a peak there (ascending entry order) with the entry's
// forward-score weight at that mass. Built in memory from MSP records, saved to a file, and
// opened again by mmap without copying.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compare/scores.hpp"

namespace vistra {

// A library entry or a query: prepared peaks and the record's identifying texts as read.
struct search_spectrum {
    std::string name, inchikey, formula, id;
    unit_spectrum peaks;
};

constexpr unsigned segment_bits = 24;
constexpr std::uint64_t segment_size = std::uint64_t{1} << segment_bits;
double posting_weight_bound(unsigned code);
unsigned posting_weight_code(double ratio);

// Everything of the index as flat arrays; the pointers lead into memory the owning
// library_index keeps alive (its own vectors or a mapped file).
constexpr double weight_lo = 0x1p-40, weight_hi = 0x1p50;

struct index_view {
    std::uint64_t n_entries = 0, n_peaks = 0, n_masses = 0, text_bytes = 0;
    // Every posting weight lies in [weight_lo, weight_hi], where the search's single-precision
    // sums neither underflow nor overflow and its bound holds (of an index built in memory; the
    // search tells this of the posting lists it reads).
    bool weights_in_range = true;
    const std::uint64_t* peak_begin = nullptr;   // n_entries + 1
    const std::uint64_t* text_begin = nullptr;   // 4 * n_entries + 1: name, inchikey, formula, id
    const double* weight_sq = nullptr;           // per entry: sum of its forward weights squared
    const std::int32_t* mz = nullptr;            // n_peaks, ascending within an entry
    const double* intensity = nullptr;           // n_peaks
    const std::int32_t* masses = nullptr;        // n_masses, ascending
    const std::uint64_t* post_begin = nullptr;   // n_masses + 1
    const std::uint32_t* post_entry = nullptr;   // n_peaks, entry numbers from 0
    const float* post_weight = nullptr;          // n_peaks, forward weight of the entry's peak
    const char* text = nullptr;                  // text_bytes
    std::uint64_t n_segments = 1;
    const std::uint32_t* postings = nullptr;
};

class library_index {
public:
    library_index();
    ~library_index();
    library_index(library_index&&) noexcept;
    library_index& operator=(library_index&&) noexcept;

    std::size_t size() const { return static_cast<std::size_t>(v_.n_entries); }
    const index_view& view() const { return v_; }

    std::string_view name(std::size_t e) const { return field(e, 0); }
    std::string_view inchikey(std::size_t e) const { return field(e, 1); }
    std::string_view formula(std::size_t e) const { return field(e, 2); }
    std::string_view id(std::size_t e) const { return field(e, 3); }
    std::size_t peak_count(std::size_t e) const {
        return static_cast<std::size_t>(v_.peak_begin[e + 1] - v_.peak_begin[e]);
    }
    // A mapped index is checked where it is used, once, by the thread that uses it: these make
    // sure entry e's peaks (checksum and values), or the postings of mass number k (checksum),
    // are intact before they are read, and throw stop naming the file when not. The reader of
    // a posting list checks each entry number against size() and calls postings_damaged(k) for
    // one beyond; a weight needs no check, as the search passes over none for a weight out of
    // range.
    void check_peaks(std::size_t e) const {
        if (lazy_) check_peaks_slow(e);
    }
    void check_postings(std::size_t k) const {
        if (lazy_) check_postings_slow(k);
    }
    [[noreturn]] void postings_damaged(std::size_t k) const;
    // The entry's peaks as a spectrum the scores take (a copy).
    unit_spectrum spectrum(std::size_t e) const;
    void spectrum(std::size_t e, unit_spectrum& out) const;   // reusing out's storage

    // Writes the index to path (through a temporary file renamed over it when complete); throws
    // stop naming the file on failure.
    void save(const std::string& path, int threads) const;

    struct owned;   // the arrays of an index built in memory
    struct lazy;    // what is still to be checked of a mapped index

private:
    friend class index_builder;
    friend library_index open_index(const std::string& path, int threads);
    index_view v_;
    std::unique_ptr<owned> own_;
    std::unique_ptr<lazy> lazy_;
    void* map_ = nullptr;
    std::size_t map_size_ = 0;

    void check_peaks_slow(std::size_t e) const;
    void check_postings_slow(std::size_t k) const;
    void check_texts_slow(std::size_t e) const;
    std::string_view field(std::size_t e, int k) const {
        if (lazy_) check_texts_slow(e);
        const std::uint64_t a = v_.text_begin[4 * e + k], b = v_.text_begin[4 * e + k + 1];
        return {v_.text + a, static_cast<std::size_t>(b - a)};
    }
};

// Entries added one by one, in numbering order; finish() makes the postings.
class index_builder {
public:
    index_builder();
    ~index_builder();
    void add(const search_spectrum& s);
    void add(std::string_view name, std::string_view inchikey, std::string_view formula,
             std::string_view id, const std::int32_t* mz, const double* intensity,
             std::size_t n);
    std::size_t size() const;
    library_index finish(int threads);

private:
    std::unique_ptr<library_index::owned> own_;
};

// True when the first bytes of a file are those of a saved index.
bool looks_like_index(std::string_view head);

// Opens a saved index by mmap after checking its header, its table of block checksums and the
// offsets of its entries and posting lists; throws stop ("PATH: ...", one line) for a file
// that is cut, damaged, of another format version or written with the other byte order. The
// rest is checked on first use (see library_index::check_peaks).
library_index open_index(const std::string& path, int threads);

// The checksums of a byte range in blocks of 64 KiB, the first block seeded 0, the next 1, ...
// A saved index ends with those of its arrays (every byte after its 128-byte header up to this
// table); at offset 64 its header holds index_checksum of the arrays, which combines them, and
// at offset 72 index_checksum of its first 72 bytes.
std::vector<std::uint64_t> index_block_sums(const void* data, std::size_t size, int threads);
std::uint64_t index_checksum(const void* data, std::size_t size, int threads);

}  // namespace vistra
