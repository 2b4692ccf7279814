// The prefix tree, built through an atom-level trie whose single-child chains become segments.
#include "spectrum/sampling_tree.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace vistra::sampler {
namespace {

// Atom-level trie, the first step of the tree.
struct trie_node {
    const isotope_intervals* e = nullptr;
    // Children form a linked list of indices, which stay valid when the node vector grows.
    std::uint32_t first_kid = 0, next = 0;   // 0: none (node 0 is the root)
    std::uint32_t nkids = 0;
    // Set where some composition has its last atom, even if longer ones go on from here.
    bool ends = false;
    int term = -1;
};

// The constructor does all the work: it enters the compositions atom by atom, then turns the trie
// into segments, and only then can map compositions to terminals.
class tree_builder {
public:
    tree_builder(std::span<const sampling_composition> comps, long long rows) {
        nodes_.emplace_back();
        std::vector<std::uint32_t> end_node(comps.size(), 0);
        for (std::size_t i = 0; i < comps.size(); ++i) {
            std::uint32_t v = 0;
            long long atoms = 0;
            for (const sampling_run& r : comps[i]) {
                // Skipped before the element is checked, so an empty run may have a null element.
                if (r.len <= 0) continue;
                if (r.element == nullptr) throw std::invalid_argument("sampling: run without element");
                if (r.element->n < 1 || r.element->n > max_iso)
                    throw std::invalid_argument("sampling: element with " +
                                                std::to_string(r.element->n) + " isotopes");
                atoms += r.len;
                // Tested before the run's atoms are entered, so an overlong run is refused without
                // growing the trie.
                if (atoms > rows)
                    throw std::invalid_argument("sampling: composition " + std::to_string(i) +
                                                " has more atoms than the " + std::to_string(rows) +
                                                " rows of the random table");
                // Going atom by atom makes the split into runs irrelevant: runs of 1 and 2 atoms
                // of one element end at the same node as one run of 3.
                for (long long l = 0; l < r.len; ++l) v = child(v, r.element);
            }
            // A composition without atoms stays at the root, which is never marked, and gets -1 in
            // term_of below.
            if (v != 0) nodes_[v].ends = true;
            end_node[i] = v;
        }
        for (std::uint32_t k : kids_of(0)) t_.roots.push_back(build(k, 0));
        t_.nterm = next_term_;
        t_.term_of.resize(comps.size());
        for (std::size_t i = 0; i < comps.size(); ++i)
            t_.term_of[i] = end_node[i] == 0 ? -1 : nodes_[end_node[i]].term;
    }

    // Moves the tree out, so it is good for one call.
    tree take() { return std::move(t_); }

private:
    std::uint32_t child(std::uint32_t v, const isotope_intervals* e) {
        for (std::uint32_t k = nodes_[v].first_kid; k != 0; k = nodes_[k].next)
            if (nodes_[k].e == e) return k;
        // New children go in front; build() puts them back in the order they came.
        const auto k = static_cast<std::uint32_t>(nodes_.size());
        nodes_.emplace_back();
        nodes_.back().e = e;
        nodes_.back().next = nodes_[v].first_kid;
        nodes_[v].first_kid = k;
        ++nodes_[v].nkids;
        return k;
    }

    std::vector<std::uint32_t> kids_of(std::uint32_t v) const {
        std::vector<std::uint32_t> k;
        for (std::uint32_t c = nodes_[v].first_kid; c != 0; c = nodes_[c].next) k.push_back(c);
        std::reverse(k.begin(), k.end());
        return k;
    }

    // The segment starting at trie node v on atom row `row`, and below it; compositions are
    // numbered in preorder, so every subtree holds a contiguous range of them.
    std::uint32_t build(std::uint32_t v, long long row) {
        const auto s = static_cast<std::uint32_t>(t_.segs.size());
        t_.segs.emplace_back();
        // Reached by index throughout, because the recursive calls below append to segs and may
        // move it.
        t_.segs[s].row0 = row;
        t_.segs[s].run_begin = static_cast<std::uint32_t>(t_.runs.size());
        for (;;) {
            const trie_node& n = nodes_[v];
            // runs is shared by all segments; the size test keeps this segment's first atom from
            // extending the run of an earlier one.
            if (t_.runs.size() > t_.segs[s].run_begin && t_.runs.back().element == n.e)
                ++t_.runs.back().len;
            else
                t_.runs.push_back({n.e, 1});
            ++row;
            // The chain stops at a terminal, a fork or a leaf. From AAB and AAC comes one segment
            // with a run of two A on row 0, and two child segments, B and C, on row 2.
            if (n.ends || n.nkids != 1) break;
            v = n.first_kid;
        }
        t_.segs[s].run_end = static_cast<std::uint32_t>(t_.runs.size());
        // Taken before the segment's own terminal is numbered, so term_lo .. term_hi - 1 covers
        // that one and all below it; in the AAB and AAC example the top segment gets 0 and 2.
        t_.segs[s].term_lo = static_cast<std::uint32_t>(next_term_);
        if (nodes_[v].ends) {
            nodes_[v].term = static_cast<int>(next_term_);
            t_.segs[s].term = static_cast<int>(next_term_++);
        }
        // Gathered locally first, since each recursive call appends its own children to t_.kids;
        // adding them here one at a time would break up this segment's contiguous range.
        std::vector<std::uint32_t> kids;
        for (std::uint32_t k : kids_of(v)) kids.push_back(build(k, row));
        t_.segs[s].kid_begin = static_cast<std::uint32_t>(t_.kids.size());
        t_.kids.insert(t_.kids.end(), kids.begin(), kids.end());
        t_.segs[s].kid_end = static_cast<std::uint32_t>(t_.kids.size());
        t_.segs[s].term_hi = static_cast<std::uint32_t>(next_term_);
        return s;
    }

    std::vector<trie_node> nodes_;
    std::size_t next_term_ = 0;
    tree t_;
};

}  // namespace

tree build_tree(std::span<const sampling_composition> comps, long long rows) {
    return tree_builder(comps, rows).take();
}

}  // namespace vistra::sampler
