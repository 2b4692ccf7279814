// The tree walk: down each path the draws of each atom's events move into new groups, logged, and
// on the way back up the log puts them back.
#include "spectrum/sampling_walk.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <utility>

#include "support/threads.hpp"

namespace vistra::sampler {
namespace {

// Sums with the same bits, numbered in the order they come (open addressing, at most half full).
class value_index {
public:
    void reset(std::size_t expected) {
        std::size_t cap = 16;
        while (cap < 2 * expected) cap *= 2;
        if (slots_.size() != cap) slots_.assign(cap, 0);
        else std::fill(slots_.begin(), slots_.end(), 0u);
    }
    // The class of v among vals (which this index holds the classes of), added when new.
    std::uint32_t class_of(std::vector<double>& vals, double v) {
        const auto b = std::bit_cast<std::uint64_t>(v);
        if (2 * (vals.size() + 1) > slots_.size()) grow(vals);
        for (std::size_t h = home(b);; h = (h + 1) & (slots_.size() - 1)) {
            const std::uint32_t s = slots_[h];
            if (s == 0) {
                vals.push_back(v);
                slots_[h] = static_cast<std::uint32_t>(vals.size());
                return s + static_cast<std::uint32_t>(vals.size()) - 1;
            }
            if (std::bit_cast<std::uint64_t>(vals[s - 1]) == b) return s - 1;
        }
    }

private:
    std::size_t home(std::uint64_t b) const {
        return static_cast<std::size_t>((b * 0x9e3779b97f4a7c15ULL) >> 32) & (slots_.size() - 1);
    }
    void grow(const std::vector<double>& vals) {
        slots_.assign(2 * slots_.size(), 0);
        for (std::size_t i = 0; i < vals.size(); ++i) {
            std::size_t h = home(std::bit_cast<std::uint64_t>(vals[i]));
            while (slots_[h] != 0) h = (h + 1) & (slots_.size() - 1);
            slots_[h] = static_cast<std::uint32_t>(i + 1);
        }
    }
    std::vector<std::uint32_t> slots_;
};

// One thread's walks. Every draw belongs to a group, numbered as the walk makes them; all draws
// of a group have had the same isotopes at the same atoms since the group was made, so at each
// tree level every group has one partial sum, and the groups whose sums have the same bits form
// one class. The walk goes down the tree, moving the draws of each atom's events into new groups
// and logging the moves, and takes them back on its way up. A new group's draws are kept in draw
// order (the first group has all draws), so its first draw is found by a cursor that skips the
// draws that have left it for groups further down.
class walker {
public:
    walker(const tree& t, const tree_events& ev, const double* rnd, int ndraw)
        : t_(t), ev_(ev), rnd_(rnd), ndraw_(ndraw), group_of_(static_cast<std::size_t>(ndraw), 0) {
        // Sized once: growing would leave the memory of each smaller copy touched.
        moved_.reserve(ev.most_on_a_path);
        members_.reserve(ev.most_on_a_path);
    }

    // All draws for compositions lo .. hi - 1, into out[term].
    void walk(std::uint32_t lo, std::uint32_t hi, std::vector<sum_counts>& out) {
        lo_ = lo;
        hi_ = hi;
        out_ = &out;
        count_.assign(lanes, 0);
        for (std::uint32_t l = 0; l < lanes; ++l)
            count_[l] = static_cast<std::uint32_t>((ndraw_ - static_cast<int>(l) + static_cast<int>(lanes) - 1) /
                                                   static_cast<int>(lanes));
        members_at_.assign(1, all_draws);
        cursor_.assign(1, 0);
        members_.clear();
        levels_.resize(1);
        levels_[0].val.assign(1, 0.0);
        levels_[0].class_of_group.assign(1, 0);
        for (std::uint32_t s : t_.roots)
            if (wanted(s)) visit(s, 0);
    }

private:
    static constexpr std::uint32_t none = ~0u;
    static constexpr std::size_t all_draws = ~std::size_t{0};
    // Counts are kept in four lanes by draw number (draw j in lane j % 4): successive events
    // mostly count for the same few groups, and one counter would make every increment wait for
    // the one before it.
    static constexpr std::uint32_t lanes = 4;
    static_assert(std::has_single_bit(lanes), "lane() takes j % lanes as a mask");
    static std::size_t lane(std::size_t k, std::uint32_t j) { return k * lanes + (j & (lanes - 1)); }
    static_assert(lanes == 4, "total() adds four lanes");
    static std::uint32_t total(const std::uint32_t* c) { return c[0] + c[1] + c[2] + c[3]; }
    std::uint32_t groups() const { return static_cast<std::uint32_t>(members_at_.size()); }

