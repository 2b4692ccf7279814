#pragma once
// The exact-mass spectrum as both exact-mass files list it: every key of tdict in mass order with
// its value, its share of the largest value and its formula.
#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "spectrum/accumulate.hpp"
#include "support/quadtext.hpp"
#include "support/threads.hpp"

namespace vistra {

struct exact_peak {
    std::string_view key;      // 16 columns, as stored in tdict
    std::string_view formula;  // mdict formula without trailing blanks, cut before a NUL
    std::string_view scaled_text;   // scaled as both files show it: 7 columns, 2 decimals
    quad value = 0;            // tdict value read whole (0 when unreadable)
    quad scaled = 0;           // 1000 * value / amax (0 when that has no finite value)
    double mass = 0;           // the key read as a 128-bit number, then as a double
    bool mass_read = false;    // the key reads as a number
    bool same_formula = false;   // the formula equals the one of the peak before it
};

// The keys and formulas are the texts of the spectrum's dictionaries, not copies: a listing is
// valid while its spectrum lives unchanged. The scaled texts are the listing's own, each held once
// for the peaks that share it.
struct exact_listing {
    std::vector<exact_peak> peaks;   // ascending mass; NaN last; equal masses by text
    quad amax = 0;                   // largest tdict value
    // Keys stored at another width than 16, as listed (cut or blank-filled); the peaks' keys
    // point here for those.
    std::vector<std::deque<std::string>> listed_keys;
    std::vector<std::deque<std::string>> scaled_texts;   // per slice
};

// The texts of peak i, which lie all over the dictionaries, fetched for use a few peaks later.
inline void prefetch_texts(const exact_listing& l, std::size_t i) {
    if (i >= l.peaks.size()) return;
    __builtin_prefetch(l.peaks[i].key.data());
    __builtin_prefetch(l.peaks[i].formula.data());
}

// The slices that n peaks are cut into for up to `threads` threads: one per thread, each of a
// few thousand peaks at least, since a thread costs more than it saves on fewer.
inline std::size_t slice_count(std::size_t n, int threads) {
    return std::clamp<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), 1,
                                   std::max<std::size_t>(n / 4096, 1));
}
inline std::size_t slice_count(const exact_listing& l, int threads) {
    return slice_count(l.peaks.size(), threads);
}

// f(t, begin, end) for the peaks [begin, end) of every slice t of the listing, one slice per
// thread, side by side.
template <class F>
void for_each_slice(const exact_listing& l, int threads, F&& f) {
    const std::size_t nt = slice_count(l, threads), n = l.peaks.size();
    run_on_threads(nt, [&](std::size_t t) { f(t, t * n / nt, (t + 1) * n / nt); });
}

// Where a writer hands its text, piece by piece in order, so that a long text need not be held
// whole; a piece is valid during the call only.
using text_sink = std::function<void(std::string_view)>;

// The listing is gathered, sorted and scaled on up to `threads` threads.
exact_listing list_exact_masses(const spectrum& sp, int threads = 1);

// Accurate-mass scale 1000 * q / amax (multiplication first); 0 when amax is 0 or the value is
// not finite.
quad accurate_scale(quad q, quad amax);

// The tag of a peak whose formula repeats that of the peak before it in a file's own listing.
inline constexpr std::string_view iso_tag = "(iso)";

}  // namespace vistra
