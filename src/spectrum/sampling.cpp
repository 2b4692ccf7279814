// The prefix-tree sampler: compositions that begin with the same atoms share the partial sums of
// those atoms (sampling_tree). The random table is searched once for the draws of every atom row
// that take another isotope than their element's most likely one, the events (sampling_events);
// the walk down the tree then moves only those draws between classes of equal partial sums, and
// counts a composition's sums by class (sampling_walk). Ranges of compositions (subtrees) are
// shared out among the threads.
#include "spectrum/sampling.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "spectrum/sampling_events.hpp"
#include "spectrum/sampling_kernels.hpp"
#include "spectrum/sampling_tree.hpp"
#include "spectrum/sampling_walk.hpp"

namespace vistra {

isotope_intervals isotope_intervals_of(const isotope_table& t, int z) {
    isotope_intervals e;
    if (z < 1 || z > max_z) return e;
    if (z > pseudo_element_offset) {
        e.n = 1;
        e.cum[0] = 1.0;
        e.mass[0] = static_cast<double>(z - pseudo_element_offset);
        return e;
    }
    const auto zi = static_cast<std::size_t>(z);
    e.n = std::min(t.niso[zi], max_iso);
    // The upper ends are formed exactly as the per-draw walk forms them: lower + fraction.
    double lower = 0.0;
    for (int i = 1; i <= e.n; ++i) {
        const double upper = lower + t.prob[zi][static_cast<std::size_t>(i)];
        e.cum[i - 1] = upper;
        e.mass[i - 1] = t.massiso[zi][static_cast<std::size_t>(i)];
        lower = upper;
    }
    return e;
}

std::vector<sum_counts> sample_compositions(const double* rnd, long long rows, int ndraw,
                                            std::span<const sampling_composition> comps,
                                            const sampling_options& opt, sampling_kernels kernels) {
    const sampler::event_chunk find = sampler::finder_for(kernels);
    const sampler::tree t = sampler::build_tree(comps, rows);
    std::vector<sum_counts> out(comps.size());
    if (t.nterm == 0 || ndraw <= 0) return out;

    const auto nt = static_cast<std::size_t>(std::max(opt.threads, 1));
    const sampler::tree_events ev = sampler::find_tree_events(t, rnd, ndraw, nt, find);
    std::vector<sum_counts> by_term = sampler::walk_tree(t, ev, rnd, ndraw, nt);

    // A composition listed more than once has one terminal; the later ones get copies.
    std::vector<std::size_t> first(t.nterm, comps.size());
    for (std::size_t i = 0; i < comps.size(); ++i) {
        const int term = t.term_of[i];
        if (term < 0) continue;
        std::size_t& f = first[static_cast<std::size_t>(term)];
        if (f == comps.size()) {
            out[i] = std::move(by_term[static_cast<std::size_t>(term)]);
            f = i;
        } else {
            out[i] = out[f];
        }
    }
    return out;
}

std::vector<sum_counts> sample_compositions(const double* rnd, long long rows, int ndraw,
                                            std::span<const sampling_composition> comps,
                                            const sampling_options& opt) {
    return sample_compositions(rnd, rows, ndraw, comps, opt, sampling_kernels::best);
}

}  // namespace vistra