    // The classes of one tree level: their sums, and the class of every group.
    struct level {
        std::vector<double> val;                     // by class
        std::vector<std::uint32_t> class_of_group;   // by group
    };

    bool wanted(std::uint32_t s) const {
        return t_.segs[s].term_lo < hi_ && t_.segs[s].term_hi > lo_;
    }
    bool in_range(int term) const {
        return term >= 0 && static_cast<std::uint32_t>(term) >= lo_ &&
               static_cast<std::uint32_t>(term) < hi_;
    }

    // Levels 0 .. d, the missing ones added empty.
    level& add_levels_to(std::size_t d) {
        while (levels_.size() <= d) levels_.emplace_back();
        return levels_[d];
    }

    void visit(std::uint32_t s, std::size_t depth) {
        const segment& g = t_.segs[s];
        const std::size_t moved = moved_.size(), steps = steps_.size(), cursors = cursor_log_.size(),
                          ngroups = groups(),
                          members = members_.size();
        bool kids = false;
        for (std::uint32_t k = g.kid_begin; k < g.kid_end; ++k) kids |= wanted(t_.kids[k]);
        const std::uint32_t* list = ev_.atom_list.data() + ev_.seg_atom0[s];
        std::size_t natoms = 0;
        for (std::uint32_t r = g.run_begin; r < g.run_end; ++r)
            natoms += static_cast<std::size_t>(t_.runs[r].len);
        for (std::size_t a = 0; a < natoms; ++a, ++depth) {
            if (a + 1 == natoms && !kids) {
                // The composition's last atom, with nothing below it: its draws are counted
                // where they go, without moving them.
                count_last(ev_.lists[list[a]], depth, (*out_)[static_cast<std::size_t>(g.term)]);
                break;
            }
            step(ev_.lists[list[a]], depth);
        }
        if (kids) {
            if (in_range(g.term)) count_here(depth, (*out_)[static_cast<std::size_t>(g.term)]);
            for (std::uint32_t k = g.kid_begin; k < g.kid_end; ++k)
                if (wanted(t_.kids[k])) visit(t_.kids[k], depth);
        }
        // Back up: the draws to their groups, atom by atom from the last, the cursors to where
        // they stood.
        for (std::size_t a = steps_.size(); a-- > steps;) {
            const std::uint32_t* old = moved_.data() + steps_[a].second;
            for_each_event(*steps_[a].first, [&](std::uint32_t j, std::size_t i) {
                --count_[lane(group_of_[j], j)];
                group_of_[j] = old[i];
                ++count_[lane(old[i], j)];
            });
        }
        steps_.resize(steps);
        moved_.resize(moved);
        for (std::size_t p = cursor_log_.size(); p-- > cursors;)
            cursor_[cursor_log_[p].first] = cursor_log_[p].second;
        cursor_log_.resize(cursors);
        count_.resize(ngroups * lanes);
        members_at_.resize(ngroups);
        cursor_.resize(ngroups);
        members_.resize(members);
    }

