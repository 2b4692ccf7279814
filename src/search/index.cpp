// The library index in memory and on disk. A saved index is the header below followed by the
// arrays of index_view, each starting on an 8-byte boundary, in native byte order, then the
// checksums of the arrays' 64 KiB blocks. It is used straight from the mapped file. Opening checks
// the header, the block table and the small arrays of offsets, so that it costs little however
// large the index; every other block is checked by the first thread that reads it, and every
// value read from it is checked where it is used, so that nothing can lead outside the mapping.
#include "search/index.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>

#include "support/grow_array.hpp"
#include "support/input_file.hpp"
#include "support/output_file.hpp"
#include "support/stop.hpp"
#include "support/threads.hpp"

namespace vistra {

namespace {

constexpr char index_magic[8] = {'V', 'S', 'R', 'C', 'H', 'I', 'D', 'X'};
// Written as an ordinary integer, so a file from a machine of the other byte order shows
// 0x04030201 here, which open_index tells apart from plain damage.
constexpr std::uint32_t native_order = 0x01020304u;
constexpr std::uint32_t format_version = 3;

// Written to and read from the file as raw bytes, so the order and widths of the fields are the
// file format. file_size counts the header, the padded arrays and the block table together.
struct file_header {
    char magic[8];
    std::uint32_t byte_order;
    std::uint32_t version;
    std::uint64_t file_size;
    std::uint64_t n_entries, n_peaks, n_masses, text_bytes;
    std::uint64_t flags;        // none defined yet; must be 0
    std::uint64_t checksum;     // of the arrays, combined from the block table
    std::uint64_t header_sum;   // of the 128 bytes of the header with this field 0
    std::uint64_t n_wide, wide_peaks;
    std::uint64_t reserved[4];  // 0
};
static_assert(sizeof(file_header) == 128);

// The order of the arrays is fixed in three places that must agree: the sizes in lay_out, the
// pointers in sections and the numbers passed to at() in open_index.
constexpr int n_sections = 11;

// Byte offset of each array and the file size, for the given counts; false when they cannot
// describe a file of at most limit bytes.
struct layout {
    std::array<std::uint64_t, n_sections> offset{}, bytes{};
    std::uint64_t arrays_end = 0, blocks = 0, total = 0;
};

// 65536 bytes. The size is part of the format: the block table holds one sum per block of this
// length, counted from the end of the header.
constexpr std::size_t hash_block = 1u << 16;

bool lay_out(const file_header& h, std::uint64_t limit, layout& l) {
    const std::uint64_t ne = h.n_entries, np = h.n_peaks, nm = h.n_masses, nt = h.text_bytes,
                        nw = h.n_wide, nwp = h.wide_peaks;
    // Every count is at most the file size in elements; then nothing below overflows.
    if (ne > limit || np > limit || nm > limit || nt > limit) return false;
    if (ne >= 0xffffffffull) return false;   // entry numbers are 32-bit
    if (nw > ne || nwp > np) return false;
    const std::uint64_t nseg = segment_count(ne);
    // Tested by division, so that nm * nseg is known to stay within limit before the product is
    // formed below.
    if (nm > limit / nseg) return false;
    const std::uint64_t bytes[n_sections] = {8 * (ne + 1), 8 * (4 * ne + 1), 2 * np, 8 * np,
                                             4 * nw,       8 * (nw + 1),     4 * nwp, 4 * nm,
                                             8 * (nm * nseg + 1), 4 * np, nt};
    std::uint64_t at = sizeof(file_header);
    for (int s = 0; s < n_sections; ++s) {
        l.offset[s] = at;
        l.bytes[s] = bytes[s];
        at += bytes[s];
        // Rounds up to the next multiple of 8: an array ending at 153 puts the next one at 160,
        // one ending at 152 leaves it at 152. The header's 128 bytes are a multiple of 8 too.
        at = (at + 7) & ~std::uint64_t{7};
    }
    l.arrays_end = at;
    // Rounded up, so a short last block gets a sum of its own: 65537 bytes of arrays make 2 blocks
    // and a table of 16 bytes.
    l.blocks = (at - sizeof(file_header) + hash_block - 1) / hash_block;
    l.total = at + 8 * l.blocks;
    return true;
}

// Shifts with exclusive or and multiplications by odd numbers can each be undone, so different
// inputs give different results. 0 stays 0, which is why callers add or mix in something first.
std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

// One block: four independent lanes over 8-byte words, so that the hash runs at memory speed.
std::uint64_t block_hash(const unsigned char* p, std::size_t n, std::uint64_t seed) {
    constexpr std::uint64_t m = 0x9e3779b97f4a7c15ull;
    // The seed is the block's number, so equal contents in two places have different sums and
    // exchanged blocks are noticed.
    std::uint64_t h[4] = {seed, seed ^ 0x243f6a8885a308d3ull, seed ^ 0x13198a2e03707344ull,
                          seed ^ 0xa4093822299f31d0ull};
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32)
        for (int k = 0; k < 4; ++k) {
            // Copied rather than read through a cast pointer, because p carries no promise of
            // alignment.
            std::uint64_t w;
            std::memcpy(&w, p + i + 8 * k, 8);
            h[k] = (h[k] ^ w) * m;
            // A multiplication carries changes towards the high bits only; the shift brings them
            // back down before the next word comes in.
            h[k] ^= h[k] >> 29;
        }
    // The last n % 32 bytes, which fill no whole round of the four lanes, are hashed one by one.
    std::uint64_t tail = 0;
    for (std::size_t j = 0; i + j < n; ++j) {
        tail = (tail ^ p[i + j]) * 0x100000001b3ull;
    }
    // The different additions keep the lanes from being interchangeable. Adding n tells short
    // blocks of zeros apart: one zero byte and two zero bytes both leave tail at 0 and the lanes
    // at their seeds.
    return mix(h[0] ^ mix(h[1] + 1) ^ mix(h[2] + 2) ^ mix(h[3] + 3) ^ mix(tail + n));
}

// Each sum is mixed into the result of those before it, so their order counts as well as their
// values; size is the number of bytes the sums cover.
std::uint64_t combine_blocks(const std::vector<std::uint64_t>& part, std::uint64_t size) {
    std::uint64_t h = mix(size ^ 0x5bd1e9955bd1e995ull);
    for (std::uint64_t v : part) h = mix(h ^ v) + 0x9e3779b97f4a7c15ull;
    return h;
}

// Takes a copy, so the caller's header keeps its field. With that field set to 0 the sum does not
// depend on itself, and save and open_index compute the same value.
std::uint64_t header_sum(file_header h) {
    h.header_sum = 0;
    return index_checksum(&h, sizeof h, 1);
}

// 4194304 units of work, below which one thread does it all. The unit is the caller's: bytes for
// checksums and for opening, peaks in index_builder::finish.
bool fits_threads(std::size_t work) { return work >= (1u << 22); }

}  // namespace

