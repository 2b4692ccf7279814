// The isotope pattern engine in two forms that give the same results to the bit: the per-draw
// form that formats, looks up and rewrites a text for every draw, and the fast form that counts
// draws by their exact sum, formats each distinct sum once and caches the pattern per atom list.
#include "spectrum/isotope.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "spectrum/isotope_table.hpp"
#include "support/fields.hpp"
#include "support/quadtext.hpp"
#include "support/stop.hpp"

namespace vistra {
namespace {

// The draw increment is a single-precision literal; widened, it is 1.9999999494757503e-05.
// Rounding to 6 decimals after every addition removes that error again.
const quad draw_increment = static_cast<quad>(static_cast<double>(0.00002f));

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

[[noreturn]] void stop_atomic_number(int z) {
    throw stop("isotope pattern: atomic number " + std::to_string(z) + " outside 1..200");
}

void check_rows(long long natoms, long long maxatoms) {
    if (natoms > maxatoms)
        throw stop("isotope pattern: fragment of " + std::to_string(natoms) +
                   " atoms beyond the random table of " + std::to_string(maxatoms) + " rows");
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

// The atom list as runs of (atomic number, count), behind a mode letter.
std::string cache_key(bool noiso, long long natoms, const int* idum) {
    std::string key(1, noiso ? 'i' : 's');
    long long k = 0;
    while (k < natoms) {
        long long run = 1;
        while (k + run < natoms && idum[k + run] == idum[k]) ++run;
        put_varint(key, static_cast<std::uint32_t>(idum[k]));
        put_varint(key, static_cast<std::uint64_t>(run));
        k += run;
    }
    return key;
}

struct atom_run {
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
void sample_block(const std::vector<atom_run>& runs, const double* const* col, double* sums) {
    double sum[w] = {};
    std::size_t k = 0;   // row of the run's first atom
    for (const atom_run& run : runs) {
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
[[gnu::noinline]] void sample_draws(const std::vector<atom_run>& runs, const double* rnd,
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

cached_pattern compute_pattern(const run_state& rs, long long natoms, const int* idum) {
    const engine_data& eng = engine();
    cached_pattern pat;
    if (natoms <= 0) return pat;

    std::vector<atom_run> runs;
    for (long long k = 0; k < natoms;) {
        long long run = 1;
        while (k + run < natoms && idum[k + run] == idum[k]) ++run;
        runs.push_back({&eng.elem[static_cast<std::size_t>(idum[k])], run});
        k += run;
    }

    mass_counts c;
    if (rs.noiso) {
        double sum = 0.0;
        for (const atom_run& r : runs)
            for (long long l = 0; l < r.len; ++l) sum += r.e->top;
        c.add(sum, 1);
        report(c, pat.mass, pat.mint);
        return pat;
    }

    const int ndraw = rs.ndraw;
    if (ndraw <= 0) return pat;
    const auto rows = static_cast<std::size_t>(rs.maxatoms);
    if (rs.rnd.size() < (static_cast<std::size_t>(ndraw) - 1) * rows + static_cast<std::size_t>(natoms))
        throw stop("isotope pattern: random table of " + std::to_string(rs.rnd.size()) +
                   " numbers too small for " + std::to_string(rs.maxatoms) + " x " +
                   std::to_string(ndraw));

    std::vector<double> sums(static_cast<std::size_t>(ndraw));
    sample_draws(runs, rs.rnd.data(), rows, ndraw, sums.data());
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

int mass_index(double sum) {
    const double t = sum < 0.0 ? sum - 0.5 : sum + 0.5;
    if (!(t >= 1.0 && t < static_cast<double>(max_mz) + 1.0)) return 0;
    return static_cast<int>(t);
}

void isotope_literal(long long natoms, const int* idum, long long maxatoms, int ndraw,
                     const double* rnd, std::vector<int>& mass, std::vector<double>& mint,
                     int& npeak, bool noiso, dictionary_t& dict, dictionary_t& mdict,
                     const std::string& formula) {
    auto table = std::make_unique<isotope_table>();
    isotope_table& t = *table;
    build_isotope_table(t);
    dict.init(1024);
    if (!isotope_table_consistent(t)) throw stop("internal isotope error 1");

    for (long long k = 0; k < natoms; ++k) {
        const int z = idum[k];
        if (z < 1 || z > max_z) stop_atomic_number(z);
        if (z > 100) {
            t.niso[z] = 1;
            t.prob[z][1] = 1.0;
            t.massiso[z][1] = static_cast<double>(z - 100);
        }
    }
    for (long long k = 0; k < natoms; ++k)
        if (t.niso[idum[k]] == 0) throw stop("internal isotope error 2");
    check_rows(natoms, maxatoms);

    mass_counts c;
    if (natoms > 0 && noiso) {
        double sum = 0.0;
        for (long long k = 0; k < natoms; ++k) {
            const int z = idum[k];
            int best = 1;
            for (int i = 2; i <= t.niso[z]; ++i)
                if (t.prob[z][i] > t.prob[z][best]) best = i;
            sum += t.massiso[z][best];
        }
        c.add(sum, 1);
    } else if (natoms > 0) {
        const std::string first_text = fields::text_field("0.00002", 16);
        for (int j = 0; j < ndraw; ++j) {
            double sum = 0.0;
            for (long long k = 0; k < natoms; ++k) {
                const int z = idum[k];
                const double r = rnd[static_cast<std::size_t>(k) +
                                     static_cast<std::size_t>(j) * static_cast<std::size_t>(maxatoms)];
                const int n = t.niso[z] > max_iso ? max_iso : t.niso[z];
                int chosen = 0;
                double lower = 0.0;
                for (int i = 1; i <= n; ++i) {
                    const double upper = lower + t.prob[z][i];
                    if (lower <= r && r <= upper) {
                        chosen = i;
                        break;
                    }
                    lower = upper;
                }
                if (chosen == 0) chosen = n;   // above the element's total abundance
                sum += t.massiso[z][chosen];
            }
            c.add(sum, 1);

            const std::string key = fields::fixed_field(sum, 16, 4);
            mdict.set(key, formula);
            const std::string v = dict.get(key);
            if (fields::trim_right(v).empty()) {
                dict.set(key, first_text);
            } else {
                bool ok = false;
                quad p = read_quad(v, ok);
                if (!ok) p = 0;
                dict.set(key, quad_fixed(p + draw_increment, 16, 6));
            }
        }
    }
    report(c, mass, mint);
    npeak = static_cast<int>(mass.size());
}

const cached_pattern& isotope_pattern(run_state& rs, long long natoms, const int* idum) {
    const engine_data& eng = engine();
    if (!eng.consistent) throw stop("internal isotope error 1");
    if (natoms < 0) natoms = 0;

    std::string key = cache_key(rs.noiso, natoms, idum);
    auto hit = rs.patterns.find(key);
    if (hit != rs.patterns.end()) {
        // The same atom list passed every other check when it was first computed.
        check_rows(natoms, rs.maxatoms);
        return hit->second;
    }

    for (long long k = 0; k < natoms; ++k)
        if (idum[k] < 1 || idum[k] > max_z) stop_atomic_number(idum[k]);
    for (long long k = 0; k < natoms; ++k)
        if (eng.elem[static_cast<std::size_t>(idum[k])].n == 0)
            throw stop("internal isotope error 2");
    check_rows(natoms, rs.maxatoms);

    return rs.patterns.emplace(std::move(key), compute_pattern(rs, natoms, idum)).first->second;
}

void dict_from_pattern(const cached_pattern& pat, dictionary_t& dict, dictionary_t& mdict,
                       const std::string& formula) {
    dict.init(1024);
    for (const pattern_key& k : pat.keys) {
        mdict.set(k.key, formula);
        dict.set(k.key, probability_text(k.count));
    }
}

std::string probability_text(int count) {
    if (count == 1) return fields::text_field("0.00002", 16);
    // count x 0.00002 = count x 20 millionths, written exactly.
    const long long m = 20LL * count;
    const unsigned long long a = m < 0 ? 0ULL - static_cast<unsigned long long>(m)
                                       : static_cast<unsigned long long>(m);
    std::string frac = std::to_string(a % 1000000ULL);
    frac.insert(0, 6 - frac.size(), '0');
    std::string s(m < 0 ? "-" : "");
    s += std::to_string(a / 1000000ULL);
    s += '.';
    s += frac;
    if (s.size() < 16) s.insert(0, 16 - s.size(), ' ');
    return s;
}

}  // namespace vistra