    // Level depth + 1 from level depth by one atom whose draws are in l.
    void step(const event_list& l, std::size_t depth) {
        add_levels_to(depth + 1);
        const level& p = levels_[depth];
        level& q = levels_[depth + 1];
        const isotope_intervals& e = *l.e;
        const auto n = static_cast<std::size_t>(e.n);
        const std::size_t nclass = p.val.size(), ngroups = groups();
        q.val.clear();
        index_.reset(nclass + std::min(l.events, nclass * (n - 1)));
        likely_class_.resize(nclass);
        for (std::size_t c = 0; c < nclass; ++c)
            likely_class_[c] = index_.class_of(q.val, p.val[c] + e.mass[l.ref]);
        made_.assign(nclass * n, none);
        new_class_.clear();
        const std::size_t ne = l.events;
        const std::size_t m0 = moved_.size();
        steps_.emplace_back(&l, m0);
        moved_.resize(m0 + ne);
        std::uint32_t* log = moved_.data() + m0;
        const std::uint32_t* pc = p.class_of_group.data();
        auto new_group = [&](std::size_t c, std::size_t iso) {
            const std::uint32_t k = groups();
            count_.insert(count_.end(), lanes, 0);
            members_at_.push_back(0);
            cursor_.push_back(0);
            new_class_.push_back(index_.class_of(q.val, p.val[c] + e.mass[iso]));
            return k;
        };
        if (l.fixed >= 0) {
            // Every event of a group goes to the same new group: one lookup, and the draws
            // counted by the group they leave, the counts moved once afterwards.
            const auto iso = static_cast<std::size_t>(l.fixed);
            moves_to_.assign(ngroups, none);
            leaving_.assign(ngroups * lanes, 0);
            for_each_event(l, [&](std::uint32_t j, std::size_t i) {
                const std::uint32_t r = group_of_[j];
                std::uint32_t k = moves_to_[r];
                if (k == none) {
                    std::uint32_t& m = made_[pc[r] * n + iso];
                    if (m == none) m = new_group(pc[r], iso);
                    k = moves_to_[r] = m;
                }
                log[i] = r;
                group_of_[j] = k;
                ++leaving_[lane(r, j)];
            });
            for (std::size_t r = 0; r < ngroups; ++r)
                if (moves_to_[r] != none)
                    for (std::uint32_t a = 0; a < lanes; ++a) {
                        count_[lane(r, a)] -= leaving_[lane(r, a)];
                        count_[lane(moves_to_[r], a)] += leaving_[lane(r, a)];
                    }
        } else {
            for_each_event(l, [&](std::uint32_t j, std::size_t i) {
                const std::uint8_t iso = l.iso[i];
                const std::uint32_t r = group_of_[j];
                const std::size_t c = pc[r];
                std::uint32_t& k = made_[c * n + iso];
                if (k == none) k = new_group(c, iso);
                log[i] = r;
                group_of_[j] = k;
                --count_[lane(r, j)];
                ++count_[lane(k, j)];
            });
        }
        // The new groups' draws, each group's in draw order, side by side.
        if (groups() > ngroups) {
            fill_at_.resize(groups() - ngroups);
            std::size_t off = members_.size();
            for (std::uint32_t k = static_cast<std::uint32_t>(ngroups); k < groups(); ++k) {
                members_at_[k] = fill_at_[k - ngroups] = off;
                off += total(&count_[lane(k, 0)]);
            }
            members_.resize(off);
            for_each_event(l, [&](std::uint32_t j, std::size_t) { members_[fill_at_[group_of_[j] - ngroups]++] = j; });
        }
        q.class_of_group.resize(groups());
        for (std::size_t r = 0; r < ngroups; ++r) q.class_of_group[r] = likely_class_[pc[r]];
        for (std::size_t r = ngroups; r < groups(); ++r) q.class_of_group[r] = new_class_[r - ngroups];
    }

    // The draw at position pos of group r's list.
    std::uint32_t draw_at(std::uint32_t r, std::uint32_t pos) const {
        return members_at_[r] == all_draws ? pos : members_[members_at_[r] + pos];
    }

    // The first draw still in group r (which has one): its cursor moved past the draws that
    // have left, and logged.
    std::uint32_t first_of(std::uint32_t r) {
        std::uint32_t pos = cursor_[r];
        while (group_of_[draw_at(r, pos)] != r) ++pos;
        if (pos != cursor_[r]) {
            cursor_log_.emplace_back(r, cursor_[r]);
            cursor_[r] = pos;
        }
        return draw_at(r, pos);
    }

    // Puts the classes with draws, counts and first draws given, in the order of first draws.
    void put(const std::vector<double>& val, sum_counts& out) {
        order_.clear();
        for (std::uint32_t c = 0; c < cls_count_.size(); ++c)
            if (cls_count_[c] != 0) order_.push_back(c);
        std::sort(order_.begin(), order_.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return cls_first_[a] < cls_first_[b]; });
        out.sums.resize(order_.size());
        out.counts.resize(order_.size());
        for (std::size_t i = 0; i < order_.size(); ++i) {
            out.sums[i] = val[order_[i]];
            out.counts[i] = static_cast<int>(cls_count_[order_[i]]);
        }
    }