// Thread t takes blocks t, t + nt, t + 2 nt and so on, and each writes elements of part that no
// other thread touches, so no lock is needed and the sums are the same for any number of threads.
// Of 200000 bytes the fourth and last block holds 3392. With no data the result is empty.
std::vector<std::uint64_t> index_block_sums(const void* data, std::size_t size, int threads) {
    const auto* p = static_cast<const unsigned char*>(data);
    const std::size_t blocks = (size + hash_block - 1) / hash_block;
    std::vector<std::uint64_t> part(blocks);
    const std::size_t nt = fits_threads(size) ? std::max(1, threads) : 1;
    run_on_threads(std::min(nt, std::max<std::size_t>(blocks, 1)), [&](std::size_t t) {
        for (std::size_t b = t; b < blocks; b += std::min(nt, blocks))
            part[b] = block_hash(p + b * hash_block, std::min(hash_block, size - b * hash_block), b);
    });
    return part;
}

std::uint64_t index_checksum(const void* data, std::size_t size, int threads) {
    return combine_blocks(index_block_sums(data, size, threads), size);
}

// The blocks of a mapped index not yet checked, and which entries and posting lists have been
// checked already (0 not yet).
// Threads race benignly: two may check the same block, both with the same outcome.
struct library_index::lazy {
    std::string path;
    // Start of the mapping, header included, while blocks are counted from the end of the header.
    // Neither base nor block_sum owns anything: both point into the mapping that the library_index
    // holds, whose address does not change when the index is moved.
    const unsigned char* base = nullptr;
    std::uint64_t arrays_end = 0;
    const std::uint64_t* block_sum = nullptr;
    std::unique_ptr<std::atomic<std::uint8_t>[]> block_ok, entry_ok, list_ok;

    [[noreturn]] void damaged(const std::string& what) const {
        throw stop(path + ": index damaged (" + what + ")");
    }
    // Checks the blocks that hold the n bytes at p.
    void bytes(const void* p, std::uint64_t n) const {
        // Without this an empty range at the very start would make at + n - 1 wrap round to a huge
        // block number.
        if (n == 0) return;
        // The position within the arrays, not the file. A range may straddle blocks: 8 bytes at
        // 65532 need block 0 and block (65532 + 7) / 65536 = 1.
        const std::uint64_t at = static_cast<std::uint64_t>(static_cast<const unsigned char*>(p) - base) -
                                 sizeof(file_header);
        for (std::uint64_t b = at / hash_block; b <= (at + n - 1) / hash_block; ++b) {
            if (block_ok[b].load(std::memory_order_acquire)) continue;
            // The last block ends with the arrays, so its length is cut to what is left; hashing a
            // full 64 KiB there would take in the block table.
            const std::uint64_t from = b * hash_block,
                                len = std::min<std::uint64_t>(hash_block, arrays_end - sizeof(file_header) - from);
            if (block_hash(base + sizeof(file_header) + from, static_cast<std::size_t>(len), b) != block_sum[b])
                damaged("checksum mismatch in block " + std::to_string(b + 1));
            // Marked after the comparison succeeded. A mismatch throws and leaves the mark at 0,
            // so a later read of the block fails again.
            block_ok[b].store(1, std::memory_order_release);
        }
    }
};

// Storage for an index made in memory. An index_builder fills it and finish hands it to the
// library_index, whose view points into these arrays. Peak arrays run parallel, one place per
// peak; wide_mz holds masses for the entries in wide_entry alone. masses, post_begin and postings
// stay empty until finish.
struct library_index::owned {
    grow_array<std::uint64_t> peak_begin, text_begin;
    grow_array<std::uint16_t> mz16;
    grow_array<double> intensity;
    grow_array<std::uint32_t> wide_entry;
    grow_array<std::uint64_t> wide_begin;
    grow_array<std::int32_t> wide_mz;
    std::vector<std::int32_t> masses;
    grow_array<std::uint64_t> post_begin;
    grow_array<std::uint32_t> postings;
    grow_array<char> text;
    // Each offset array has one element more than the ranges it describes, starting with 0, so
    // range i runs from element i to element i + 1 and an empty builder already has valid offsets.
    owned() {
        peak_begin.push_back(0);
        text_begin.push_back(0);
        wide_begin.push_back(0);
    }
};

