// The isotope pattern engine. It counts the draws by the exact bits of their sum, formats each
// distinct sum once, and keeps the pattern per composition: the same result, to the bit, as
// formatting, looking up and rewriting a text for every draw, at a small fraction of the cost.
// Compositions known ahead are sampled together (they share the sums of their leading atoms) on
// all threads.
#include "spectrum/isotope.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "spectrum/isotope_table.hpp"
#include "spectrum/sampling.hpp"
#include "support/fields.hpp"
#include "support/stop.hpp"
#include "support/threads.hpp"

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

struct engine_data {
    bool consistent = false;
    std::array<isotope_intervals, max_z + 1> elem{};   // 101..200 as pseudo-elements
    std::array<double, max_z + 1> top{};               // mass of the most abundant isotope
};

const engine_data& engine() {
    static const engine_data data = [] {
        engine_data d;
        auto t = std::make_unique<isotope_table>();
        build_isotope_table(*t);
        d.consistent = isotope_table_consistent(*t);
        for (int z = 1; z <= max_z; ++z) {
            d.elem[static_cast<std::size_t>(z)] = isotope_intervals_of(*t, z);
            d.top[static_cast<std::size_t>(z)] = most_abundant_mass(z).value_or(0.0);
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

// A composition the engine can sample: every atomic number in 1..200 with isotope data, at most
// as many atoms as the table has rows.
bool can_sample(const std::vector<atom_run>& runs, const random_table& table) {
    const engine_data& eng = engine();
    long long natoms = 0;
    for (const atom_run& r : runs) {
        if (r.z < 1 || r.z > max_z || eng.elem[static_cast<std::size_t>(r.z)].n == 0) return false;
        natoms += r.len;
    }
    return natoms <= table.rows;
}

sampling_composition sampler_runs(const std::vector<atom_run>& runs) {
    const engine_data& eng = engine();
    sampling_composition c;
    c.reserve(runs.size());
    for (const atom_run& r : runs) c.push_back({&eng.elem[static_cast<std::size_t>(r.z)], r.len});
    return c;
}

// The pattern of a composition's counted draws: masses and shares, and the 4-decimal keys (two
// sums may share a key; the key keeps the place of the first).
pattern pattern_of(const sum_counts& sc) {
    pattern pat;
    const std::size_t n = std::min(sc.sums.size(), sc.counts.size());
    // Integer masses: the draws of each mass added up over the few masses that the sums span,
    // the shares as report() gives them.
    std::vector<int> index(n);
    int lo = max_mz + 1, hi = 0;
    long long all = 0;
    for (std::size_t d = 0; d < n; ++d) {
        all += sc.counts[d];
        index[d] = mass_index(sc.sums[d]);
        if (index[d] > 0) {
            lo = std::min(lo, index[d]);
            hi = std::max(hi, index[d]);
        }
    }
    if (hi >= lo) {
        std::vector<int> draws(static_cast<std::size_t>(hi - lo + 1), 0);
        for (std::size_t d = 0; d < n; ++d)
            if (index[d] > 0) draws[static_cast<std::size_t>(index[d] - lo)] += sc.counts[d];
        const float total = static_cast<float>(all);
        for (int m = lo; m <= hi; ++m) {
            const int c = draws[static_cast<std::size_t>(m - lo)];
            if (c <= 0) continue;
            pat.mass.push_back(m);
            pat.mint.push_back(static_cast<double>(static_cast<float>(c) / total));
        }
    }
    // Keys: the sums come in the order of their first draws, so each text's first sum is where
    // its key goes; later sums with the same text add their draws to it.
    std::string texts;
    texts.reserve(16 * n);
    std::vector<std::uint32_t> at(n + 1, 0);
    for (std::size_t d = 0; d < n; ++d) {
        fields::append_fixed_field(texts, sc.sums[d], 16, 4);
        at[d + 1] = static_cast<std::uint32_t>(texts.size());
    }
    auto text = [&](std::size_t d) {
        return std::string_view(texts).substr(at[d], at[d + 1] - at[d]);
    };
    std::size_t cap = 16;
    while (cap < 2 * n) cap *= 2;
    std::vector<std::uint32_t> slot(cap, 0);   // 0 free, else key + 1
    pat.keys.reserve(n);
    for (std::size_t d = 0; d < n; ++d) {
        const std::string_view t = text(d);
        std::size_t h = std::hash<std::string_view>{}(t) & (cap - 1);
        for (; slot[h] != 0; h = (h + 1) & (cap - 1))
            if (pat.keys[slot[h] - 1].key == t) break;
        if (slot[h] != 0) {
            pat.keys[slot[h] - 1].count += sc.counts[d];
        } else {
            pat.keys.push_back(pattern_key{std::string(t), sc.counts[d]});
            slot[h] = static_cast<std::uint32_t>(pat.keys.size());
        }
    }
    return pat;
}

pattern single_peak(const std::vector<atom_run>& runs) {
    const engine_data& eng = engine();
    pattern pat;
    double sum = 0.0;
    for (const atom_run& r : runs)
        for (long long l = 0; l < r.len; ++l) sum += eng.top[static_cast<std::size_t>(r.z)];
    mass_counts c;
    c.add(sum, 1);
    report(c, pat.mass, pat.mint);
    return pat;
}

pattern compute_pattern(const std::vector<atom_run>& runs, bool noiso, const random_table& table) {
    if (runs.empty()) return {};
    if (noiso) return single_peak(runs);
    if (table.ndraw <= 0) return {};
    const sampling_composition one = sampler_runs(runs);
    std::vector<sum_counts> sc = sample_compositions(table.rnd.data(), table.rows, table.ndraw,
                                                     std::span<const sampling_composition>(&one, 1));
    return pattern_of(sc.front());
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

std::size_t prepare_patterns(const std::vector<std::vector<atom_run>>& comps, bool noiso,
                             const random_table& table, int threads, pattern_cache& cache) {
    // Single-peak patterns cost next to nothing; those stay with isotope().
    if (noiso || table.ndraw <= 0 || !engine().consistent) return 0;
    std::vector<std::string> keys;
    std::vector<sampling_composition> todo;
    std::unordered_set<std::string> queued;
    keys.reserve(comps.size());
    for (const auto& runs : comps) {
        if (runs.empty() || !can_sample(runs, table)) continue;
        std::string key = cache_key(noiso, runs);
        if (cache.count(key) || !queued.insert(key).second) continue;
        keys.push_back(std::move(key));
        todo.push_back(sampler_runs(runs));
    }
    if (todo.empty()) return 0;
    sampling_options opt;
    opt.threads = std::max(threads, 1);
    const std::vector<sum_counts> sc = sample_compositions(table.rnd.data(), table.rows,
                                                           table.ndraw, todo, opt);
    // The keys are formatted on all threads too; each pattern depends only on its own sums.
    std::vector<pattern> pats(sc.size());
    const std::size_t nt = std::min<std::size_t>(static_cast<std::size_t>(opt.threads), sc.size());
    std::atomic<std::size_t> next{0};
    run_on_threads(nt, [&](std::size_t) {
        for (std::size_t i; (i = next.fetch_add(1)) < sc.size();) pats[i] = pattern_of(sc[i]);
    });
    for (std::size_t i = 0; i < pats.size(); ++i) cache.emplace(std::move(keys[i]), std::move(pats[i]));
    return pats.size();
}

void release_pattern_cache(pattern_cache& cache, int threads) {
    if (threads <= 1) {
        cache.clear();
        return;
    }
    std::vector<pattern> pats;
    pats.reserve(cache.size());
    for (auto& [key, pat] : cache) pats.push_back(std::move(pat));
    cache.clear();
    const std::size_t n = pats.size();
    const std::size_t nt = std::clamp<std::size_t>(static_cast<std::size_t>(threads), 1,
                                                   std::max<std::size_t>(n / 64, 1));
    run_on_threads(nt, [&](std::size_t t) {
        for (std::size_t i = n * t / nt; i < n * (t + 1) / nt; ++i) pats[i] = pattern();
    });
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
