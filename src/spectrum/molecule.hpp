#pragma once
// The molecule a result file is about: the composition that the records of most trajectories add
// up to, counted over every record whatever the threshold and the generation filter. A result
// file names no molecule of its own; every trajectory of a finished simulation starts from it.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "driver/result_reader.hpp"

namespace vistra {

struct element_count {
    int z = 0;             // 1..200
    long long count = 0;   // > 0
    auto operator<=>(const element_count&) const = default;
};
// Ascending atomic number, each at most once, counts above 0.
using composition = std::vector<element_count>;

struct molecule {
    composition atoms;
    // Not the total of a strict majority of the complete trajectories (taken from a most common
    // total or from the largest record), or without atoms.
    bool guessed = true;
};

// Per-trajectory totals of atoms and charge, fed one record at a time in file order; memory grows
// with the trajectories present, not with the records.
class molecule_tally {
public:
    void add(const fragment_record& r);
    // Among the complete trajectories (charges adding up to 1 within 0.001) the most common total;
    // with none, the largest single record; with no atoms at all, an empty composition. Ties go
    // to the heavier composition.
    molecule result() const;

private:
    struct trajectory_total {
        composition atoms;
        double chrg = 0.0;   // summed in record order, as the checksum report sums it
    };
    std::unordered_map<int, trajectory_total> trj_;
    int last_trj_ = 0;
    trajectory_total* last_ = nullptr;   // the records of one trajectory usually follow each other
    composition record_;                 // the current record's composition, reused
    composition largest_;                // the heaviest record so far
    double largest_mass_ = 0.0;
};

// The order of ties: true when a comes first, that is a is heavier by monoisotopic mass
// (elements without isotope data weigh nothing here), then the smaller formula text, then the
// smaller composition.
bool heavier(const composition& a, const composition& b);

// Hill order without pseudo-elements: C, then H, then the other symbols alphabetically, with
// carbon; all symbols alphabetically without it; a count of 1 left out ("C12H15ClN2O2", "ClH").
std::string hill_formula(const composition& c);
// The pseudo-elements (Z 101..200) in ascending Z as their mass in brackets and count, the count
// always written ("[5]2[12]1"); "" when there are none.
std::string pseudo_elements(const composition& c);

// Sum over the atoms of the most abundant isotope mass (pseudo-elements weigh Z - 100), each
// rounded to an integer for the nominal mass; nothing when an element has no isotope data.
std::optional<double> nominal_mass(const composition& c);
std::optional<double> monoisotopic_mass(const composition& c);

// The composition behind a sum formula as the second pass writes it (pieces like "C6", "Cl2",
// "[5]2", in any order, an element possibly in several pieces); nothing for a text that is no
// such formula.
std::optional<composition> parse_sum_formula(std::string_view formula);

}  // namespace vistra