library_index::library_index() = default;

library_index::~library_index() {
    // An index built in memory has no mapping; its arrays go with own_.
    if (map_) ::munmap(map_, map_size_);
}

// Copying the view is enough, since neither the arrays behind own_ nor the mapping change their
// address. The source must lose map_, or both destructors would unmap the same range.
library_index::library_index(library_index&& o) noexcept
    : v_(o.v_), own_(std::move(o.own_)), lazy_(std::move(o.lazy_)), map_(o.map_), map_size_(o.map_size_) {
    o.v_ = {};
    o.map_ = nullptr;
    o.map_size_ = 0;
}

library_index& library_index::operator=(library_index&& o) noexcept {
    // Assigning an index to itself would otherwise unmap the memory its view still points to.
    if (this != &o) {
        if (map_) ::munmap(map_, map_size_);
        v_ = o.v_;
        own_ = std::move(o.own_);
        lazy_ = std::move(o.lazy_);
        map_ = o.map_;
        map_size_ = o.map_size_;
        o.v_ = {};
        o.map_ = nullptr;
        o.map_size_ = 0;
    }
    return *this;
}

namespace {

// 0 does not count as narrow although it fits 16 bits, because 0 in mz16 marks the places of a
// wide entry. So 65535 is narrow, and 0 and 65536 are not.
bool is_narrow(std::int32_t m) { return m >= 1 && m <= 65535; }

}  // namespace

// Checks one entry of a mapped index: first the checksums of the blocks its peaks lie in, then the
// values. It needs lazy_, and it relies on peak_begin having been verified when the index was
// opened.
void library_index::check_peaks_slow(std::size_t e) const {
    if (lazy_->entry_ok[e].load(std::memory_order_acquire)) return;
    const std::uint64_t a = v_.peak_begin[e], b = v_.peak_begin[e + 1];
    lazy_->bytes(v_.mz16 + a, 2 * (b - a));
    lazy_->bytes(v_.intensity + a, 8 * (b - a));
    bool ok = true;
    if (const std::int32_t* m = wide_masses(v_, e)) {
        // The masses of a wide entry in wide_mz, at least one of them not 16-bit, and 0 in mz16.
        lazy_->bytes(m, 4 * (b - a));
        bool narrow = true;
        for (std::uint64_t i = 0; i < b - a; ++i) {
            // Strictly ascending, so a repeated mass is refused too. The zeros in mz16 are part of
            // the format and are checked with it.
            ok &= (i == 0 || m[i] > m[i - 1]) && v_.mz16[a + i] == 0;
            narrow &= is_narrow(m[i]);
        }
        // An entry whose masses all fit 16 bits belongs in mz16; one stored as wide is refused, so
        // each entry has one valid form.
        ok &= !narrow;
    } else {
        // The first mass must be above 0 and each later one above its predecessor, which makes all
        // of them nonzero: 41, 43, 43 fails at the third.
        for (std::uint64_t p = a; p < b; ++p) ok &= p > a ? v_.mz16[p] > v_.mz16[p - 1] : v_.mz16[p] > 0;
    }
    for (std::uint64_t p = a; p < b; ++p) ok &= std::isfinite(v_.intensity[p]) && v_.intensity[p] > 0;
    if (!ok) lazy_->damaged("peaks of entry " + std::to_string(e + 1));
    // Set last, so an entry that failed is examined again, and refused again, at the next read.
    lazy_->entry_ok[e].store(1, std::memory_order_release);
}

// Verifies the checksums of a mass's whole posting list, all segments at once. The entry numbers
// in it are not compared with n_entries here.
void library_index::check_postings_slow(std::size_t k) const {
    if (lazy_->list_ok[k].load(std::memory_order_acquire)) return;
    // The segments of one mass lie side by side.
    const std::uint64_t a = v_.post_begin[k * v_.n_segments], b = v_.post_begin[(k + 1) * v_.n_segments];
    lazy_->bytes(v_.postings + a, 4 * (b - a));
    lazy_->list_ok[k].store(1, std::memory_order_release);
}

void library_index::postings_damaged(std::size_t k) const {
    // An index in memory has no lazy_ and so no path; the message then says just "index".
    throw stop((lazy_ ? lazy_->path : std::string("index")) + ": index damaged (postings of mass " +
               std::to_string(v_.masses[k]) + ")");
}

// Keeps no mark per entry: the offsets are compared at each call, while blocks already hashed are
// skipped by their own marks.
void library_index::check_texts_slow(std::size_t e) const {
    const std::uint64_t* tb = v_.text_begin + 4 * e;
    // Four texts need five offsets; the fifth is the start of the next entry's first text, or the
    // end of all text. Their blocks are hashed before the values are used.
    lazy_->bytes(tb, 5 * 8);
    for (int i = 0; i < 4; ++i)
        if (tb[i + 1] < tb[i] || tb[i + 1] > v_.text_bytes) lazy_->damaged("texts of entry " + std::to_string(e + 1));
    // Within bounds after the loop: the offsets do not decrease and none exceeds text_bytes, so
    // tb[0] is covered as well.
    lazy_->bytes(v_.text + tb[0], tb[4] - tb[0]);
}

