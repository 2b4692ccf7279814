#pragma once
// The literal per-draw forms of the isotope pattern and of its accumulation: every draw formats
// its key, updates mdict and the probability text in dict through 128-bit text round trips, and
// every pattern is added to tdict key by key through the same texts. Slow and plain, they are
// the reference that the program's engine and accumulation must equal to the bit.
#include <string>
#include <vector>

#include "driver/first_pass.hpp"
#include "driver/settings.hpp"
#include "spectrum/isotope_table.hpp"
#include "spectrum/random_table.hpp"
#include "support/hashdict.hpp"

namespace vistra::reference {

struct literal_pattern {
    std::vector<int> mass;      // integer masses with draws, ascending
    std::vector<double> mint;   // their shares of all draws
    dictionary_t dict;          // exact-mass key -> probability text
};

// The isotope (1..max_iso) that an atom of element z (1..100) takes for the number r: the first
// whose interval [lower, lower + fraction], from the running sum of the fractions before it,
// holds r; the last one when none does.
int chosen_isotope(const isotope_table& t, int z, double r);

// The pattern of the atom list idum (one atomic number per atom, record order), drawn from
// table; mdict receives formula under every key drawn. Throws stop("internal isotope error 1"),
// stop("internal isotope error 2"), and stop for an atomic number outside 1..200 or more atoms
// than the table has rows.
literal_pattern isotope_literal(const std::vector<int>& idum, const random_table& table,
                                bool noiso, dictionary_t& mdict, const std::string& formula);

// weight x every probability of dict into tdict, in show() order, each sum rounded to 6
// decimals through its text.
void add_literal(dictionary_t& tdict, const dictionary_t& dict, double weight);

// The accumulated spectrum of the literal second pass (no broadening).
struct literal_spectrum {
    std::vector<double> tmass = std::vector<double>(max_mz + 1, 0.0);
    dictionary_t tdict, mdict;
    dictionary_t dict;   // pattern of the last fragment used
};
literal_spectrum literal_second_pass(const settings& cfg, const first_pass_counts& counts,
                                     const random_table& table);

// The probability text of a key hit by count draws, as the literal pattern writes it:
// "0.00002" left-justified for one draw, else count * 0.00002 with 6 decimals in 16 columns.
std::string probability_text(int count);

}  // namespace vistra::reference
