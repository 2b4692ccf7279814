#pragma once
// The events of the sampler: the draws of an atom row that do not take its element's most likely
// isotope. Invariant: an event list holds exactly the draws whose number fails likely_test for
// its row's element, in draw order, with the isotope each takes; every other draw takes the
// likely isotope. Every kernel (instruction set) of the search finds the same lists.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "spectrum/sampling.hpp"
#include "spectrum/sampling_tree.hpp"

namespace vistra {

// The instruction sets that the search of the random table for events comes in; `best` takes the
// widest the processor has. Every one gives the same lists.
enum class sampling_kernels { best, baseline, avx2, avx512 };

// Whether this processor (and build) can run k; best and baseline always can.
bool sampling_kernels_available(sampling_kernels k);

}  // namespace vistra

namespace vistra::sampler {

// Most draws of an atom take its element's most likely isotope. Only the others, the events,
// are looked at one by one: the tree walk follows draws by the class of their partial sum, and
// a draw changes class only where one of its atoms takes another isotope than the likely one.

// The isotope that takes the widest share of the uniform draws in [0, 1).
int likely_isotope(const isotope_intervals& e);

// The draws that choose isotope `ref` are those in (lo, hi] (lo: the end below, or none for the
// first isotope) and at or above 0; for the last isotope, those that choose no other. The same
// ordered comparisons as chosen_isotope (sampling_events.cpp), so NaN and every interval end fall
// the same way.
struct likely_test {
    double lo = 0.0, hi = 0.0;
    bool has_lo = false, last = false, always = false;

    likely_test(const isotope_intervals& e, int ref) {
        always = e.n == 1;
        last = ref == e.n - 1;
        if (always) return;
        if (last) {
            hi = e.cum[e.n - 2];
        } else {
            hi = e.cum[ref];
            has_lo = ref > 0;
            if (has_lo) lo = e.cum[ref - 1];
        }
    }
    bool holds(double r) const {
        if (always) return true;
        const bool up_to = (r >= 0.0) & (r <= hi);
        if (last) return !up_to;
        return up_to & (!has_lo | (r > lo));
    }
};

// The draws of one atom row, for one element, that do not take its likely isotope, in draw
// order, and the isotope each takes; an element of two isotopes has only one other to take.
struct event_list {
    long long row = 0;
    const isotope_intervals* e = nullptr;
    int ref = 0;
    int fixed = -1;                      // the isotope of every event, or -1: see iso
    std::size_t events = 0;              // how many
    // The draws, 16 bits each: those of draws b * 65536 .. b * 65536 + 65535 are low[starts[b]]
    // .. low[starts[b + 1] - 1], less b * 65536. Where more than one draw in 16 is an event, one
    // bit per draw (draw j: bit j % 64 of bits[j / 64]) takes less memory.
    std::vector<std::uint16_t> low;
    std::vector<std::size_t> starts;
    std::vector<std::uint64_t> bits;
    std::vector<std::uint8_t> iso;       // by event
};

// f(j, i) for event i, draw j, in draw order.
template <class F>
[[gnu::always_inline]] inline void for_each_event(const event_list& l, F&& f) {
    if (!l.bits.empty()) {
        std::size_t i = 0;
        for (std::size_t w = 0; w < l.bits.size(); ++w)
            for (std::uint64_t b = l.bits[w]; b != 0; b &= b - 1)
                f(static_cast<std::uint32_t>(64 * w + static_cast<std::size_t>(std::countr_zero(b))), i++);
        return;
    }
    for (std::size_t b = 0; b + 1 < l.starts.size(); ++b) {
        const auto base = static_cast<std::uint32_t>(b << 16);
        for (std::size_t i = l.starts[b]; i < l.starts[b + 1]; ++i) f(base + l.low[i], i);
    }
}

// Writes the draws of j0 .. j1 - 1 that fail t to out[n], out[n + 1], ... (and may write up to
// 16 places past the last); returns the new n.
using event_chunk = std::size_t (*)(const likely_test& t, const double* x, int j0, int j1,
                                    std::uint32_t* out, std::size_t n);

// The search in kernels k; throws std::invalid_argument when this processor cannot run them.
event_chunk finder_for(sampling_kernels k);

// The event list of every (atom row, element) that some tree atom has, and for each segment
// the index of its first atom in atom_list, which gives every atom its list.
struct tree_events {
    std::vector<event_list> lists;
    std::size_t most_on_a_path = 0;   // events of the atoms from the root to any segment's end
    std::vector<std::uint32_t> seg_atom0;
    std::vector<std::uint32_t> atom_list;
};

// The event lists of the tree's atoms, found by `find` on up to `threads` threads.
tree_events find_tree_events(const tree& t, const double* rnd, int ndraw, std::size_t threads,
                             event_chunk find);

}  // namespace vistra::sampler