// Replaces what out held, so a caller going through many entries can pass the same object and
// reuse its memory. The peaks are checked before any is copied, and narrow masses are widened to
// 32 bits on the way.
void library_index::spectrum(std::size_t e, unit_spectrum& out) const {
    check_peaks(e);
    const std::uint64_t a = v_.peak_begin[e], b = v_.peak_begin[e + 1];
    if (const std::int32_t* m = wide_masses(v_, e)) {
        out.mz.assign(m, m + (b - a));
    } else {
        out.mz.assign(v_.mz16 + a, v_.mz16 + b);
    }
    out.intensity.assign(v_.intensity + a, v_.intensity + b);
}

unit_spectrum library_index::spectrum(std::size_t e) const {
    unit_spectrum s;
    spectrum(e, s);
    return s;
}

index_builder::index_builder() : own_(std::make_unique<library_index::owned>()) {}
index_builder::~index_builder() = default;

std::size_t index_builder::size() const { return own_->peak_begin.size() - 1; }

void index_builder::add(const search_spectrum& s) {
    add(s.name, s.inchikey, s.formula, s.id, s.peaks.mz.data(), s.peaks.intensity.data(),
        s.peaks.mz.size());
}

// Appends one entry to all arrays. The masses must be strictly ascending and the intensities
// finite and positive: nothing here tests that, but check_peaks_slow refuses a saved index where
// it does not hold. The texts are copied.
void index_builder::add(std::string_view name, std::string_view inchikey,
                        std::string_view formula, std::string_view id, const std::int32_t* mz,
                        const double* intensity, std::size_t n) {
    library_index::owned& o = *own_;
    const std::size_t e = size();
    // Stops before anything is appended, and keeps the number of entries below 0xffffffff, the
    // bound lay_out puts on a file.
    if (e + 1 >= 0xffffffffull) throw stop("the library has too many entries for an index");
    for (std::string_view t : {name, inchikey, formula, id}) {
        o.text.append(t.data(), t.size());
        // The end of one text is the start of the next. A first entry with "abc", "", "CH4" and
        // "7" leaves the offsets 0, 3, 3, 6, 7.
        o.text_begin.push_back(o.text.size());
    }
    // Stays true for an entry without peaks, which is therefore not listed as wide.
    bool narrow = true;
    for (std::size_t i = 0; i < n; ++i) narrow &= is_narrow(mz[i]);
    std::uint16_t* m16 = o.mz16.grow_by(n);
    if (narrow) {
        for (std::size_t i = 0; i < n; ++i) m16[i] = static_cast<std::uint16_t>(mz[i]);
    } else {
        // Places are taken in mz16 even though the masses go elsewhere, so that one peak_begin
        // serves mz16 and intensity alike.
        std::fill(m16, m16 + n, std::uint16_t{0});
        // Entries are added in ascending order, so wide_entry is sorted, as the binary search in
        // make_postings and the check at opening require.
        o.wide_entry.push_back(static_cast<std::uint32_t>(e));
        o.wide_mz.append(mz, n);
        o.wide_begin.push_back(o.wide_mz.size());
    }
    o.intensity.append(intensity, n);
    o.peak_begin.push_back(o.mz16.size());
}

namespace {

// Has to be called again whenever an array has grown, because growing may move its data and leave
// the view with old pointers.
void point_view(index_view& v, const library_index::owned& o) {
    v.n_entries = o.peak_begin.size() - 1;
    v.n_peaks = o.mz16.size();
    v.n_masses = o.masses.size();
    v.text_bytes = o.text.size();
    v.n_segments = segment_count(v.n_entries);
    v.n_wide = o.wide_entry.size();
    v.wide_peaks = o.wide_mz.size();
    v.peak_begin = o.peak_begin.data();
    v.text_begin = o.text_begin.data();
    v.mz16 = o.mz16.data();
    v.intensity = o.intensity.data();
    v.wide_entry = o.wide_entry.data();
    v.wide_begin = o.wide_begin.data();
    v.wide_mz = o.wide_mz.data();
    v.masses = o.masses.data();
    v.post_begin = o.post_begin.data();
    v.postings = o.postings.data();
    v.text = o.text.data();
}

// The masses of the entries' peaks, ascending, each once.
std::vector<std::int32_t> masses_present(const index_view& v) {
    std::vector<char> seen(65536, 0);
    for (std::uint64_t p = 0; p < v.n_peaks; ++p) seen[v.mz16[p]] = 1;   // 0: the wide entries'
    // A wide entry may also contain narrow masses, and these are in wide_mz alone. The union drops
    // what both lists have: 41, 43 and 43, 70000 give 41, 43, 70000.
    std::vector<std::int32_t> narrow, wide(v.wide_mz, v.wide_mz + v.wide_peaks), all;
    for (std::int32_t m = 1; m < 65536; ++m)
        if (seen[static_cast<std::size_t>(m)]) narrow.push_back(m);
    std::sort(wide.begin(), wide.end());
    wide.erase(std::unique(wide.begin(), wide.end()), wide.end());
    std::set_union(narrow.begin(), narrow.end(), wide.begin(), wide.end(), std::back_inserter(all));
    return all;
}

// A weight's code: |W| / norm enlarged by more than the rounding of the norm's sum of n squares,
// its square root and the division, so that the bound holds of the exact quotient. Where a
// weight's square could underflow or overflow, that rounding has no such limit: code 0, bound 1.
bool weight_in_range(double w) { return w == 0 || (w >= 0x1p-500 && w <= 0x1p500); }

}  // namespace

