// The molecule of a result file and the texts and masses of a composition.
#include "spectrum/molecule.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>

#include "driver/settings.hpp"
#include "spectrum/isotope_table.hpp"
#include "support/chars.hpp"

namespace vistra {
namespace {

// Needs b >= 0, otherwise LLONG_MAX - b would itself overflow. Totals stick at LLONG_MAX instead
// of wrapping to negative counts.
long long saturating_add(long long a, long long b) { return a > LLONG_MAX - b ? LLONG_MAX : a + b; }

// Adds count atoms of z, keeping the composition sorted.
void add_atoms(composition& c, int z, long long count) {
    // Finds the first entry whose Z is not below z, which is either the element itself or the
    // place to insert it. This keeps each element at most once, so equal sets of atoms compare
    // equal as map keys.
    auto it = std::lower_bound(c.begin(), c.end(), z,
                               [](const element_count& e, int key) { return e.z < key; });
    if (it != c.end() && it->z == z)
        it->count = saturating_add(it->count, count);
    else
        c.insert(it, element_count{z, count});
}

// Monoisotopic mass for ordering only: an element without isotope data weighs nothing.
double ordering_mass(const composition& c) {
    double m = 0.0;
    for (const element_count& e : c)
        m += static_cast<double>(e.count) * most_abundant_mass(e.z).value_or(0.0);
    return m;
}

// Takes the masses ready-made so that callers can keep the one of their current best. The formula
// texts are built only when the masses are exactly equal.
bool heavier(const composition& a, double ma, const composition& b, double mb) {
    if (ma != mb) return ma > mb;
    const std::string ta = hill_formula(a) + pseudo_elements(a);
    const std::string tb = hill_formula(b) + pseudo_elements(b);
    if (ta != tb) return ta < tb;
    return a < b;
}

// The tolerance absorbs rounding in the summed charges: a total of 0.9995 is complete, 0.99 is
// not.
bool complete(double chrg) { return std::abs(chrg - 1.0) <= 0.001; }

int atomic_number(std::string_view symbol) {
    for (int z = 1; z <= pseudo_element_offset; ++z)
        if (element_symbol(z) == symbol) return z;
    return 0;
}

}  // namespace

// Merges the record's entries first, then adds them to its trajectory's total, then lets the
// record compete for the largest one, which result() falls back on when no trajectory is complete.
void molecule_tally::add(const fragment_record& r) {
    record_.clear();
    for (int k = 0; k < r.nelem; ++k) {
        const int z = r.iat[static_cast<std::size_t>(k)];
        const int n = r.nat[static_cast<std::size_t>(k)];
        // Atomic numbers outside 1..200 name no element; a used record with one stops the run.
        if (n > 0 && z >= 1 && z <= max_z) add_atoms(record_, z, n);
    }
    // The null test is needed because last_trj_ starts at 0, which may also be the number of the
    // first trajectory.
    if (!last_ || r.trj != last_trj_) {
        last_ = &trj_[r.trj];   // references into the map survive its rehashing
        last_trj_ = r.trj;
    }
    // Stands before the return for empty records, so that a fragment without atoms still counts
    // towards completeness.
    last_->chrg += r.chrg;
    for (const element_count& e : record_) add_atoms(last_->atoms, e.z, e.count);

    if (record_.empty()) return;
    const double m = ordering_mass(record_);
    if (largest_.empty() || heavier(record_, m, largest_, largest_mass_)) {
        largest_ = record_;
        largest_mass_ = m;
    }
}

// Counts equal totals among the complete trajectories. The walk over trj_ has no fixed order, but
// the counts do not depend on it and ties are settled by heavier().
molecule molecule_tally::result() const {
    std::map<composition, long long> seen;
    long long ncomplete = 0;
    for (const auto& [trj, t] : trj_) {
        if (!complete(t.chrg)) continue;
        ++ncomplete;
        ++seen[t.atoms];
    }
    molecule mol;
    // Here guessed keeps its default of true.
    if (ncomplete == 0) {
        mol.atoms = largest_;
        return mol;
    }
    const std::pair<const composition, long long>* best = nullptr;
    double best_mass = 0.0;
    for (const auto& entry : seen) {
        const double m = ordering_mass(entry.first);
        if (!best || entry.second > best->second ||
            (entry.second == best->second && heavier(entry.first, m, best->first, best_mass))) {
            best = &entry;
            best_mass = m;
        }
    }
    mol.atoms = best->first;
    // The majority must be strict: 3 of 5 gives 6 > 5 and is certain, 2 of 4 gives 4 > 4 and stays
    // a guess.
    mol.guessed = mol.atoms.empty() || !(2 * best->second > ncomplete);
    return mol;
}

bool heavier(const composition& a, const composition& b) {
    return heavier(a, ordering_mass(a), b, ordering_mass(b));
}

std::string hill_formula(const composition& c) {
    struct piece {
        std::string symbol;
        long long count;
    };
    std::vector<piece> pieces;
    bool carbon = false;
    for (const element_count& e : c) {
        if (e.z > pseudo_element_offset) continue;
        pieces.push_back({element_symbol(e.z), e.count});
        carbon = carbon || e.z == 6;
    }
    // With carbon: C first, H second, the rest after them.
    auto rank = [carbon](const piece& p) {
        // Without carbon all pieces rank alike, so the symbol alone decides and hydrogen gets no
        // special place.
        if (!carbon) return 2;
        return p.symbol == "C" ? 0 : p.symbol == "H" ? 1 : 2;
    };
    std::sort(pieces.begin(), pieces.end(), [&](const piece& a, const piece& b) {
        if (rank(a) != rank(b)) return rank(a) < rank(b);
        return a.symbol < b.symbol;
    });
    std::string f;
    for (const piece& p : pieces) {
        f += p.symbol;
        if (p.count != 1) f += std::to_string(p.count);
    }
    return f;
}

std::string pseudo_elements(const composition& c) {
    std::string f;
    for (const element_count& e : c)
        if (e.z > pseudo_element_offset) f += formula_piece(e.z, e.count);
    return f;
}

namespace {

// The sum over the atoms of each one's most abundant isotope mass, rounded first or not.
std::optional<double> top_mass(const composition& c, bool nominal) {
    // One element without data voids the whole sum, unlike in ordering_mass. An empty composition
    // gives 0.0.
    double m = 0.0;
    for (const element_count& e : c) {
        const std::optional<double> top = most_abundant_mass(e.z);
        if (!top) return std::nullopt;
        // Rounding comes before multiplying, so Cl2 has the nominal mass 2 * 35 = 70, whereas
        // rounding its sum 69.937704 at the end could drift in large molecules.
        m += static_cast<double>(e.count) * (nominal ? std::round(*top) : *top);
    }
    return m;
}

}  // namespace

std::optional<double> nominal_mass(const composition& c) { return top_mass(c, true); }

std::optional<double> monoisotopic_mass(const composition& c) { return top_mass(c, false); }

// Reads piece after piece, i being the shared position that number() moves past the digits.
// Repeated elements are merged by add_atoms, so "C1H3C1" gives C2H3. An empty text gives an empty
// composition, not a failure.
std::optional<composition> parse_sum_formula(std::string_view f) {
    composition c;
    std::size_t i = 0;
    auto number = [&](long long& v) {
        const std::size_t start = i;
        v = 0;
        while (i < f.size() && is_digit(f[i])) {
            // Below this bound v * 10 + 9 still fits, so no digit can overflow.
            if (v > (LLONG_MAX - 9) / 10) return false;
            v = v * 10 + (f[i] - '0');
            ++i;
        }
        return i > start;
    };
    while (i < f.size()) {
        int z = 0;
        if (f[i] == '[') {
            ++i;
            long long mass = 0;
            // The limit on the mass keeps Z within 101..200 and makes the narrowing cast below
            // lossless.
            if (!number(mass) || i >= f.size() || f[i] != ']' || mass < 1 || mass > max_z - pseudo_element_offset)
                return std::nullopt;
            ++i;
            z = static_cast<int>(mass) + pseudo_element_offset;
        } else if (f[i] >= 'A' && f[i] <= 'Z') {
            const std::size_t start = i++;
            while (i < f.size() && f[i] >= 'a' && f[i] <= 'z') ++i;
            z = atomic_number(f.substr(start, i - start));
            if (z == 0) return std::nullopt;
        } else {
            return std::nullopt;
        }
        long long count = 0;
        // A missing count is refused, so hill_formula's "CH4" does not parse, while "C1H4" does.
        if (!number(count)) return std::nullopt;
        // A zero count is valid text but adds no entry, because a composition holds counts above
        // 0.
        if (count > 0) add_atoms(c, z, count);
    }
    return c;
}

}  // namespace vistra
