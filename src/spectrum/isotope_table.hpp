#pragma once
// Element symbols and the isotope table (masses, abundances in listing order), keyed by atomic
// number 1..200. Rows 101..200 are pseudo-elements that the engine fills per fragment.
#include <array>
#include <optional>
#include <string>

namespace vistra {

constexpr int max_z = 200;
constexpr int max_iso = 10;
// Atomic numbers 1..pseudo_element_offset are the real elements; Z above it, up to max_z, is a
// pseudo-element: one isotope of mass Z - pseudo_element_offset and abundance 1.
constexpr int pseudo_element_offset = 100;

struct isotope_table {
    std::array<int, max_z + 1> niso{};                                   // index 1..200
    std::array<std::array<double, max_iso + 1>, max_z + 1> prob{};       // [Z][1..10], fractions
    std::array<std::array<double, max_iso + 1>, max_z + 1> massiso{};    // [Z][1..10], u
};

// Zero, store the listed values, scale abundances by 0.01 (double).
void build_isotope_table(isotope_table& t);
// |sum of fractions - 1| <= 0.01f (widened) for every Z in 1..83 with data.
bool isotope_table_consistent(const isotope_table& t);

// Mass of the most abundant isotope of Z, the one single-peak mode takes (the first listed of
// equal abundances): for Z = 1..100 from the table, nothing for an element without isotope
// data; for a pseudo-element Z = 101..200 its mass Z - 100; nothing outside 1..200.
std::optional<double> most_abundant_mass(int z);

// Standard chemical symbol of Z = 1..100 ("C", "Cl", ...); empty outside that range.
std::string element_symbol(int z);
// Formula piece of one element entry: symbol and count ("C6", "Cl2"); a pseudo-element
// Z = 101..200 is its mass in brackets and the count ("[5]2" for Z = 105).
std::string formula_piece(int z, long long count);
// Sum formula of nelem element entries, piece after piece, reordered so that it starts at its
// first capital C.
std::string sum_formula(const int* iat, const int* nat, int nelem);

}  // namespace vistra