// A counting sort of all peaks by mass and, within a mass, by segment of 2^bits entries. One pass
// counts the postings per cell, the counts become offsets, and a second pass writes each posting
// in its place. post_begin needs room for n_masses * segments + 1 values and postings for n_peaks.
void make_postings(const index_view& v, unsigned bits, int threads, std::uint64_t* post_begin,
                   std::uint32_t* postings) {
    const std::uint64_t ne = v.n_entries, nm = v.n_masses, nseg = segment_count(ne, bits);
    const std::uint64_t cells = nm * nseg, mask = (std::uint64_t{1} << bits) - 1;
    // The number of a mass: a table for the 16-bit ones, a binary search for the rest.
    std::vector<std::uint32_t> slot16(65536, 0);
    for (std::uint64_t k = 0; k < nm; ++k)
        if (is_narrow(v.masses[k])) slot16[static_cast<std::size_t>(v.masses[k])] = static_cast<std::uint32_t>(k);
    // Correct for masses that are in v.masses; for another one it would give the place of the next
    // larger.
    auto wide_slot = [&](std::int32_t m) {
        return static_cast<std::uint64_t>(std::lower_bound(v.masses, v.masses + nm, m) - v.masses);
    };
    // Each thread a contiguous range of entries with offsets of its own per list: the postings
    // come out ascending by entry, the same for any number of threads.
    const std::size_t nt = static_cast<std::size_t>(
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(1, threads)), ne)));
    // A full row of counters per thread, so memory grows with threads times cells; finish limits
    // the threads for that reason.
    std::vector<std::uint64_t> at(nt * cells, 0);
    // Both passes must split the entries through this, since the offsets of the second come from
    // the counts of the first. 10 entries on 3 threads give 0 to 3, 3 to 6 and 6 to 10, ends
    // excluded. w is the first wide entry at or after e0 and then moves along with e.
    auto entries_of = [&](std::size_t t, std::uint64_t& e0, std::uint64_t& e1, std::uint64_t& w) {
        e0 = ne * t / nt;
        e1 = ne * (t + 1) / nt;
        w = static_cast<std::uint64_t>(std::lower_bound(v.wide_entry, v.wide_entry + v.n_wide, e0) - v.wide_entry);
    };
    run_on_threads(nt, [&](std::size_t t) {
        std::uint64_t e0, e1, w;
        entries_of(t, e0, e1, w);
        std::uint64_t* count = at.data() + t * cells;
        for (std::uint64_t e = e0; e < e1; ++e) {
            const std::uint64_t seg = e >> bits, a = v.peak_begin[e], b = v.peak_begin[e + 1];
            if (w < v.n_wide && v.wide_entry[w] == e) {
                const std::int32_t* m = v.wide_mz + v.wide_begin[w++];
                for (std::uint64_t i = 0; i < b - a; ++i) ++count[wide_slot(m[i]) * nseg + seg];
            } else {
                for (std::uint64_t p = a; p < b; ++p) ++count[slot16[v.mz16[p]] * nseg + seg];
            }
        }
    });
    // Turns counts into starting places, thread after thread within each cell. With two threads,
    // counts of 2 and 1 in cell 0 and 1 and 3 in cell 1 become starts 0 and 2, then 3 and 4;
    // post_begin is 0, 3, 7.
    std::uint64_t run = 0;
    for (std::uint64_t c = 0; c < cells; ++c) {
        post_begin[c] = run;
        for (std::size_t t = 0; t < nt; ++t) {
            const std::uint64_t n = at[t * cells + c];
            at[t * cells + c] = run;
            run += n;
        }
    }
    post_begin[cells] = run;
    run_on_threads(nt, [&](std::size_t t) {
        std::uint64_t e0, e1, w;
        entries_of(t, e0, e1, w);
        std::uint64_t* next = at.data() + t * cells;
        std::vector<double> weight;
        for (std::uint64_t e = e0; e < e1; ++e) {
            const std::uint64_t seg = e >> bits, a = v.peak_begin[e], n = v.peak_begin[e + 1] - a;
            const std::int32_t* wm = nullptr;
            if (w < v.n_wide && v.wide_entry[w] == e) wm = v.wide_mz + v.wide_begin[w++];
            auto mass = [&](std::uint64_t i) { return wm ? wm[i] : static_cast<std::int32_t>(v.mz16[a + i]); };
            if (weight.size() < n) weight.resize(static_cast<std::size_t>(n));
            double sum = 0;
            // One weight out of range sets every code of the entry to 0, since the norm that all
            // of them are divided by is affected.
            bool in_range = true;
            for (std::uint64_t i = 0; i < n; ++i) {
                const double x = std::fabs(nist_weight(mass(i), v.intensity[a + i]));
                in_range &= weight_in_range(x);
                weight[i] = x;
                sum += x * x;
            }
            // For weights 3 and 4 the sum is 25 and the shares are 0.6 and 0.8, each enlarged by
            // the factor 1 + 12 * 2^-53. Without peaks this divides by 0, but then the loop below
            // does not run.
            const double scale = (1 + static_cast<double>(2 * n + 8) * 0x1p-53) / std::sqrt(sum);
            const std::uint32_t low = static_cast<std::uint32_t>(e & mask);
            for (std::uint64_t i = 0; i < n; ++i) {
                const std::int32_t m = mass(i);
                const std::uint64_t k = wm ? wide_slot(m) : slot16[static_cast<std::size_t>(m)];
                const std::uint32_t code = in_range ? posting_weight_code(weight[i] * scale) : 0;
                // The low bits hold the entry's place within its segment and the bits from
                // segment_bits up hold the weight code. The two stay apart as long as bits is not
                // larger than segment_bits. The segment itself is not stored: it follows from the
                // cell.
                postings[next[k * nseg + seg]++] = low | code << segment_bits;
            }
        }
    });
}

