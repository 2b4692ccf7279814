#pragma once
// The sampler's prefix tree. Invariant: compositions that begin with the same atoms (the same
// elements in the same order) share the tree's path over those atoms, so atom row k of the
// random table is always atom k of every composition below it; each segment is a chain of
// atoms without a branch, and the distinct compositions are numbered in preorder, so that every
// subtree holds a contiguous range of them.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "spectrum/sampling.hpp"

namespace vistra::sampler {

// A chain of atoms between two branch points: atom rows row0, row0 + 1, ... as runs of one
// element, then at most one composition ending there, then the child segments.
struct segment {
    long long row0 = 0;
    std::uint32_t run_begin = 0, run_end = 0;     // into tree::runs
    std::uint32_t kid_begin = 0, kid_end = 0;     // into tree::kids
    int term = -1;                                // distinct composition ending here
    std::uint32_t term_lo = 0, term_hi = 0;       // distinct compositions in the subtree
};

struct tree {
    std::vector<segment> segs;
    std::vector<sampling_run> runs;
    std::vector<std::uint32_t> kids;
    std::vector<std::uint32_t> roots;             // segments that start at atom row 0
    std::size_t nterm = 0;
    std::vector<int> term_of;                     // per composition; -1 without atoms
};

// The tree of comps, each checked: throws std::invalid_argument for a composition of more than
// rows atoms, a run without element, or an element with n outside 1..max_iso.
tree build_tree(std::span<const sampling_composition> comps, long long rows);

}  // namespace vistra::sampler