    void tally(std::uint32_t c, std::uint32_t count, std::uint32_t first) {
        cls_count_[c] += count;
        cls_first_[c] = std::min(cls_first_[c], first);
    }

    // The sums of a composition that ends at level depth.
    void count_here(std::size_t depth, sum_counts& out) {
        const level& q = levels_[depth];
        cls_count_.assign(q.val.size(), 0);
        cls_first_.assign(q.val.size(), none);
        for (std::uint32_t r = 0; r < groups(); ++r)
            if (const std::uint32_t c = total(&count_[lane(r, 0)]); c != 0)
                tally(q.class_of_group[r], c, first_of(r));
        put(q.val, out);
    }

    // The sums of a composition whose last atom, at level depth, has the draws of l: each event
    // goes into a class of its own group and isotope, every other draw stays with its group.
    void count_last(const event_list& l, std::size_t depth, sum_counts& out) {
        const level& p = levels_[depth];
        const isotope_intervals& e = *l.e;
        const auto n = static_cast<std::size_t>(e.n);
        const std::size_t nclass = p.val.size();
        const std::uint32_t ngroups = groups();
        leaving_.assign(ngroups * lanes, 0);
        made_.assign(nclass * n, none);
        val_.clear();
        index_.reset(nclass + std::min(l.events, nclass * (n - 1)));
        cls_lanes_.clear();
        cls_first_.clear();
        auto class_of = [&](double v) {
            const std::uint32_t c = index_.class_of(val_, v);
            if (c == cls_first_.size()) {
                cls_first_.push_back(none);
                cls_lanes_.insert(cls_lanes_.end(), lanes, 0);
            }
            return c;
        };
        const std::uint32_t* pc = p.class_of_group.data();
        if (l.fixed >= 0) {
            // The events of a group all go to one class: counted by group here, and the first
            // event of each group found afterwards.
            for_each_event(l, [&](std::uint32_t j, std::size_t) { ++leaving_[lane(group_of_[j], j)]; });
        } else {
            for_each_event(l, [&](std::uint32_t j, std::size_t i) {
                const std::uint32_t r = group_of_[j];
                const std::size_t c = pc[r];
                const std::uint8_t iso = l.iso[i];
                std::uint32_t& k = made_[c * n + iso];
                if (k == none) {
                    // Events come in draw order: a key's first event is its first draw.
                    k = class_of(p.val[c] + e.mass[iso]);
                    cls_first_[k] = std::min(cls_first_[k], j);
                }
                ++cls_lanes_[lane(k, j)];
                ++leaving_[lane(r, j)];
            });
        }
        // A draw is an event here when its number fails the likely isotope's test.
        const likely_test likely(e, l.ref);
        const double* x = rnd_ + static_cast<std::size_t>(l.row) * static_cast<std::size_t>(ndraw_);
        stay_class_.assign(nclass, none);
        for (std::uint32_t r = 0; r < ngroups; ++r) {
            const std::uint32_t all = total(&count_[lane(r, 0)]);
            if (all == 0) continue;
            const std::uint32_t moved = total(&leaving_[lane(r, 0)]), stay = all - moved;
            // The class of the draws that stay, and with a fixed isotope that of the events.
            std::uint32_t stays = none, goes = none;
            if (stay != 0) {
                std::uint32_t& c = stay_class_[pc[r]];
                if (c == none) c = class_of(p.val[pc[r]] + e.mass[l.ref]);
                stays = c;
                cls_lanes_[lane(c, 0)] += stay;
            }
            if (moved != 0 && l.fixed >= 0) {
                std::uint32_t& k = made_[pc[r] * n + static_cast<std::size_t>(l.fixed)];
                if (k == none) k = class_of(p.val[pc[r]] + e.mass[l.fixed]);
                goes = k;
                cls_lanes_[lane(k, 0)] += moved;
            }
            // The group's first draw that stays and its first event, as far as either can come
            // before the first draw known so far of its class.
            const std::uint32_t first = first_of(r);
            bool want_stay = stays != none && first < cls_first_[stays];
            bool want_go = goes != none && first < cls_first_[goes];
            for (std::uint32_t pos = cursor_[r]; want_stay || want_go; ++pos) {
                const std::uint32_t j = draw_at(r, pos);
                if (group_of_[j] != r) continue;
                if (!likely.holds(x[j])) {
                    if (want_go) cls_first_[goes] = std::min(cls_first_[goes], j);
                    want_go = false;
                } else {
                    if (want_stay) cls_first_[stays] = std::min(cls_first_[stays], j);
                    want_stay = false;
                }
                want_stay = want_stay && j < cls_first_[stays];
                want_go = want_go && j < cls_first_[goes];
            }
        }
        cls_count_.resize(cls_first_.size());
        for (std::size_t c = 0; c < cls_count_.size(); ++c) cls_count_[c] = total(&cls_lanes_[lane(c, 0)]);
        put(val_, out);
    }