// The view is set three times because each step needs the one before: the peaks to find the
// masses, the masses to size the posting arrays, and those arrays' final addresses for the
// finished index.
library_index index_builder::finish(int threads) {
    library_index::owned& o = *own_;
    library_index idx;
    point_view(idx.v_, o);
    o.masses = masses_present(idx.v_);
    point_view(idx.v_, o);
    const index_view& v = idx.v_;
    o.post_begin.grow_by(static_cast<std::size_t>(v.n_masses * v.n_segments + 1));
    o.postings.grow_by(static_cast<std::size_t>(v.n_peaks));
    point_view(idx.v_, o);
    // Threads for a large library, each with offsets for every list that take together at most
    // half a byte per peak.
    const std::uint64_t cells = v.n_masses * v.n_segments;
    std::uint64_t nt = fits_threads(static_cast<std::size_t>(v.n_peaks)) ? static_cast<std::uint64_t>(std::max(1, threads)) : 1;
    // Each thread's offsets take 8 bytes per cell, so 80 million peaks and 100000 cells allow
    // 80000000 / 1600000 = 50 threads. The inner maximum avoids dividing by 0 when there are no
    // masses.
    nt = std::max<std::uint64_t>(1, std::min(nt, v.n_peaks / (16 * std::max<std::uint64_t>(cells, 1))));
    make_postings(v, segment_bits, static_cast<int>(nt), o.post_begin.data(), o.postings.data());
    // The arrays change owner without moving, so the view set above stays valid. The builder gets
    // new, empty storage and can start another library.
    idx.own_ = std::move(own_);
    own_ = std::make_unique<library_index::owned>();
    return idx;
}

namespace {

std::array<std::pair<const void*, std::uint64_t>, n_sections> sections(const index_view& v,
                                                                        const layout& l) {
    const void* p[n_sections] = {v.peak_begin, v.text_begin, v.mz16,    v.intensity,
                                 v.wide_entry, v.wide_begin, v.wide_mz, v.masses,
                                 v.post_begin, v.postings,   v.text};
    std::array<std::pair<const void*, std::uint64_t>, n_sections> s;
    for (int i = 0; i < n_sections; ++i) s[i] = {p[i], l.bytes[i]};
    return s;
}

// The arrays with their padding as one stream of bytes, in blocks of the checksum's size:
// what the file holds after its header, without making it in memory.
template <class Block>
void for_each_block(const index_view& v, const layout& l, Block&& block) {
    static const char zeros[8] = {};
    std::vector<unsigned char> buf;
    buf.reserve(hash_block);
    // Collects bytes across array borders and passes on each full block, so every block but the
    // last has exactly hash_block bytes, as in the division by position that lazy::bytes makes.
    auto add = [&](const unsigned char* p, std::size_t n) {
        while (n > 0) {
            const std::size_t take = std::min(n, hash_block - buf.size());
            buf.insert(buf.end(), p, p + take);
            p += take;
            n -= take;
            if (buf.size() == hash_block) {
                block(buf.data(), buf.size());
                buf.clear();
            }
        }
    };
    // Counts from the header's size like lay_out, so the padding written here matches the offsets
    // stored there.
    std::uint64_t at = sizeof(file_header);
    for (const auto& [p, n] : sections(v, l)) {
        add(static_cast<const unsigned char*>(p), static_cast<std::size_t>(n));
        at += n;
        const std::uint64_t pad = ((at + 7) & ~std::uint64_t{7}) - at;
        add(reinterpret_cast<const unsigned char*>(zeros), static_cast<std::size_t>(pad));
        at += pad;
    }
    if (!buf.empty()) block(buf.data(), buf.size());
}

}  // namespace

void library_index::save(const std::string& path, int threads) const {
    // Zeroed as a whole, which sets flags and the reserved fields to the 0 that open_index
    // demands.
    file_header h{};
    std::memcpy(h.magic, index_magic, sizeof h.magic);
    h.byte_order = native_order;
    h.version = format_version;
    h.n_entries = v_.n_entries;
    h.n_peaks = v_.n_peaks;
    h.n_masses = v_.n_masses;
    h.text_bytes = v_.text_bytes;
    h.n_wide = v_.n_wide;
    h.wide_peaks = v_.wide_peaks;
    layout l;
    lay_out(h, ~std::uint64_t{0} >> 4, l);
    h.file_size = l.total;
    if (lazy_) {   // a mapped index is saved only once all of it has been checked
        // peak_begin is the first array, directly after the header, so this range covers every
        // block, padding included.
        lazy_->bytes(v_.peak_begin, l.arrays_end - sizeof h);
        for (std::size_t e = 0; e < size(); ++e) check_peaks(e), check_texts_slow(e);
        for (std::size_t k = 0; k < v_.n_masses; ++k)
            for (std::uint64_t s = 0; s < v_.n_segments; ++s) {
                // A posting stores the entry's place within its segment; the entry number is that
                // plus s * segment_size. In a short last segment the result can pass n_entries,
                // which the masks alone would not show.
                const std::uint64_t c = k * v_.n_segments + s;
                for (std::uint64_t p = v_.post_begin[c]; p < v_.post_begin[c + 1]; ++p)
                    if (s * segment_size + (v_.postings[p] & (segment_size - 1)) >= v_.n_entries)
                        postings_damaged(k);
            }
    }
    (void)threads;
    std::vector<std::uint64_t> parts;
    if (lazy_) {
        // All blocks have just been compared with this table and the layout is the same, so the
        // sums are copied instead of computed again.
        parts.assign(lazy_->block_sum, lazy_->block_sum + l.blocks);
    } else {
        for_each_block(v_, l, [&](const unsigned char* p, std::size_t n) {
            // The number of sums so far is the number of this block, the same seed that
            // lazy::bytes uses when it checks.
            parts.push_back(block_hash(p, n, parts.size()));
        });
    }
    h.checksum = combine_blocks(parts, l.arrays_end - sizeof h);
    // Last of all fields, since it covers the others, checksum included.
    h.header_sum = header_sum(h);

    output_file out(path);
    out.write(std::string_view(reinterpret_cast<const char*>(&h), sizeof h));
    // The arrays are gone through a second time because the header, which is written before them,
    // needs the checksum of all their blocks.
    for_each_block(v_, l, [&](const unsigned char* p, std::size_t n) {
        out.write(std::string_view(reinterpret_cast<const char*>(p), n));
    });
    out.write(std::string_view(reinterpret_cast<const char*>(parts.data()), 8 * parts.size()));
    out.commit();
}

