// The second pass over the result file.
#include "spectrum/accumulate.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "driver/result_reader.hpp"
#include "spectrum/isotope_table.hpp"
#include "spectrum/sixdec.hpp"
#include "support/fields.hpp"
#include "support/normdraw.hpp"
#include "support/stop.hpp"
#include "support/threads.hpp"

namespace vistra {

using fields::free_line;

namespace {

// The checks that keep the engine inside its tables, before it is called.
void check_fragment(const fragment_record& r, const random_table& table,
                    const result_reader& reader) {
    for (int k = 0; k < r.nelem; ++k) {
        const int z = r.iat[static_cast<std::size_t>(k)];
        if (z < 1 || z > max_z)
            throw stop("atomic number outside 1..200 in " + reader.where(r) + ": " +
                       std::to_string(z) + reader.layout_note());
    }
    if (r.natoms > table.rows)
        throw stop("fragment larger than the random table in " + reader.where(r) + ": " +
                   std::to_string(r.natoms) + " atoms, table of " + std::to_string(table.rows) +
                   " (the file changed since the first pass)");
}

// The random broadening of the fragment weights: from the clock, or repeatable from a seed.
class broadening {
public:
    explicit broadening(const settings& cfg) : wdth_(cfg.wdth) {
        if (cfg.seed) g_ = xoshiro256ss::seeded(*cfg.seed);
    }
    bool on() const { return wdth_ > 1.0e-6; }
    // A fragment cannot contribute negative intensity: a draw below 0 counts as 0.
    double weight(double w) {
        const double v = g_ ? vary_energies(w, wdth_, *g_) : vary_energies(w, wdth_);
        return v < 0.0 ? 0.0 : v;
    }
private:
    double wdth_;
    std::optional<xoshiro256ss> g_;
};

// One record of the second pass.
// Everything but the exact-mass sums, which it leaves in adds for the block's records together.
void take_record(const fragment_record& r, const settings& cfg, const random_table& table,
                 const result_reader& reader, pattern_cache& cache, broadening& broad,
                 exact_accumulator& acc, std::vector<exact_accumulator::addition>& adds,
                 spectrum& sp) {
    sp.checksum2[static_cast<std::size_t>(r.trj)] += r.chrg;

    double weight = fragment_weight(cfg, r.chrg);
    if (!above_threshold(cfg, weight)) return;
    ++sp.ncharged;
    ++sp.jal[static_cast<std::size_t>(r.gen)];
    if (!generation_selected(cfg, r.gen)) return;

    sp.chrg_sum += weight;
    // A fragment without atoms is counted above but has no pattern: every draw would sum to 0.
    if (r.natoms <= 0) return;
    check_fragment(r, table, reader);

    const std::string formula = sum_formula(r.iat.data(), r.nat.data(), r.nelem);
    const pattern* pat = nullptr;
    try {
        pat = &isotope(atom_runs(r.iat.data(), r.nat.data(), r.nelem), cfg.noiso, table, cache);
    } catch (const stop& s) {
        throw stop(std::string(s.what()) + ": " + reader.where(r) + reader.layout_note());
    }
    if (broad.on()) weight = broad.weight(weight);
    add_to_tmass(sp, *pat, weight);
    adds.push_back({pat, weight, acc.formula_id(formula)});
}

void print_summary(spectrum& sp, const first_pass_counts& counts, console& con) {
    con.line(free_line().num(counts.nfrag).text(" (charged) fragments done."));
    con.line(free_line());
    con.line(free_line().text("checksum of charge :").num(sp.chrg_sum));
    con.line(free_line());
    sp.nruns = 0;
    for (int k = 1; k <= max_trj; ++k) {
        const double c = sp.checksum2[static_cast<std::size_t>(k)];
        if (std::abs(c) > 1.0e-6) {
            ++sp.nruns;
            if (std::abs(c - 1.0) > 0.001)
                con.line(free_line().text("checksum error for trj").num(k).text(" chrg=").num(c));
        }
    }
    con.line(free_line().num(sp.nruns).text(" successfull runs."));
    con.line(free_line());
    con.line(free_line().text("ion sources:"));
    for (int g = 1; g <= 8; ++g) {
        // In single precision; with no fragment used the share has no value and reads 0.0.
        const float s = sp.ncharged == 0 ? 0.0f
                                         : static_cast<float>(sp.jal[static_cast<std::size_t>(g)]) *
                                               100.0f / static_cast<float>(sp.ncharged);
        std::string head = g == 1 ? "% inital run" : "%        " + std::to_string(g) + "th";
        con.line(head + fields::fixed_field(s, 6, 1));
    }
    con.line(free_line());
}

// Whether a record gets an isotope pattern: the rule of take_record, for reading ahead.
bool needs_pattern(const settings& cfg, const fragment_record& r) {
    return above_threshold(cfg, fragment_weight(cfg, r.chrg)) && generation_selected(cfg, r.gen) &&
           r.natoms > 0;
}

// Records are read a block at a time, so that the patterns of the block's new compositions can be
// sampled together on all threads before the records are taken in order. Large enough that the
// compositions of most files fall into one or two blocks, small enough to hold little memory.
constexpr std::size_t block_records = 8192;

}  // namespace

spectrum second_pass(const settings& cfg, const first_pass_counts& counts, random_table table,
                     console& con) {
    con.line(free_line().text("Computing ..."));
    result_reader reader(cfg.fname, cfg.res_kind, cfg.layout_by_name);
    spectrum sp;
    pattern_cache cache;
    broadening broad(cfg);
    molecule_tally tally;
    exact_accumulator acc;
    std::vector<exact_accumulator::addition> adds;
    std::vector<fragment_record> block(block_records);
    std::vector<std::vector<atom_run>> fresh;
    // Exactly the records of the first pass: a file still being written is read no further, so
    // no fragment can outgrow the random table; a file that shrank just ends early.
    long long left = counts.nrecords;
    bool more = true;
    while (more && left > 0) {
        std::size_t n = 0;
        // A read fault is raised only after the records before it have been taken, so that a
        // stop on one of those still comes first.
        std::exception_ptr fault;
        try {
            for (; n < block.size() && left > 0; ++n, --left) {
                const fragment_record* r = reader.next();
                if (!r) {
                    more = false;
                    break;
                }
                fragment_record& b = block[n];
                b.chrg = r->chrg;
                b.trj = r->trj;
                b.gen = r->gen;
                b.nelem = r->nelem;
                b.iat.assign(r->iat.begin(), r->iat.begin() + r->nelem);
                b.nat.assign(r->nat.begin(), r->nat.begin() + r->nelem);
                b.natoms = r->natoms;
                b.record_no = r->record_no;
                b.record_line = r->record_line;
            }
        } catch (const stop&) {
            fault = std::current_exception();
            more = false;
        }
        fresh.clear();
        for (std::size_t i = 0; i < n; ++i)
            if (needs_pattern(cfg, block[i]))
                fresh.push_back(atom_runs(block[i].iat.data(), block[i].nat.data(), block[i].nelem));
        prepare_patterns(fresh, cfg.noiso, table, cfg.threads, cache);
        adds.clear();
        for (std::size_t i = 0; i < n; ++i) {
            tally.add(block[i]);
            take_record(block[i], cfg, table, reader, cache, broad, acc, adds, sp);
        }
        acc.add_all(adds, cfg.threads);
        if (fault) std::rethrow_exception(fault);
    }
    release_random_table(table, cfg.threads);
    release_pattern_cache(cache, cfg.threads);
    acc.store(sp.tdict, sp.mdict, cfg.threads);
    sp.mol = tally.result();
    print_summary(sp, counts, con);
    return sp;
}

std::uint32_t exact_accumulator::formula_id(std::string_view formula) {
    auto [f, fresh] =
        formula_ids_.try_emplace(std::string(formula), static_cast<std::uint32_t>(formulas_.size()));
    if (fresh) formulas_.emplace_back(formula);
    return f->second;
}

namespace {

std::uint64_t key_hash(std::string_view s) {
    std::uint64_t h = 0x9e3779b97f4a7c15ull ^ s.size();
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        h = (h ^ w) * 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    if (i < s.size()) {
        std::uint64_t w = 0;
        std::memcpy(&w, s.data() + i, s.size() - i);
        h = (h ^ w) * 0xc4ceb9fe1a85ec53ull;
        h ^= h >> 29;
    }
    // The top bits pick the shard, the low ones the place in its index: mix them all.
    h ^= h >> 31;
    h *= 0x94d049bb133111ebull;
    return h ^ (h >> 29);
}

}  // namespace

void exact_accumulator::shard::reserve(std::size_t more) {
    // Most keys of a later block are there already: grow by at least half, not block by block.
    if (slots.size() + more > slots.capacity())
        slots.reserve(std::max(slots.size() + more, slots.capacity() + slots.capacity() / 2));
    if (keys.size() + 16 * more > keys.capacity())
        keys.reserve(std::max(keys.size() + 16 * more, keys.capacity() + keys.capacity() / 2));
    std::size_t size = std::max<std::size_t>(64, index.size());
    while (size < 2 * (slots.size() + more + 1)) size *= 2;
    if (size == index.size()) return;
    std::vector<std::uint64_t> old(size, 0);
    old.swap(index);
    const std::size_t mask = index.size() - 1;
    for (const std::uint64_t e : old)
        if (e != 0) {
            std::size_t p = (e >> 32) & mask;
            while (index[p] != 0) p = (p + 1) & mask;
            index[p] = e;
        }
}

std::uint32_t exact_accumulator::shard::find(std::string_view key, std::uint64_t h, bool& fresh) {
    if (2 * (slots.size() + 1) > index.size()) reserve(1);
    const std::uint64_t tag = h << 32;
    const std::size_t mask = index.size() - 1;
    std::size_t p = h & mask;
    for (; index[p] != 0; p = (p + 1) & mask) {
        const std::uint64_t e = index[p];
        if ((e & ~0xffffffffull) != tag) continue;
        const std::uint32_t id = static_cast<std::uint32_t>(e) - 1;
        const slot& s = slots[id];
        // The keys are 16 columns: one comparison of two words.
        if (s.key_len == key.size() &&
            (key.size() == 16 ? std::memcmp(key.data(), keys.data() + s.key_at, 16) == 0
                              : key == this->key(s))) {
            fresh = false;
            return id;
        }
    }
    slot s;
    s.key_at = static_cast<std::uint32_t>(keys.size());
    s.key_len = static_cast<std::uint32_t>(key.size());
    keys += key;
    slots.push_back(s);
    index[p] = tag | slots.size();
    fresh = true;
    return static_cast<std::uint32_t>(slots.size() - 1);
}

void exact_accumulator::shard::add_exact(slot& s, bool fresh, std::uint64_t c, double w) {
    // The sum as the quad operators give it onto what the last text reads back as.
    const quad p = quad_from_fixed(c, 6) * static_cast<quad>(w);
    const quad last = fresh ? p : (s.spill != 0 ? sixdec_stored(sums[s.spill - 1])
                                                : quad_from_fixed(s.n, 6)) + p;
    bool neg = false;
    std::uint64_t n = 0;
    if (sixdec_round(last, neg, n) && !neg) {
        // Back to a count (a place left in sums stays unused).
        s.n = n;
        s.spill = 0;
    } else if (s.spill != 0) {
        sums[s.spill - 1] = last;
    } else {
        sums.push_back(last);
        s.spill = static_cast<std::uint32_t>(sums.size());
    }
}

void exact_accumulator::add_all(const std::vector<addition>& adds, int threads) {
    // The block's distinct patterns.
    std::unordered_map<const pattern*, std::uint32_t> pattern_no;
    std::vector<const pattern*> pats;
    std::vector<std::uint32_t> pat_of(adds.size());
    for (std::size_t a = 0; a < adds.size(); ++a) {
        auto [it, fresh] =
            pattern_no.try_emplace(adds[a].pat, static_cast<std::uint32_t>(pats.size()));
        if (fresh) pats.push_back(adds[a].pat);
        pat_of[a] = it->second;
    }
    const std::size_t nt = std::clamp<std::size_t>(static_cast<std::size_t>(threads), 1,
                                                   std::max<std::size_t>(adds.size() / 64, 1));
    // Pattern p's keys are first[p] .. first[p + 1] - 1 of the arrays below, grouped by the
    // thread that owns their shard (keys in order within a group), so that each thread reads only
    // its own keys of every addition: owner t's are first[p] + from[p * (nt + 1) + t] on. With
    // one thread they are in the pattern's order. Little memory per key: fresh pages cost more
    // than the work.
    std::vector<std::size_t> first(pats.size() + 1, 0);
    for (std::size_t p = 0; p < pats.size(); ++p) first[p + 1] = first[p] + pats[p]->keys.size();
    constexpr std::uint32_t unknown = ~std::uint32_t{0};
    std::vector<std::uint64_t> hash(first.back());
    std::vector<std::uint32_t> key_no(nt > 1 ? first.back() : 0);   // the key's place in the pattern
    std::vector<std::uint32_t> slot_no(first.back(), unknown);  // its slot, once its owner found it
    std::vector<std::uint32_t> from(pats.size() * (nt + 1), 0);
    std::atomic<std::size_t> next{0};
    run_on_threads(nt, [&](std::size_t) {
        std::vector<std::uint64_t> h;
        std::vector<std::uint32_t> owner, at(nt);
        for (std::size_t p; (p = next.fetch_add(1, std::memory_order_relaxed)) < pats.size();) {
            const std::vector<pattern_key>& keys = pats[p]->keys;
            std::uint32_t* const fr = from.data() + p * (nt + 1);
            if (nt == 1) {
                for (std::size_t i = 0; i < keys.size(); ++i)
                    hash[first[p] + i] = key_hash(keys[i].key);
                fr[1] = static_cast<std::uint32_t>(keys.size());
                continue;
            }
            h.resize(keys.size());
            owner.resize(keys.size());
            for (std::size_t i = 0; i < keys.size(); ++i) {
                h[i] = key_hash(keys[i].key);
                owner[i] = static_cast<std::uint32_t>((h[i] >> (64 - shard_bits)) % nt);
                ++fr[owner[i] + 1];
            }
            for (std::size_t t = 0; t < nt; ++t) {
                fr[t + 1] += fr[t];
                at[t] = fr[t];
            }
            for (std::size_t i = 0; i < keys.size(); ++i) {
                const std::size_t j = first[p] + at[owner[i]]++;
                hash[j] = h[i];
                key_no[j] = static_cast<std::uint32_t>(i);
            }
        }
    });
    // Every thread goes through all additions in order and takes the keys of its own shards. A
    // pattern's keys are looked up at its first addition; its later ones go straight to the slots.
    run_on_threads(nt, [&](std::size_t t) {
        // Room in every shard for all keys of the block, so that none grows on the way.
        std::vector<std::uint32_t> more(shards_.size(), 0);
        for (std::size_t p = 0; p < pats.size(); ++p) {
            const std::uint32_t* const fr = from.data() + p * (nt + 1);
            for (std::size_t j = first[p] + fr[t]; j < first[p] + fr[t + 1]; ++j)
                ++more[hash[j] >> (64 - shard_bits)];
        }
        for (std::size_t sh = 0; sh < shards_.size(); ++sh)
            if (more[sh] != 0) shards_[sh].reserve(more[sh]);
        for (std::size_t a = 0; a < adds.size(); ++a) {
            const addition& ad = adds[a];
            const std::size_t p = pat_of[a];
            const std::uint32_t* const fr = from.data() + p * (nt + 1);
            const pattern_key* const keys = ad.pat->keys.data();
            const double w = ad.weight;
            const std::size_t end = first[p] + fr[t + 1];
            for (std::size_t j = first[p] + fr[t]; j < end; ++j) {
                const pattern_key& k = keys[nt > 1 ? key_no[j] : j - first[p]];
                shard& sh = shards_[hash[j] >> (64 - shard_bits)];
                bool fresh = false;
                std::uint32_t id = slot_no[j];
                if (id == unknown) {
                    id = sh.find(k.key, hash[j], fresh);
                    slot_no[j] = id;
                }
                slot& s = sh.slots[id];
                // count x 0.00002 per unit of weight, onto the count of millionths (0 in a fresh
                // slot, as for no sum yet).
                const std::uint64_t c = 20ull * static_cast<unsigned>(k.count);
                if (s.spill != 0 || !sixdec_add(s.n, c, w, s.n)) sh.add_exact(s, fresh, c, w);
                s.formula = ad.formula;
            }
        }
    });
}

void exact_accumulator::store(dictionary_t& tdict, dictionary_t& mdict, int threads) const {
    // Shard by shard, each shard's keys in the order they came: an order that no thread count
    // changes (and that no output shows: both exact-mass files sort their peaks).
    std::vector<std::size_t> at(shards_.size() + 1, 0);
    for (std::size_t sh = 0; sh < shards_.size(); ++sh)
        at[sh + 1] = at[sh] + shards_[sh].slots.size();
    const std::size_t n = at.back();
    // Each shard's texts in one string of their own, side by side.
    std::vector<std::string> texts(shards_.size());
    std::vector<std::string_view> keys(n), values(n), formulas(n);
    const std::size_t nt = std::clamp<std::size_t>(static_cast<std::size_t>(threads), 1,
                                                   std::max<std::size_t>(n / 1024, 1));
    std::atomic<std::size_t> next{0};
    run_on_threads(nt, [&](std::size_t) {
        std::vector<std::size_t> end;
        for (std::size_t sh; (sh = next.fetch_add(1, std::memory_order_relaxed)) < shards_.size();
             ) {
            const std::vector<slot>& slots = shards_[sh].slots;
            std::string& text = texts[sh];
            text.reserve(16 * slots.size());
            end.clear();
            for (const slot& s : slots) {
                if (s.spill != 0)
                    text += sixdec_text(shards_[sh].sums[s.spill - 1]);
                else
                    append_sixdec(text, false, s.n);
                end.push_back(text.size());
            }
            for (std::size_t i = 0; i < slots.size(); ++i) {
                const std::size_t k = at[sh] + i, from = i == 0 ? 0 : end[i - 1];
                keys[k] = shards_[sh].key(slots[i]);
                values[k] = std::string_view(text).substr(from, end[i] - from);
                formulas[k] = formulas_[slots[i].formula];
            }
        }
    });
    tdict.set_all(keys, values, threads);
    mdict.set_all(keys, formulas, threads);
}

void add_to_tmass(spectrum& sp, const pattern& pat, double weight) {
    for (std::size_t j = 0; j < pat.mass.size() && j < pat.mint.size(); ++j) {
        const int m = pat.mass[j];
        if (m >= 1 && m <= max_mz) sp.tmass[static_cast<std::size_t>(m)] += weight * pat.mint[j];
    }
}

}  // namespace vistra
