// The prefix-tree sampler: compositions that begin with the same atoms share the partial sums of
// those atoms. The tree is walked block of draws by block of draws; each composition's sums are
// counted while they are in cache, in a table of its own per draw range, and the draw ranges are
// merged in draw order so that every distinct sum keeps the place of its first draw.
#include "spectrum/sampling.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/normdraw.hpp"

namespace vistra {

isotope_intervals isotope_intervals_of(const isotope_table& t, int z) {
    isotope_intervals e;
    if (z < 1 || z > max_z) return e;
    if (z > 100) {
        e.n = 1;
        e.cum[0] = 1.0;
        e.mass[0] = static_cast<double>(z - 100);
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

std::vector<double> atom_major_random_table(long long rows, int ndraw) {
    std::vector<double> rnd;
    if (rows <= 0 || ndraw <= 0) return rnd;
    rnd.resize(static_cast<std::size_t>(rows) * static_cast<std::size_t>(ndraw));
    uniform_reset();
    fill_atom_major(rnd.data(), rows, ndraw, [] { return uniform_draw(); });
    return rnd;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Counting

// Draws counted by the exact bits of their sum: open addressing with linear probing, the count
// and the first-draw rank in the slot, at most half full.
class sum_table {
public:
    sum_table() { resize(16); }

    void add(const double* s, int n) {
        for (int i = 0; i < n; ++i) {
            const auto b = std::bit_cast<std::uint64_t>(s[i]);
            // Neighbouring draws often give the same sum (the lightest isotopes everywhere).
            if (b == last_bits_ && last_ != nullptr) {
                ++last_->count;
                continue;
            }
            slot* p = find(b);
            if (p->count == 0) p = insert(p, b);
            ++p->count;
            last_ = p;
            last_bits_ = b;
        }
    }

    void add(std::uint64_t b, std::uint32_t count) {
        slot* p = find(b);
        if (p->count == 0) p = insert(p, b);
        p->count += count;
    }

    std::size_t size() const { return size_; }

    // Distinct sums in first-draw order with their counts.
    void ordered(std::vector<std::uint64_t>& bits, std::vector<std::uint32_t>& counts) const {
        bits.resize(size_);
        counts.resize(size_);
        for (const slot& s : slots_)
            if (s.count != 0) {
                bits[s.rank] = s.bits;
                counts[s.rank] = s.count;
            }
    }

private:
    struct slot {
        std::uint64_t bits = 0;
        std::uint32_t count = 0;   // 0: free
        std::uint32_t rank = 0;    // place among the distinct sums, by first draw
    };

    slot* find(std::uint64_t b) {
        std::size_t h = static_cast<std::size_t>((b * 0x9e3779b97f4a7c15ULL) >> shift_);
        while (slots_[h].count != 0 && slots_[h].bits != b) h = (h + 1) & mask_;
        return &slots_[h];
    }

    slot* insert(slot* p, std::uint64_t b) {
        if (2 * (size_ + 1) > slots_.size()) {
            resize(2 * slots_.size());
            p = find(b);
        }
        p->bits = b;
        p->rank = static_cast<std::uint32_t>(size_++);
        return p;
    }

    void resize(std::size_t cap) {
        std::vector<slot> old(cap);
        old.swap(slots_);
        mask_ = cap - 1;
        shift_ = 64 - std::countr_zero(cap);
        for (const slot& s : old)
            if (s.count != 0) *find(s.bits) = s;
        last_ = nullptr;
    }

    std::vector<slot> slots_;
    std::size_t mask_ = 0;
    int shift_ = 64;
    std::size_t size_ = 0;
    slot* last_ = nullptr;
    std::uint64_t last_bits_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Prefix tree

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

// Atom-level trie, the first step of the tree.
struct trie_node {
    const isotope_intervals* e = nullptr;
    std::uint32_t first_kid = 0, next = 0;   // 0: none (node 0 is the root)
    std::uint32_t nkids = 0;
    bool ends = false;
    int term = -1;
};

class tree_builder {
public:
    tree_builder(std::span<const sampling_composition> comps, long long rows) {
        nodes_.emplace_back();
        std::vector<std::uint32_t> end_node(comps.size(), 0);
        for (std::size_t i = 0; i < comps.size(); ++i) {
            std::uint32_t v = 0;
            long long atoms = 0;
            for (const sampling_run& r : comps[i]) {
                if (r.len <= 0) continue;
                if (r.element == nullptr) throw std::invalid_argument("sampling: run without element");
                if (r.element->n < 1 || r.element->n > max_iso)
                    throw std::invalid_argument("sampling: element with " +
                                                std::to_string(r.element->n) + " isotopes");
                atoms += r.len;
                if (atoms > rows)
                    throw std::invalid_argument("sampling: composition " + std::to_string(i) +
                                                " has more atoms than the " + std::to_string(rows) +
                                                " rows of the random table");
                for (long long l = 0; l < r.len; ++l) v = child(v, r.element);
            }
            if (v != 0) nodes_[v].ends = true;
            end_node[i] = v;
        }
        for (std::uint32_t k : kids_of(0)) t_.roots.push_back(build(k, 0));
        t_.nterm = next_term_;
        t_.term_of.resize(comps.size());
        for (std::size_t i = 0; i < comps.size(); ++i)
            t_.term_of[i] = end_node[i] == 0 ? -1 : nodes_[end_node[i]].term;
    }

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
        t_.segs[s].row0 = row;
        t_.segs[s].run_begin = static_cast<std::uint32_t>(t_.runs.size());
        for (;;) {
            const trie_node& n = nodes_[v];
            if (t_.runs.size() > t_.segs[s].run_begin && t_.runs.back().element == n.e)
                ++t_.runs.back().len;
            else
                t_.runs.push_back({n.e, 1});
            ++row;
            if (n.ends || n.nkids != 1) break;
            v = n.first_kid;
        }
        t_.segs[s].run_end = static_cast<std::uint32_t>(t_.runs.size());
        t_.segs[s].term_lo = static_cast<std::uint32_t>(next_term_);
        if (nodes_[v].ends) {
            nodes_[v].term = static_cast<int>(next_term_);
            t_.segs[s].term = static_cast<int>(next_term_++);
        }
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

// ---------------------------------------------------------------------------------------------
// Walking the tree

// out[j] = in[j] + the mass that x[j] chooses, for one atom over nb draws. in may be out.
// An atom takes the first isotope whose closed upper end reaches its draw; the intervals join
// up from 0 and the ends never decrease, so that is the first interval holding the draw. A draw
// below 0, above the element's total abundance or NaN fails every test and takes the last.
void add_atom(const isotope_intervals& e, const double* x, const double* in, double* out,
              int nb) {
    if (e.n == 1) {
        const double m = e.mass[0];
        for (int j = 0; j < nb; ++j) out[j] = in[j] + m;
    } else if (e.n == 2) {
        const double c0 = e.cum[0], m0 = e.mass[0], m1 = e.mass[1];
        for (int j = 0; j < nb; ++j) {
            const double r = x[j];
            out[j] = in[j] + ((r >= 0.0 && r <= c0) ? m0 : m1);
        }
    } else {
        const int last = e.n - 1;
        for (int j = 0; j < nb; ++j) {
            const double r = x[j];
            double m = e.mass[last];
            for (int i = last - 1; i >= 0; --i) m = (r >= 0.0 && r <= e.cum[i]) ? e.mass[i] : m;
            out[j] = in[j] + m;
        }
    }
}

// One thread's walk over its draw range: partial-sum buffers by tree level and the counts of the
// current batch's compositions.
class walker {
public:
    walker(const tree& t, const double* rnd, int ndraw, int block)
        : t_(t), rnd_(rnd), ndraw_(static_cast<std::size_t>(ndraw)), block_(block),
          zero_(static_cast<std::size_t>(block), 0.0) {}

    std::vector<sum_table> tables;   // by composition - lo

    void walk(int begin, int end, std::uint32_t lo, std::uint32_t hi) {
        lo_ = lo;
        hi_ = hi;
        tables.assign(hi - lo, sum_table());
        for (int j0 = begin; j0 < end; j0 += block_) {
            j0_ = j0;
            nb_ = std::min(block_, end - j0);
            for (std::uint32_t s : t_.roots)
                if (wanted(s)) visit(s, zero_.data(), 0, false);
        }
    }

private:
    static constexpr std::uint32_t none = ~0u;

    bool wanted(std::uint32_t s) const {
        return t_.segs[s].term_lo < hi_ && t_.segs[s].term_hi > lo_;
    }

    double* buffer(int level) {
        while (static_cast<int>(bufs_.size()) <= level)
            bufs_.emplace_back(static_cast<std::size_t>(block_));
        return bufs_[static_cast<std::size_t>(level)].data();
    }

    // Extends `in` by segment s into the buffer of `level`; in place when the caller has no
    // further use for `in` (the last child of a segment).
    void visit(std::uint32_t s, const double* in, int level, bool in_place) {
        const segment& g = t_.segs[s];
        double* out = in_place ? const_cast<double*>(in) : buffer(level);
        long long row = g.row0;
        const double* src = in;
        for (std::uint32_t r = g.run_begin; r < g.run_end; ++r) {
            const sampling_run& run = t_.runs[r];
            for (long long l = 0; l < run.len; ++l, ++row) {
                const double* x = rnd_ + static_cast<std::size_t>(row) * ndraw_ +
                                  static_cast<std::size_t>(j0_);
                add_atom(*run.element, x, src, out, nb_);
                src = out;
            }
        }
        if (g.term >= 0 && static_cast<std::uint32_t>(g.term) >= lo_ &&
            static_cast<std::uint32_t>(g.term) < hi_)
            tables[static_cast<std::size_t>(g.term) - lo_].add(out, nb_);
        std::uint32_t last = none;
        for (std::uint32_t k = g.kid_begin; k < g.kid_end; ++k)
            if (wanted(t_.kids[k])) last = t_.kids[k];
        for (std::uint32_t k = g.kid_begin; k < g.kid_end; ++k) {
            const std::uint32_t c = t_.kids[k];
            if (!wanted(c)) continue;
            if (c == last)
                visit(c, out, level, true);
            else
                visit(c, out, level + 1, false);
        }
    }

    const tree& t_;
    const double* rnd_;
    std::size_t ndraw_;
    int block_;
    std::vector<double> zero_;
    std::vector<std::vector<double>> bufs_;
    std::uint32_t lo_ = 0, hi_ = 0;
    int j0_ = 0, nb_ = 0;
};

// f(t) for t = 0..n-1, t = 0 on the calling thread; the first exception is passed on after
// every thread has ended.
template <class F>
void on_threads(int n, F&& f) {
    std::vector<std::exception_ptr> err(static_cast<std::size_t>(n));
    auto body = [&](int t) {
        try {
            f(t);
        } catch (...) {
            err[static_cast<std::size_t>(t)] = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    try {
        for (int t = 1; t < n; ++t) pool.emplace_back(body, t);
    } catch (...) {
        for (std::thread& th : pool) th.join();
        throw;
    }
    body(0);
    for (std::thread& th : pool) th.join();
    for (const std::exception_ptr& e : err)
        if (e) std::rethrow_exception(e);
}

}  // namespace

std::vector<sum_counts> sample_compositions(const double* rnd, long long rows, int ndraw,
                                            std::span<const sampling_composition> comps,
                                            const sampling_options& opt) {
    tree t = tree_builder(comps, rows).take();
    std::vector<sum_counts> out(comps.size());
    if (t.nterm == 0 || ndraw <= 0) return out;

    const int nthreads = std::clamp(opt.threads, 1, ndraw);
    const int block = std::max(opt.block, 1);
    const std::size_t batch = std::max<std::size_t>(opt.batch, 1);
    std::vector<walker> walkers;
    walkers.reserve(static_cast<std::size_t>(nthreads));
    for (int w = 0; w < nthreads; ++w) walkers.emplace_back(t, rnd, ndraw, block);
    auto range_begin = [&](int w) {
        return static_cast<int>(static_cast<long long>(ndraw) * w / nthreads);
    };

    std::vector<sum_counts> by_term(t.nterm);
    for (std::size_t lo = 0; lo < t.nterm; lo += batch) {
        const auto hi = static_cast<std::uint32_t>(std::min(t.nterm, lo + batch));
        const auto lo32 = static_cast<std::uint32_t>(lo);
        on_threads(nthreads, [&](int w) {
            walkers[static_cast<std::size_t>(w)].walk(range_begin(w), range_begin(w + 1), lo32, hi);
        });
        // Range 0's table takes the later ranges' sums in their first-draw order, so a sum
        // first drawn in a later range comes after every sum of the earlier ones.
        on_threads(nthreads, [&](int w) {
            std::vector<std::uint64_t> bits;
            std::vector<std::uint32_t> counts;
            for (std::uint32_t c = lo32 + static_cast<std::uint32_t>(w); c < hi;
                 c += static_cast<std::uint32_t>(nthreads)) {
                sum_table& into = walkers[0].tables[c - lo32];
                for (int v = 1; v < nthreads; ++v) {
                    sum_table& from = walkers[static_cast<std::size_t>(v)].tables[c - lo32];
                    from.ordered(bits, counts);
                    from = sum_table();
                    for (std::size_t i = 0; i < bits.size(); ++i) into.add(bits[i], counts[i]);
                }
                into.ordered(bits, counts);
                into = sum_table();
                sum_counts& r = by_term[c];
                r.sums.resize(bits.size());
                r.counts.resize(bits.size());
                for (std::size_t i = 0; i < bits.size(); ++i) {
                    r.sums[i] = std::bit_cast<double>(bits[i]);
                    r.counts[i] = static_cast<int>(counts[i]);
                }
            }
        });
    }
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

}  // namespace vistra
