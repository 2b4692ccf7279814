#include "output/exact_listing.hpp"

#include <algorithm>

#include "spectrum/sixdec.hpp"
#include "support/chars.hpp"
#include "support/fields.hpp"
#include "support/threads.hpp"

namespace vistra {
namespace {

bool is_nan(quad v) { return v != v; }

// The mdict formula of key without trailing blanks, cut before its first NUL. Formulas compare as
// their 80-column fields would, blank-filled but never cut: two long formulas may differ only
// after column 80.
std::string formula_text(const dictionary_t& mdict, const std::string& key) {
    const std::string* f = mdict.lookup(key);
    std::string_view text = f ? std::string_view(*f) : std::string_view();
    // A NUL would end the formula for any C reader of the file; it is not written.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
    return std::string(fields::trim_right(text));
}

}  // namespace

quad accurate_scale(quad q, quad amax) {
    if (amax == 0) return 0;
    const quad v = 1000 * q / amax;
    if (is_nan(v) || v - v != 0) return 0;   // NaN or infinite
    return v;
}

namespace {

// A key as written by the engine ("  -12.3456", right-justified) as an exact number of
// ten-thousandths; false for any other text.
bool ten_thousandths(std::string_view k, long long& v) {
    std::size_t i = k.find_first_not_of(' ');
    if (i == std::string_view::npos) return false;
    const bool neg = k[i] == '-';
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

}  // namespace

exact_listing list_exact_masses(const spectrum& sp, int threads) {
    struct sort_entry {
        std::string key;
        quad value = 0;        // the tdict value read whole
        quad mass = 0;         // the key read as a number, once
        long long fixed = 0;   // the same as ten-thousandths, when every key has that form
    };
    std::vector<sort_entry> sorted;
    bool all_fixed = true;
    sp.tdict.for_each([&](const std::string& stored, const std::string& text) {
        sort_entry e;
        // The key as show() lists it; a key of another width is looked up as listed.
        if (stored.size() == 16) {
            e.key = stored;
            e.value = sixdec_value(text);
        } else {
            e.key = fields::text_field(stored, 16);
            e.value = floatv(e.key, sp.tdict);
        }
        if (all_fixed && !ten_thousandths(e.key, e.fixed)) all_fixed = false;
        sorted.push_back(std::move(e));
    });
    // Ascending mass; NaN last and equal values by text, so the order is total. Keys of the
    // engine's form compare as integers, in the same order as their 128-bit values, which
    // every other key needs.
    if (all_fixed) {
        std::sort(sorted.begin(), sorted.end(), [](const sort_entry& a, const sort_entry& b) {
            if (a.fixed != b.fixed) return a.fixed < b.fixed;
            return a.key < b.key;
        });
    } else {
        for (sort_entry& e : sorted) {
            bool ok = false;
            const quad v = read_quad(e.key, ok);
            e.mass = ok ? v : 0;
        }
        std::sort(sorted.begin(), sorted.end(), [](const sort_entry& a, const sort_entry& b) {
            const bool na = is_nan(a.mass), nb = is_nan(b.mass);
            if (na != nb) return nb;
            if (!na && a.mass != b.mass) return a.mass < b.mass;
            return a.key < b.key;
        });
    }

    exact_listing l;
    l.peaks.resize(sorted.size());
    // Each peak's formula and scale depend on that peak only (and amax): in slices, side by side.
    const std::size_t nt = std::clamp<std::size_t>(static_cast<std::size_t>(threads), 1,
                                                   std::max<std::size_t>(sorted.size() / 4096, 1));
    const std::size_t slice = (sorted.size() + nt - 1) / nt;
    run_on_threads(nt, [&](std::size_t t) {
        for (std::size_t i = t * slice; i < std::min(sorted.size(), (t + 1) * slice); ++i) {
            exact_peak& p = l.peaks[i];
            p.value = sorted[i].value;
            p.formula = formula_text(sp.mdict, sorted[i].key);
            p.key = std::move(sorted[i].key);
        }
    });
    for (std::size_t i = 0; i < l.peaks.size(); ++i) {
        exact_peak& p = l.peaks[i];
        p.same_formula = i > 0 ? p.formula == l.peaks[i - 1].formula : p.formula.empty();
        if (p.value > l.amax) l.amax = p.value;
    }
    run_on_threads(nt, [&](std::size_t t) {
        for (std::size_t i = t * slice; i < std::min(sorted.size(), (t + 1) * slice); ++i)
            l.peaks[i].scaled = accurate_scale(l.peaks[i].value, l.amax);
    });
    return l;
}

}  // namespace vistra
