// The isotope pattern engine. It counts the draws by the exact bits of their sum, formats each
// distinct sum once, and keeps the pattern per composition: the same result, to the bit, as
// formatting, looking up and rewriting a text for every draw, at a small fraction of the cost.
#include "spectrum/isotope.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <memory>

#include "spectrum/isotope_table.hpp"
#include "support/fields.hpp"
#include "support/stop.hpp"

namespace vistra {
namespace {

// Draw counts per integer mass 1..max_mz, and the draws whose mass lies outside that range:
// those count in the total only.
struct mass_counts {
    std::vector<int> nmass = std::vector<int>(max_mz + 1, 0);
    long long nout = 0;
    void add(double sum, int n) {
        int i = mass_index(sum);
        if (i > 0)
            nmass[static_cast<std::size_t>(i)] += n;
        else
            nout += n;
    }
};

// Every integer mass with draws, ascending, with its share of all draws in single precision.
void report(const mass_counts& c, std::vector<int>& mass, std::vector<double>& mint) {
    long long all = c.nout;
    for (int i = 1; i <= max_mz; ++i) all += c.nmass[static_cast<std::size_t>(i)];
    const float total = static_cast<float>(all);
    mass.clear();
    mint.clear();
    for (int i = 1; i <= max_mz; ++i) {
        int n = c.nmass[static_cast<std::size_t>(i)];
        if (n <= 0) continue;
        mass.push_back(i);
        const float share = static_cast<float>(n) / total;
        mint.push_back(static_cast<double>(share));
    }
}

// One element as the fast sampler sees it: the upper bounds of its isotopes' intervals (the
// running sums of the fractions in listing order, exactly as the per-draw walk forms them), the
// masses, and the mass of the most abundant isotope for single-peak mode.
struct element_draw {
    int n = 0;
    double cum[max_iso] = {};
    double mass[max_iso] = {};
    double top = 0.0;
};

struct engine_data {
    bool consistent = false;
    std::array<element_draw, max_z + 1> elem{};   // 101..200 filled as pseudo-elements
};

const engine_data& engine() {
    static const engine_data data = [] {
        engine_data d;
        auto t = std::make_unique<isotope_table>();
        build_isotope_table(*t);
        d.consistent = isotope_table_consistent(*t);
        for (int z = 1; z <= max_z; ++z) {
            element_draw& e = d.elem[static_cast<std::size_t>(z)];
            if (z > 100) {
                e.n = 1;
                e.cum[0] = 1.0;
                e.mass[0] = static_cast<double>(z - 100);
                e.top = e.mass[0];
                continue;
            }
            e.n = t->niso[z] > max_iso ? max_iso : t->niso[z];
            double lower = 0.0;
            int best = 1;
            for (int i = 1; i <= e.n; ++i) {
                double upper = lower + t->prob[z][i];
                e.cum[i - 1] = upper;
                e.mass[i - 1] = t->massiso[z][i];
                if (t->prob[z][i] > t->prob[z][best]) best = i;
                lower = upper;
            }
            if (e.n > 0) e.top = t->massiso[z][best];
        }
        return d;
    }();
    return data;
}

void put_varint(std::string& s, std::uint64_t v) {
    while (v >= 0x80) {
        s += static_cast<char>((v & 0x7f) | 0x80);
        v >>= 7;
    }
    s += static_cast<char>(v);
}

// The runs behind a mode letter, as the cache's key.
std::string cache_key(bool noiso, const std::vector<atom_run>& runs) {
    std::string key(1, noiso ? 'i' : 's');
    for (const atom_run& r : runs) {
        put_varint(key, static_cast<std::uint32_t>(r.z));
        put_varint(key, static_cast<std::uint64_t>(r.len));
    }
    return key;
}

struct run_draw {
    const element_draw* e;
    long long len;
};

std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

// Draws counted by the exact bits of their sum, distinct sums in the order of their first draw.
// The table grows with the number of distinct sums (usually a few hundred), so it stays in cache.
struct sum_counter {
    std::vector<std::uint64_t> bits;
    std::vector<int> pos;   // -1: free slot, else index into sums/counts
    std::uint64_t mask = 0;
    std::vector<double> sums;
    std::vector<int> counts;
    std::uint64_t last_bits = 0;
    int last = -1;          // index of the previous draw's sum: equal neighbours are common

