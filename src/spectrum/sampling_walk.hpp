#pragma once
// The walk down the sampler's prefix tree. Invariant: at each tree level every draw belongs to
// one group, every draw of a group has taken the same isotope at every atom since the group was
// made, so a group has one partial sum; groups whose sums have the same bits form one class, and
// a composition's sums and counts are those of the classes at its last level.
#include <cstddef>
#include <vector>

#include "spectrum/sampling.hpp"
#include "spectrum/sampling_events.hpp"
#include "spectrum/sampling_tree.hpp"

namespace vistra::sampler {

// The sums of every distinct composition of t (by its number, 0 .. t.nterm - 1) over ndraw draws
// of the atom-major table rnd, with the events ev of t's atoms; ranges of compositions walked on
// up to `threads` threads.
std::vector<sum_counts> walk_tree(const tree& t, const tree_events& ev, const double* rnd,
                                  int ndraw, std::size_t threads);

}  // namespace vistra::sampler