// Looks at the first 8 bytes and nothing else, so true does not mean that open_index will accept
// the file. A shorter head gives false.
bool looks_like_index(std::string_view head) {
    return head.size() >= sizeof index_magic &&
           std::memcmp(head.data(), index_magic, sizeof index_magic) == 0;
}

namespace {

// The consistency of the arrays read at open, so that every offset read from them stays within
// the mapping; "" when they agree, else what is wrong.
std::string check_arrays(const index_view& v) {
    const std::uint64_t* pb = v.peak_begin;
    // First 0, last n_peaks and no step down in the loop: together these put every offset between
    // 0 and n_peaks.
    if (pb[0] != 0 || pb[v.n_entries] != v.n_peaks) return "peak offsets";
    for (std::uint64_t e = 0; e < v.n_entries; ++e)
        if (pb[e + 1] < pb[e]) return "peak offsets";
    // The text offsets of each entry are checked where they are read.
    if (v.text_begin[0] != 0 || v.text_begin[4 * v.n_entries] != v.text_bytes) return "text offsets";
    const std::uint64_t* qb = v.post_begin;
    const std::uint64_t cells = v.n_masses * v.n_segments;
    // Every peak has exactly one posting, so the lists end at n_peaks as well.
    if (qb[0] != 0 || qb[cells] != v.n_peaks) return "posting offsets";
    for (std::uint64_t c = 0; c < cells; ++c)
        if (qb[c + 1] < qb[c]) return "posting offsets";
    // Strictly ascending, as binary searches for a mass require.
    for (std::uint64_t m = 1; m < v.n_masses; ++m)
        if (v.masses[m] <= v.masses[m - 1]) return "mass list";
    // Each wide entry's masses take as many places in wide_mz as it has peaks.
    const std::uint64_t* wb = v.wide_begin;
    if (wb[0] != 0 || wb[v.n_wide] != v.wide_peaks) return "wide entries";
    for (std::uint64_t w = 0; w < v.n_wide; ++w) {
        const std::uint32_t e = v.wide_entry[w];
        // The order matters: e is compared with n_entries before it is used as an index into pb,
        // and wb is known not to decrease before the subtraction, which would wrap.
        if (e >= v.n_entries || (w > 0 && e <= v.wide_entry[w - 1]) || wb[w + 1] < wb[w] ||
            wb[w + 1] - wb[w] != pb[e + 1] - pb[e])
            return "wide entries";
    }
    return "";
}

}  // namespace