    sum_counter() { rehash(1024); }

    void rehash(std::size_t cap) {
        bits.assign(cap, 0);
        pos.assign(cap, -1);
        mask = cap - 1;
        for (std::size_t i = 0; i < sums.size(); ++i) place(bit_pattern(sums[i]), static_cast<int>(i));
    }
    static std::uint64_t bit_pattern(double v) { return std::bit_cast<std::uint64_t>(v); }
    std::uint64_t slot(std::uint64_t b) const {
        std::uint64_t s = mix(b) & mask;
        while (pos[s] >= 0 && bits[s] != b) s = (s + 1) & mask;
        return s;
    }
    void place(std::uint64_t b, int index) {
        std::uint64_t s = slot(b);
        bits[s] = b;
        pos[s] = index;
    }
    void add(double sum) {
        const std::uint64_t b = bit_pattern(sum);
        if (last >= 0 && b == last_bits) {
            ++counts[static_cast<std::size_t>(last)];
            return;
        }
        std::uint64_t s = slot(b);
        if (pos[s] < 0) {
            if (2 * (sums.size() + 1) > bits.size()) {
                rehash(2 * bits.size());
                s = slot(b);
            }
            bits[s] = b;
            pos[s] = static_cast<int>(sums.size());
            sums.push_back(sum);
            counts.push_back(0);
        }
        last = pos[s];
        last_bits = b;
        ++counts[static_cast<std::size_t>(last)];
    }
};

// The exact isotope sums of w draws side by side: each draw is its own chain of additions in
// atom order, and w independent chains keep the adder busy while one waits for its last sum.
// col[d] is draw d's column of the random table, sums[d] receives its sum.
// An atom takes the first isotope whose interval's closed upper end (the running sum of the
// fractions) reaches its draw; the intervals join up from 0, so that is the first interval
// holding the draw. A draw below 0, above the element's total abundance or NaN lies in none and
// takes the last isotope.
template <int w>
void sample_block(const std::vector<run_draw>& runs, const double* const* col, double* sums) {
    double sum[w] = {};
    std::size_t k = 0;   // row of the run's first atom
    for (const run_draw& run : runs) {
        const element_draw& e = *run.e;
        const auto len = static_cast<std::size_t>(run.len);
        if (e.n == 1) {
            for (std::size_t l = 0; l < len; ++l)
                for (int d = 0; d < w; ++d) sum[d] += e.mass[0];
        } else if (e.n == 2) {
            // C, H, N, Cl, Br: the choice as an index rather than a branch, which would be
            // mispredicted often for chlorine and bromine.
            const double c0 = e.cum[0];
            for (std::size_t l = k; l < k + len; ++l)
                for (int d = 0; d < w; ++d) {
                    const double x = col[d][l];
                    const int first = (x >= 0.0) & (x <= c0);
                    sum[d] += e.mass[1 - first];
                }
        } else {
            // The upper ends never decrease (fractions are not negative), so the ends that a
            // draw lies above are the first few: their count is the chosen position.
            const int last = e.n - 1;
            for (std::size_t l = k; l < k + len; ++l)
                for (int d = 0; d < w; ++d) {
                    const double x = col[d][l];
                    int above = 0;
                    for (int i = 0; i < last; ++i) above += x > e.cum[i];
                    sum[d] += e.mass[x >= 0.0 ? above : last];
                }
        }
        k += len;
    }
    for (int d = 0; d < w; ++d) sums[d] = sum[d];
}

// The exact isotope sum of every draw. A function of its own, so that the running sums stay in
// registers.
[[gnu::noinline]] void sample_draws(const std::vector<run_draw>& runs, const double* rnd,
                                    std::size_t rows, int ndraw, double* sums) {
    constexpr int w = 4;
    int j = 0;
    for (; j + w <= ndraw; j += w) {
        const double* col[w];
        for (int d = 0; d < w; ++d) col[d] = rnd + static_cast<std::size_t>(j + d) * rows;
        sample_block<w>(runs, col, sums + j);
    }
    for (; j < ndraw; ++j) {
        const double* col = rnd + static_cast<std::size_t>(j) * rows;
        sample_block<1>(runs, &col, sums + j);
    }
}

pattern compute_pattern(const std::vector<atom_run>& atoms, bool noiso, const random_table& table) {
    const engine_data& eng = engine();
    pattern pat;
    if (atoms.empty()) return pat;
    std::vector<run_draw> runs;
    runs.reserve(atoms.size());
    for (const atom_run& r : atoms) runs.push_back({&eng.elem[static_cast<std::size_t>(r.z)], r.len});

    mass_counts c;
    if (noiso) {
        double sum = 0.0;
        for (const run_draw& r : runs)
            for (long long l = 0; l < r.len; ++l) sum += r.e->top;
        c.add(sum, 1);
        report(c, pat.mass, pat.mint);
        return pat;
    }

    const int ndraw = table.ndraw;
    if (ndraw <= 0) return pat;
    std::vector<double> sums(static_cast<std::size_t>(ndraw));
    sample_draws(runs, table.rnd.data(), static_cast<std::size_t>(table.rows), ndraw, sums.data());
    sum_counter sc;
    for (double sum : sums) sc.add(sum);

    std::unordered_map<std::string, std::size_t> keypos;
    keypos.reserve(sc.sums.size());
    for (std::size_t d = 0; d < sc.sums.size(); ++d) {
        const double sum = sc.sums[d];
        const int n = sc.counts[d];
        c.add(sum, n);
        std::string key = fields::fixed_field(sum, 16, 4);
        auto [it, fresh] = keypos.try_emplace(key, pat.keys.size());
        if (fresh)
            pat.keys.push_back(pattern_key{std::move(key), n});
        else
            pat.keys[it->second].count += n;
    }
    report(c, pat.mass, pat.mint);
    return pat;
}

}  // namespace

std::vector<atom_run> atom_runs(const int* iat, const int* nat, int nelem) {
    std::vector<atom_run> runs;
    for (int k = 0; k < nelem; ++k) {
        if (nat[k] <= 0) continue;
        if (!runs.empty() && runs.back().z == iat[k])
            runs.back().len += nat[k];
        else
            runs.push_back({iat[k], nat[k]});
    }
    return runs;
}

int mass_index(double sum) {
    const double t = sum < 0.0 ? sum - 0.5 : sum + 0.5;
    if (!(t >= 1.0 && t < static_cast<double>(max_mz) + 1.0)) return 0;
    return static_cast<int>(t);
}

const pattern& isotope(const std::vector<atom_run>& runs, bool noiso, const random_table& table,
                       pattern_cache& cache) {
    const engine_data& eng = engine();
    if (!eng.consistent) throw stop("internal isotope error 1");
    std::string key = cache_key(noiso, runs);
    auto hit = cache.find(key);
    if (hit != cache.end()) return hit->second;
    // A real element the table has no isotopes for: the message names it, so that it does not
    // read as a fault of the program.
    for (const atom_run& r : runs)
        if (eng.elem[static_cast<std::size_t>(r.z)].n == 0)
            throw stop("internal isotope error 2: no isotope data for " + element_symbol(r.z) +
                       " (Z " + std::to_string(r.z) + ")");
    return cache.emplace(std::move(key), compute_pattern(runs, noiso, table)).first->second;
}

}  // namespace vistra
