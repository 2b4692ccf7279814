#include "output/exact_listing.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "spectrum/sixdec.hpp"
#include "support/chars.hpp"
#include "support/fields.hpp"
#include "support/threads.hpp"

namespace vistra {
namespace {

bool is_nan(quad v) { return v != v; }

// The mdict formula text without trailing blanks, cut before its first NUL. Formulas compare as
// their 80-column fields would, blank-filled but never cut: two long formulas may differ only
// after column 80.
std::string_view formula_text(std::string_view text) {
    // A NUL would end the formula for any C reader of the file; it is not written.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
    return fields::trim_right(text);
}

}  // namespace

namespace {

// Neither NaN nor infinite: the exponent field is not all ones (a bit test, where the quad
// comparisons are calls).
bool is_finite(quad v) {
    unsigned __int128 bits;
    std::memcpy(&bits, &v, sizeof v);
    return ((bits >> 112) & 0x7fff) != 0x7fff;
}

}  // namespace

quad accurate_scale(quad q, quad amax) {
    if (amax == 0) return 0;
    const quad v = 1000 * q / amax;
    return is_finite(v) ? v : 0;
}

namespace {

// A key as written by the engine ("  -12.3456", right-justified) as its sign and an exact number
// of ten-thousandths (negative when the sign is; the sign apart keeps "-0.0000"); false for any
// other text.
bool ten_thousandths(std::string_view k, long long& v, bool& neg) {
    std::size_t i = k.find_first_not_of(' ');
    if (i == std::string_view::npos) return false;
    neg = k[i] == '-';
    if (neg) ++i;
    const std::size_t point = k.find('.', i);
    if (point == std::string_view::npos || point == i || k.size() - point != 5 || point - i > 13)
        return false;
    long long m = 0;
    for (std::size_t p = i; p < k.size(); ++p) {
        if (p == point) continue;
        if (!is_digit(k[p])) return false;
        m = m * 10 + (k[p] - '0');
    }
    v = neg ? -m : m;
    return true;
}

// The key of that form as a double, as read_quad and the conversion to double give it. Below
// 2^53 ten-thousandths one double division gives the same: rounding m / 10^4 to a quad first
// could only change the double by landing on a midpoint between two doubles, and a multiple of
// 10^-4 is either such a midpoint (a quad itself) or at least 1/20000 of the spacing of doubles
// away from every one, while the quad rounding moves it by at most 2^-61 of that spacing.
double fixed_mass(long long fixed, bool neg) {
    const long long m = neg ? -fixed : fixed;
    double v;
    if (m < (1ll << 53))
        v = static_cast<double>(m) / 1e4;
    else
        v = static_cast<double>(static_cast<quad>(m) / 10000.0Q);
    return neg ? -v : v;
}

// Many peaks share their value (a key met once by a fragment has that fragment's share), so each
// thread keeps what the last values it met gave, in a small table of slots chosen by the value's
// bits: a value that is met again is neither read nor scaled again.
template <class Key, class Result>
class recent_results {
public:
    // For about n values: a slot for every few of them, within bounds.
    explicit recent_results(std::size_t n)
        : bits_(std::clamp(static_cast<int>(std::bit_width(n / 4)), 10, 14)), slots_(std::size_t{1} << bits_) {}
    // The result kept for k, or nullptr.
    const Result* find(const Key& k) const {
        const slot& s = slots_[slot_of(k)];
        return s.used && std::memcmp(&s.key, &k, sizeof k) == 0 ? &s.result : nullptr;
    }
    void keep(const Key& k, const Result& r) {
        slot& s = slots_[slot_of(k)];
        s.key = k;
        s.result = r;
        s.used = true;
    }

private:
    struct slot {
        Key key;
        Result result;
        bool used = false;
    };
    std::size_t slot_of(const Key& k) const {
        std::uint64_t w[2] = {0, 0};
        std::memcpy(w, &k, std::min(sizeof k, sizeof w));
        return static_cast<std::size_t>(((w[0] ^ (w[1] * 0x9e3779b97f4a7c15ull)) * 0xff51afd7ed558ccdull) >> (64 - bits_));
    }
    int bits_;
    std::vector<slot> slots_;
};

// A value text of 16 characters, as tdict holds them.
struct value_text {
    char c[16];
};

struct scaled_result {
    quad scaled;
    std::string_view text;   // held by the listing
};

// One tdict entry as the listing needs it, in tdict order. Left uninitialised when allocated,
// so that its pages are first touched by the thread that fills them.
struct gathered {
    quad value;                 // the tdict value read whole
    const char* key;            // 16 columns
    const char* formula;        // the formula as listed (formula_text), formula_size characters
    long long fixed;            // the key as ten-thousandths, when it has that form
    std::uint32_t formula_size;
    bool neg;                   // the sign of that form
};

std::string_view formula_of(const gathered& e) { return {e.formula, e.formula_size}; }
std::string_view key_of(const gathered& e) { return {e.key, 16}; }

// Positions in the gathering (a dictionary holds fewer than 2^32 entries).
using position = std::uint32_t;

// What a slice of the gathering found.
struct slice_summary {
    bool any = false;
    bool all_fixed = true;
    long long lo = 0, hi = 0;   // smallest and largest fixed key, when any
    quad amax = 0;              // largest value, 0 when none is larger
};

// from[0..n) in the order of key(x) (bits bits wide), stable: an LSD radix sort in as few passes
// of up to 12 bits as the width needs.
template <class T, class Key>
void radix_sort(std::unique_ptr<T[]>& from, std::size_t n, int bits, Key key) {
    const int passes = (bits + 11) / 12;
    if (passes == 0) return;
    const int digit = (bits + passes - 1) / passes;
    const std::uint64_t mask = (std::uint64_t{1} << digit) - 1;
    auto to = std::make_unique_for_overwrite<T[]>(n);
    std::vector<std::size_t> count(std::size_t{1} << digit);
    for (int shift = 0; shift < bits; shift += digit) {
        std::fill(count.begin(), count.end(), 0);
        for (std::size_t i = 0; i < n; ++i) ++count[(key(from[i]) >> shift) & mask];
        std::size_t sum = 0;
        for (std::size_t& c : count) sum += std::exchange(c, sum);
        for (std::size_t i = 0; i < n; ++i) to[count[(key(from[i]) >> shift) & mask]++] = from[i];
        from.swap(to);
    }
}

// The positions 0..n-1 of g ordered by fixed keys, equal keys by their key text and then by
// position: a radix sort of the keys' offsets from the smallest, lo. Offset and position go into
// one 64-bit word when they fit, as they mostly do.
std::unique_ptr<position[]> fixed_order(const gathered* g, std::size_t n, long long lo, long long hi) {
    // Unsigned, so that no difference overflows (keys have at most 17 digits).
    const auto offset = [lo](long long fixed) {
        return static_cast<std::uint64_t>(fixed) - static_cast<std::uint64_t>(lo);
    };
    const int bits = n > 1 ? std::bit_width(offset(hi)) : 0;
    const int pos_bits = std::bit_width(n);
    auto order = std::make_unique_for_overwrite<position[]>(n);
    // Runs of equal keys, by text; the sorts are stable, so equal texts stay in position order.
    const auto by_text = [&](auto same_key) {
        for (std::size_t a = 0; a < n;) {
            std::size_t b = a + 1;
            while (b < n && same_key(a, b)) ++b;
            if (b - a > 1)
                std::stable_sort(order.get() + a, order.get() + b, [&](position x, position y) {
                    return key_of(g[x]) < key_of(g[y]);
                });
            a = b;
        }
    };
    if (bits + pos_bits <= 64) {
        auto items = std::make_unique_for_overwrite<std::uint64_t[]>(n);
        for (std::size_t i = 0; i < n; ++i) items[i] = offset(g[i].fixed) << pos_bits | i;
        radix_sort(items, n, bits, [pos_bits](std::uint64_t x) { return x >> pos_bits; });
        const std::uint64_t pos_mask = (std::uint64_t{1} << pos_bits) - 1;
        for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<position>(items[i] & pos_mask);
        by_text([&](std::size_t a, std::size_t b) { return items[a] >> pos_bits == items[b] >> pos_bits; });
    } else {
        struct sort_item {
            std::uint64_t offset;
            position pos;
        };
        auto items = std::make_unique_for_overwrite<sort_item[]>(n);
        for (std::size_t i = 0; i < n; ++i) items[i] = {offset(g[i].fixed), static_cast<position>(i)};
        radix_sort(items, n, bits, [](const sort_item& x) { return x.offset; });
        for (std::size_t i = 0; i < n; ++i) order[i] = items[i].pos;
        by_text([&](std::size_t a, std::size_t b) { return items[a].offset == items[b].offset; });
    }
    return order;
}

// The same order for keys of any form: by their 128-bit values (0 when unreadable), NaN last,
// equal values by text.
std::unique_ptr<position[]> mass_order(const std::vector<quad>& mass, const gathered* g) {
    const std::size_t n = mass.size();
    auto order = std::make_unique_for_overwrite<position[]>(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<position>(i);
    std::stable_sort(order.get(), order.get() + n, [&](position x, position y) {
        const bool na = is_nan(mass[x]), nb = is_nan(mass[y]);
        if (na != nb) return nb;
        if (!na && mass[x] != mass[y]) return mass[x] < mass[y];
        return key_of(g[x]) < key_of(g[y]);
    });
    return order;
}

// Every tdict entry as the listing needs it, in tdict order, and what the slices found.
struct gathering {
    std::unique_ptr<gathered[]> entries;
    std::size_t n = 0;
    bool all_fixed = true;      // every key has the engine's form
    long long lo = 0, hi = 0;   // smallest and largest fixed key
    quad amax = 0;
};

// The tdict value of entry s of bucket tb, read whole; values met again are taken from `values`.
// A key of another width than 16 is listed cut or blank-filled, from `listed`, and looked up
// as listed.
quad entry_value(const dictionary_t& tdict, const bucket_t& tb, const entry_t& s,
                 std::string_view& key, recent_results<value_text, quad>& values,
                 std::deque<std::string>& listed) {
    if (key.size() != 16) {
        key = listed.emplace_back(fields::text_field(key, 16));
        const std::optional<std::string_view> v = tdict.value_of(key);
        return v ? sixdec_value(*v) : quad(0);
    }
    const std::string_view text = tb.value(s);
    if (text.size() != sizeof(value_text)) return sixdec_value(text);
    value_text v;
    std::memcpy(v.c, text.data(), sizeof v.c);
    if (const quad* known = values.find(v)) return *known;
    const quad q = sixdec_value(text);
    values.keep(v, q);
    return q;
}

// The mdict formula of key, entry j of tdict bucket b. The run fills mdict with the keys of tdict
// in the same order, so a key's formula is mostly at the same place in the same bucket of mdict
// (its twin); it is taken from there where the lookup would find it, and looked up otherwise.
std::string_view entry_formula(const dictionary_t& mdict, const bucket_t* twin, std::size_t b,
                               std::size_t j, const entry_t& s, std::string_view key) {
    std::optional<std::string_view> f;
    if (twin && j < twin->entries.size() && twin->entries[j].hash == s.hash &&
        twin->key(twin->entries[j]) == key && mdict.home_bucket(s) == static_cast<int>(b))
        f = twin->value(twin->entries[j]);
    else
        f = mdict.value_of(key);
    return formula_text(f ? *f : std::string_view());
}

// The entries, gathered in slices of whole buckets side by side; the keys of another width than
// 16 of slice t are listed from listed_keys[t].
gathering gather(const spectrum& sp, std::size_t nt, std::vector<std::deque<std::string>>& listed_keys) {
    const dictionary_t& tdict = sp.tdict;
    const dictionary_t& mdict = sp.mdict;
    const std::size_t nb = tdict.buckets.size();
    // first[b]: the position of bucket b's first entry in tdict order.
    std::vector<std::size_t> first(nb + 1, 0);
    for (std::size_t b = 0; b < nb; ++b) first[b + 1] = first[b] + tdict.buckets[b].entries.size();
    gathering gg;
    gg.n = first[nb];
    gg.entries = std::make_unique_for_overwrite<gathered[]>(gg.n);
    gathered* const g = gg.entries.get();
    const auto bucket_at = [&](std::size_t t) {
        return static_cast<std::size_t>(
            std::lower_bound(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(nb),
                             t * gg.n / nt) -
            first.begin());
    };
    const bool twins = mdict.dict_size == tdict.dict_size && mdict.buckets.size() == nb;
    std::vector<slice_summary> summary(nt);
    run_on_threads(nt, [&](std::size_t t) {
        const std::size_t b0 = bucket_at(t), b1 = t + 1 == nt ? nb : bucket_at(t + 1);
        slice_summary sum;
        recent_results<value_text, quad> values(first[b1] - first[b0]);
        for (std::size_t b = b0; b < b1; ++b) {
            const bucket_t& tb = tdict.buckets[b];
            const bucket_t* twin = twins ? &mdict.buckets[b] : nullptr;
            for (std::size_t j = 0; j < tb.entries.size(); ++j) {
                const entry_t& s = tb.entries[j];
                gathered& e = g[first[b] + j];
                // The key as show() lists it.
                std::string_view key = tb.key(s);
                e.value = entry_value(tdict, tb, s, key, values, listed_keys[t]);
                e.key = key.data();
                const std::string_view formula = entry_formula(mdict, twin, b, j, s, key);
                e.formula = formula.data();
                e.formula_size = static_cast<std::uint32_t>(formula.size());
                e.neg = false;
                e.fixed = 0;
                if (sum.all_fixed && !ten_thousandths(key, e.fixed, e.neg)) sum.all_fixed = false;
                if (!sum.any || e.fixed < sum.lo) sum.lo = e.fixed;
                if (!sum.any || e.fixed > sum.hi) sum.hi = e.fixed;
                if (e.value > sum.amax) sum.amax = e.value;
                sum.any = true;
            }
        }
        summary[t] = sum;
    });
    gg.lo = gg.n > 0 ? g[0].fixed : 0;
    gg.hi = gg.lo;
    for (const slice_summary& s : summary) {
        if (!s.any) continue;
        gg.all_fixed = gg.all_fixed && s.all_fixed;
        gg.lo = std::min(gg.lo, s.lo);
        gg.hi = std::max(gg.hi, s.hi);
        if (s.amax > gg.amax) gg.amax = s.amax;
    }
    return gg;
}

// The keys read as 128-bit numbers, for keys not all of the engine's form.
struct key_masses {
    std::vector<quad> mass;   // 0 when unreadable
    std::vector<char> read;
};

key_masses read_key_masses(const gathering& gg, std::size_t nt) {
    key_masses km;
    km.mass.resize(gg.n);
    km.read.resize(gg.n);
    run_on_threads(nt, [&](std::size_t t) {
        for (std::size_t i = t * gg.n / nt; i < (t + 1) * gg.n / nt; ++i) {
            bool ok = false;
            const quad v = read_quad(key_of(gg.entries[i]), ok);
            km.mass[i] = ok ? v : 0;
            km.read[i] = ok;
        }
    });
    return km;
}

// Ascending mass; NaN last and equal values by text, so the order is total. Keys of the engine's
// form compare as integers, in the same order as their 128-bit values, which every other key
// needs.
std::unique_ptr<position[]> sort_by_mass(const gathering& gg, const key_masses& km) {
    if (gg.all_fixed) return fixed_order(gg.entries.get(), gg.n, gg.lo, gg.hi);
    return mass_order(km.mass, gg.entries.get());
}

// The peaks in mass order, slice by slice side by side, with their scaled values and the texts
// of those, each text held once per slice in l.scaled_texts.
void scale_and_format(const gathering& gg, const key_masses& km, const position* order,
                      std::size_t nt, exact_listing& l) {
    const gathered* const g = gg.entries.get();
    const std::size_t n = gg.n;
    run_on_threads(nt, [&](std::size_t t) {
        constexpr std::size_t ahead = 16;
        const std::size_t begin = t * n / nt, end = (t + 1) * n / nt;
        recent_results<quad, scaled_result> scaled(end - begin);
        for (std::size_t i = begin; i < end; ++i) {
            // Entries are met in mass order, all over memory: fetched ahead, and their texts
            // half as far ahead once the entry is at hand.
            if (i + 2 * ahead < end) __builtin_prefetch(&g[order[i + 2 * ahead]]);
            if (i + ahead < end) {
                const gathered& next = g[order[i + ahead]];
                __builtin_prefetch(next.key);
                __builtin_prefetch(next.formula);
            }
            const position at = order[i];
            const gathered& e = g[at];
            exact_peak& p = l.peaks[i];
            p.key = key_of(e);
            p.formula = formula_of(e);
            p.same_formula = i > 0 ? formula_of(e) == formula_of(g[order[i - 1]]) : e.formula_size == 0;
            p.value = e.value;
            if (gg.all_fixed) {
                p.mass = fixed_mass(e.fixed, e.neg);
                p.mass_read = true;
            } else {
                p.mass = static_cast<double>(km.mass[at]);
                p.mass_read = km.read[at];
            }
            if (const scaled_result* known = scaled.find(p.value)) {
                p.scaled = known->scaled;
                p.scaled_text = known->text;
            } else {
                p.scaled = accurate_scale(p.value, l.amax);
                p.scaled_text = l.scaled_texts[t].emplace_back(quad_fixed_field(p.scaled, 7, 2));
                scaled.keep(p.value, {p.scaled, p.scaled_text});
            }
        }
    });
}

}  // namespace

exact_listing list_exact_masses(const spectrum& sp, int threads) {
    std::size_t n = 0;
    for (const bucket_t& b : sp.tdict.buckets) n += b.entries.size();
    if (n > std::numeric_limits<position>::max()) throw std::length_error("exact-mass listing too long");
    const std::size_t nt = slice_count(n, threads);

    exact_listing l;
    l.listed_keys.resize(nt);
    l.scaled_texts.resize(nt);
    const gathering gg = gather(sp, nt, l.listed_keys);
    l.amax = gg.amax;
    const key_masses km = gg.all_fixed ? key_masses{} : read_key_masses(gg, nt);
    // The peaks are made while the entries are sorted, on a thread of their own when there is
    // more than one: their memory costs about as much as the sorting.
    std::unique_ptr<position[]> order;
    run_on_threads(nt > 1 ? 2 : 1, [&](std::size_t part) {
        if (part == 1) l.peaks.resize(n);
        else order = sort_by_mass(gg, km);
    });
    if (nt == 1) l.peaks.resize(n);
    scale_and_format(gg, km, order.get(), nt, l);
    return l;
}

}  // namespace vistra