// Each test makes the next one possible: the file's size before the header is read, the header
// before the layout is computed from it, the real size before anything behind the header is
// touched, and checksums before values. Each failure throws stop with the path.
library_index open_index(const std::string& path, int threads) {
    std::string why;
    const int fd = open_regular_input(path, why);
    if (fd < 0) throw stop("cannot open " + path + ": " + why);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved first, because close may change errno.
        const int err = errno;
        ::close(fd);
        throw stop("cannot read " + path + ": " + std::strerror(err));
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    library_index idx;
    // mmap refuses a length of 0. An empty file stays unmapped and is turned away by the size test
    // below, before base is used.
    if (size > 0) {
        void* m = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (m == MAP_FAILED) {
            const int err = errno;
            ::close(fd);
            throw stop("cannot map " + path + ": " + std::strerror(err));
        }
        // Given to idx at once, so that its destructor unmaps the file whenever a later test
        // throws.
        idx.map_ = m;
        idx.map_size_ = static_cast<std::size_t>(size);
    }
    ::close(fd);
    // The mapping remains valid after its descriptor is closed.
    const auto* base = static_cast<const unsigned char*>(idx.map_);

    auto refuse = [&](const std::string& reason) { throw stop(path + ": " + reason); };
    if (size < sizeof index_magic || std::memcmp(base, index_magic, sizeof index_magic) != 0)
        refuse("not a vistra-search index");
    if (size < sizeof(file_header)) refuse("index cut short (its header is incomplete)");
    file_header h;
    std::memcpy(&h, base, sizeof h);
    // Before the version, which would be read with its bytes swapped from a file of the other
    // order.
    if (h.byte_order != native_order) {
        if (h.byte_order == __builtin_bswap32(native_order))
            refuse("index written on a machine of the other byte order; build it again here");
        refuse("index header damaged (byte-order mark)");
    }
    // Before the header's checksum, so that a file of another format version is reported as such
    // and not as damaged.
    if (h.version != format_version)
        refuse("index format version " + std::to_string(h.version) + ", this vistra-search reads " +
               std::to_string(format_version) + "; build it again");
    if (h.header_sum != header_sum(h)) refuse("index header damaged (checksum mismatch)");
    bool reserved_zero = h.flags == 0;
    for (std::uint64_t r : h.reserved) reserved_zero = reserved_zero && r == 0;
    if (!reserved_zero) refuse("index header damaged (unknown flags)");
    layout l;
    if (!lay_out(h, h.file_size, l) ||
        l.total != h.file_size)
        refuse("index header damaged (sizes)");
    if (size < h.file_size)
        refuse("index cut short (" + std::to_string(size) + " of " + std::to_string(h.file_size) +
               " bytes)");
    if (size > h.file_size) refuse("index has " + std::to_string(size - h.file_size) + " bytes too many");

    // The block table, then the arrays read at once: the offsets of entries and posting lists,
    // the masses and the wide entries' table, checked whole, so that what uses them needs no more.
    auto lz = std::make_unique<library_index::lazy>();
    lz->path = path;
    lz->base = base;
    lz->arrays_end = l.arrays_end;
    lz->block_sum = reinterpret_cast<const std::uint64_t*>(base + l.arrays_end);
    // Verifies the table of sums, not the blocks themselves; after this a block can be judged by
    // its own sum alone.
    if (combine_blocks(std::vector<std::uint64_t>(lz->block_sum, lz->block_sum + l.blocks),
                       l.arrays_end - sizeof h) != h.checksum)
        refuse("index damaged (checksum mismatch)");
    // The padding after each array is zero, so that every byte of the file is checked.
    for (int s = 0; s < n_sections; ++s) {
        const std::uint64_t end = l.offset[s] + l.bytes[s];
        const std::uint64_t next = s + 1 < n_sections ? l.offset[s + 1] : l.arrays_end;
        // Up to 7 bytes per array: after 10 bytes of text come 6 zeros.
        for (std::uint64_t b = end; b < next; ++b)
            if (base[b] != 0) refuse("index damaged (padding)");
    }
    // make_unique starts all elements at 0, so nothing counts as checked yet.
    lz->block_ok = std::make_unique<std::atomic<std::uint8_t>[]>(static_cast<std::size_t>(l.blocks));
    lz->entry_ok = std::make_unique<std::atomic<std::uint8_t>[]>(static_cast<std::size_t>(h.n_entries));
    lz->list_ok = std::make_unique<std::atomic<std::uint8_t>[]>(static_cast<std::size_t>(h.n_masses));
    index_view& v = idx.v_;
    v.n_entries = h.n_entries;
    v.n_peaks = h.n_peaks;
    v.n_masses = h.n_masses;
    v.text_bytes = h.text_bytes;
    v.n_segments = segment_count(h.n_entries);
    v.n_wide = h.n_wide;
    v.wide_peaks = h.wide_peaks;
    // Numbers follow the order in lay_out. The mapping starts on a page and every offset is a
    // multiple of 8, so the casts below give aligned pointers.
    auto at = [&](int s) { return base + l.offset[s]; };
    v.peak_begin = reinterpret_cast<const std::uint64_t*>(at(0));
    v.text_begin = reinterpret_cast<const std::uint64_t*>(at(1));
    v.mz16 = reinterpret_cast<const std::uint16_t*>(at(2));
    v.intensity = reinterpret_cast<const double*>(at(3));
    v.wide_entry = reinterpret_cast<const std::uint32_t*>(at(4));
    v.wide_begin = reinterpret_cast<const std::uint64_t*>(at(5));
    v.wide_mz = reinterpret_cast<const std::int32_t*>(at(6));
    v.masses = reinterpret_cast<const std::int32_t*>(at(7));
    v.post_begin = reinterpret_cast<const std::uint64_t*>(at(8));
    v.postings = reinterpret_cast<const std::uint32_t*>(at(9));
    v.text = reinterpret_cast<const char*>(at(10));
    {
        // What check_arrays reads: the offsets of peaks, wide entries and postings, the wide entry
        // numbers, the masses, and of the text offsets the first and the last. Those blocks must
        // be hashed before it runs.
        std::vector<std::pair<const unsigned char*, std::uint64_t>> eager;
        for (int s : {0, 4, 5, 7, 8}) eager.push_back({at(s), l.bytes[s]});
        eager.push_back({at(1), 8});
        eager.push_back({at(1) + 8 * 4 * h.n_entries, 8});
        const std::size_t nt = fits_threads(static_cast<std::size_t>(l.bytes[0] + l.bytes[8]))
                                   ? static_cast<std::size_t>(std::max(1, std::min(threads, 4)))
                                   : 1;
        run_on_threads(nt, [&](std::size_t t) {
            for (const auto& [p, n] : eager) {
                // Every thread takes a share of each array: of 1000 bytes on 4 threads, thread 1
                // has 250 to 500. A block at a border may be hashed by two threads, with the same
                // result.
                const std::uint64_t from = n * t / nt, to = n * (t + 1) / nt;
                lz->bytes(p + from, to - from);
            }
        });
    }
    const std::string fault = check_arrays(v);
    if (!fault.empty()) refuse("index damaged (inconsistent " + fault + ")");
    // From here the index owns the marks, and its check functions can use them.
    idx.lazy_ = std::move(lz);
    return idx;
}

}  // namespace vistra
