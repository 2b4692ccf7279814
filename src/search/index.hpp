#pragma once
// The searchable library: every entry's prepared peaks and identifying texts, and for each
// integer mass the entries that have a peak there (ascending entry order) with a code of the
// entry's forward-score weight at that mass relative to the entry's norm. Built in memory from
// MSP records, saved to a file, and opened again by mmap without copying.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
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

// A posting: bits 0..23 the entry's number within its segment of 2^24 entries, bits 24..31 the
// code of its weight relative to the entry's norm.
constexpr unsigned segment_bits = 24;
constexpr std::uint64_t segment_size = std::uint64_t{1} << segment_bits;

// The number of segments of a library of n entries in segments of 2^bits.
constexpr std::uint64_t segment_count(std::uint64_t n, unsigned bits = segment_bits) {
    return n == 0 ? 1 : ((n - 1) >> bits) + 1;
}

// Weight codes. The weight W = nist_weight(mz, intensity) of a peak, taken as |W|, divided by the
// norm of its entry (the square root of the sum of W^2 over the entry's peaks) is at most
// posting_weight_bound(code) = 2^(-code/16). The bounds are 2^-(code/16) (integer division) times
// one of 16 fixed constants 2^(-j/16) (correctly rounded), an exact scaling, so that they are the
// same bits on every machine.
namespace detail {
constexpr double weight_steps[16] = {
    0x1.0000000000000p+0,  0x1.ea4afa2a490dap-1, 0x1.d5818dcfba487p-1, 0x1.c199bdd85529cp-1,
    0x1.ae89f995ad3adp-1, 0x1.9c49182a3f090p-1, 0x1.8ace5422aa0dbp-1, 0x1.7a11473eb0187p-1,
    0x1.6a09e667f3bcdp-1, 0x1.5ab07dd485429p-1, 0x1.4bfdad5362a27p-1, 0x1.3dea64c123422p-1,
    0x1.306fe0a31b715p-1, 0x1.2387a6e756238p-1, 0x1.172b83c7d517bp-1, 0x1.0b5586cf9890fp-1};
struct weight_table {
    double v[256];
};
constexpr weight_table make_weight_table() {
    weight_table t{};
    for (unsigned c = 0; c < 256; ++c)
        t.v[c] = weight_steps[c % 16] / static_cast<double>(std::uint64_t{1} << (c / 16));
    return t;
}
inline constexpr weight_table weight_bounds = make_weight_table();
}  // namespace detail

constexpr double posting_weight_bound(unsigned code) { return detail::weight_bounds.v[code & 255u]; }

// The largest code whose bound is >= ratio, the tightest valid one: 0 when ratio is NaN, infinite
// or above 1 (a bound of 1 always holds, no weight exceeding its entry's norm), 255 when ratio is
// below posting_weight_bound(255), 0 included.
inline unsigned posting_weight_code(double ratio) {
    if (!(ratio <= 1) || ratio == -std::numeric_limits<double>::infinity()) return 0;
    unsigned c = 0;   // bound(c) >= ratio throughout; the bounds descend
    for (unsigned step = 128; step > 0; step >>= 1)
        if (detail::weight_bounds.v[c + step] >= ratio) c += step;
    return c;
}

// Everything of the index as flat arrays; the pointers lead into memory the owning
// library_index keeps alive (its own arrays or a mapped file).
struct index_view {
    std::uint64_t n_entries = 0, n_peaks = 0, n_masses = 0, text_bytes = 0;
    std::uint64_t n_segments = 1;   // segment_count(n_entries)
    std::uint64_t n_wide = 0, wide_peaks = 0;
    const std::uint64_t* peak_begin = nullptr;   // n_entries + 1
    const std::uint64_t* text_begin = nullptr;   // 4 * n_entries + 1: name, inchikey, formula, id
    // n_peaks, ascending within an entry: the masses of the entries that are not wide (0 for the
    // wide ones)
    const std::uint16_t* mz16 = nullptr;
    const double* intensity = nullptr;           // n_peaks
    // The wide entries, those with a mass outside 1..65535 (masses go up to 1,000,000):
    const std::uint32_t* wide_entry = nullptr;   // n_wide, ascending
    const std::uint64_t* wide_begin = nullptr;   // n_wide + 1: their masses in wide_mz
    const std::int32_t* wide_mz = nullptr;       // wide_peaks, ascending within an entry
    const std::int32_t* masses = nullptr;        // n_masses, ascending
    // Mass list k, segment s: [post_begin[k * n_segments + s], post_begin[k * n_segments + s + 1]),
    // ascending by entry; entry = s * segment_size + (posting & 0xffffff), code = posting >> 24.
    const std::uint64_t* post_begin = nullptr;   // n_masses * n_segments + 1
    const std::uint32_t* postings = nullptr;     // n_peaks
    const char* text = nullptr;                  // text_bytes
};

// The masses of entry e when it is a wide entry (as many as its peaks), else nullptr.
inline const std::int32_t* wide_masses(const index_view& v, std::uint64_t e) {
    if (v.n_wide == 0) return nullptr;
    const std::uint32_t* w = std::lower_bound(v.wide_entry, v.wide_entry + v.n_wide, e);
    return w != v.wide_entry + v.n_wide && *w == e ? v.wide_mz + v.wide_begin[w - v.wide_entry] : nullptr;
}

// The postings of v's entries (v's peaks, wide tables and masses) in segments of 2^bits entries,
// bits <= segment_bits, on up to threads threads and the same for any number: what
// index_builder::finish makes with bits = segment_bits. post_begin has room for
// n_masses * segment_count(n_entries, bits) + 1 offsets, postings for n_peaks.
void make_postings(const index_view& v, unsigned bits, int threads, std::uint64_t* post_begin,
                   std::uint32_t* postings);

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
    // sure entry e's peaks (checksum and values), or the postings of mass number k in every
    // segment (checksum), are intact before they are read, and throw stop naming the file when
    // not. The reader of a posting list checks each entry number against size() and calls
    // postings_damaged(k) for one beyond; every code is a valid one.
    void check_peaks(std::size_t e) const {
        if (lazy_) check_peaks_slow(e);
    }
    void check_postings(std::size_t k) const {
        if (lazy_) check_postings_slow(k);
    }
    // True for a mapped index, which checks its parts on first use.
    bool checked_on_use() const { return lazy_ != nullptr; }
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

// Entries added one by one, in numbering order; finish() makes the postings. A posting's code is
// that of |W| / norm enlarged by a relative (2n + 8) * 2^-53 for an entry of n peaks, more than
// the rounding of the norm, so that its bound holds of the exact quotient; an entry with a weight
// outside 2^-500..2^500 (of no prepared spectrum) has code 0 throughout.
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
