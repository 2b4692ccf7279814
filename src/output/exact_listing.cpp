#include "output/exact_listing.hpp"

#include <algorithm>

#include "spectrum/sixdec.hpp"
#include "support/fields.hpp"

namespace vistra {
namespace {

bool is_nan(quad v) { return v != v; }

// The mdict formula of key, blank-filled to 80 characters, cut before its first NUL.
std::string formula_text(const dictionary_t& mdict, const std::string& key) {
    const std::string* f = mdict.lookup(key);
    std::string_view text = f ? std::string_view(*f) : std::string_view();
    // A NUL would end the formula for any C reader of the file; it is not written.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
    // Blank-filled to 80, but never cut: two long formulas may differ only after column 80.
    std::string formula(fields::trim_right(text));
    if (formula.size() < 80) formula.resize(80, ' ');
    return formula;
}

}  // namespace

quad accurate_scale(quad q, quad amax) {
    if (amax == 0) return 0;
    const quad v = 1000 * q / amax;
    if (is_nan(v) || v - v != 0) return 0;   // NaN or infinite
    return v;
}

exact_listing list_exact_masses(const spectrum& sp) {
    struct sort_entry {
        std::string key;
        quad mass = 0;   // the key read as a number, once
    };
    std::vector<std::string> keys;
    sp.tdict.show(keys);
    std::vector<sort_entry> sorted;
    sorted.reserve(keys.size());
    for (std::string& k : keys) {
        bool ok = false;
        const quad v = read_quad(k, ok);
        sorted.push_back({std::move(k), ok ? v : 0});
    }
    // Ascending mass; NaN last and equal values by text, so the order is total.
    std::sort(sorted.begin(), sorted.end(), [](const sort_entry& a, const sort_entry& b) {
        const bool na = is_nan(a.mass), nb = is_nan(b.mass);
        if (na != nb) return nb;
        if (!na && a.mass != b.mass) return a.mass < b.mass;
        return a.key < b.key;
    });

    exact_listing l;
    l.peaks.reserve(sorted.size());
    for (sort_entry& e : sorted) {
        exact_peak p;
        p.value = floatv(e.key, sp.tdict);
        p.formula = formula_text(sp.mdict, e.key);
        p.same_formula = !l.peaks.empty() ? p.formula == l.peaks.back().formula
                                          : p.formula == std::string(80, ' ');
        p.key = std::move(e.key);
        if (p.value > l.amax) l.amax = p.value;
        l.peaks.push_back(std::move(p));
    }
    for (exact_peak& p : l.peaks) p.scaled = accurate_scale(p.value, l.amax);
    return l;
}

}  // namespace vistra