    const tree& t_;
    const tree_events& ev_;
    const double* rnd_;
    int ndraw_;
    std::uint32_t lo_ = 0, hi_ = 0;
    std::vector<sum_counts>* out_ = nullptr;

    std::vector<std::uint32_t> group_of_;     // group of every draw
    std::vector<std::uint32_t> count_;        // draws by group and lane
    std::vector<std::size_t> members_at_;     // by group: where its draws start in members_
                                              // (all_draws: the first group, of every draw)
    std::vector<std::uint32_t> cursor_;       // by group: no draw before it is still in the group
    std::vector<std::uint32_t> members_;      // groups' draws, group by group, each in draw order
    std::vector<level> levels_;
    std::vector<std::uint32_t> moved_;        // by event of each step on the path: the group its
                                              // draw left
    std::vector<std::pair<const event_list*, std::size_t>> steps_;   // and where each begins
    std::vector<std::pair<std::uint32_t, std::uint32_t>> cursor_log_;   // group, cursor before

    // Scratch of one step or count, kept to keep its memory.
    value_index index_;
    std::vector<std::uint32_t> likely_class_;   // by class of the level above: its class here
                                                // when the atom takes its likely isotope
    std::vector<std::uint32_t> made_;           // by class above and isotope: the group (step)
                                                // or class (count_last) made for them
    std::vector<std::uint32_t> new_class_;      // by group made in the step: its class
    std::vector<std::uint32_t> leaving_;        // by group and lane: draws that leave the group
    std::vector<std::uint32_t> stay_class_;     // by class above: the class of the draws that
                                                // stay with their group (count_last)
    std::vector<std::uint32_t> moves_to_;       // by group: the group its events go to, for an
                                                // atom whose events all take one isotope
    std::vector<std::uint32_t> order_;          // classes in the order of their first draws
    std::vector<std::size_t> fill_at_;          // by group made in the step: its next place in
                                                // members_
    std::vector<std::uint32_t> cls_count_, cls_first_, cls_lanes_;   // by class: draws, first
                                                                     // draw, draws by lane
    std::vector<double> val_;                   // the classes' sums (count_last)
};

// Ranges of compositions in tree order, each a subtree or a few, walked by one thread; several
// per thread, handed out in turn, so that a thread the system holds back delays no other for
// long.
std::vector<std::size_t> range_bounds(const tree& t, std::size_t threads) {
    const std::size_t nranges = std::min(threads == 1 ? 1 : 8 * threads, t.nterm);
    std::vector<std::size_t> bounds = {0};
    for (std::size_t r = 1; r < nranges; ++r) bounds.push_back(t.nterm * r / nranges);
    bounds.push_back(t.nterm);
    return bounds;
}

}  // namespace

std::vector<sum_counts> walk_tree(const tree& t, const tree_events& ev, const double* rnd,
                                  int ndraw, std::size_t threads) {
    const std::vector<std::size_t> bounds = range_bounds(t, threads);
    const std::size_t nranges = bounds.size() - 1;
    std::vector<sum_counts> by_term(t.nterm);
    std::atomic<std::size_t> next_range{0};
    run_on_threads(std::min(threads, nranges), [&](std::size_t) {
        walker w(t, ev, rnd, ndraw);
        for (std::size_t r; (r = next_range.fetch_add(1, std::memory_order_relaxed)) < nranges;)
            w.walk(static_cast<std::uint32_t>(bounds[r]), static_cast<std::uint32_t>(bounds[r + 1]),
                   by_term);
    });
    return by_term;
}

}  // namespace vistra::sampler
