// The built-in element symbols and isotope table.
#include "spectrum/isotope_table.hpp"

#include <cmath>
#include <memory>

namespace vistra {
namespace {

// The rows of He, Ne, Na, Ar, K, Kr and W hold single-precision values: the nearest floats to
// the listed figures, widened, so that their patterns come out the same to the last bit.
constexpr double sp(float v) { return static_cast<double>(v); }

// One row of the listing. The abundance stays in percent here and becomes a fraction when
// build_isotope_table scales the finished table.
struct listed_isotope {
    int z;
    double mass;   // u
    double pct;    // natural abundance in percent
};

// Every isotope, element by element, each element's isotopes in the order that the sampling
// lays their abundances end to end (minor isotopes first for H, C, N, O and S).
constexpr listed_isotope listing[] = {
    {1, 2.014101, 0.0115}, {1, 1.007825, 99.9885},
    {2, sp(4.0026f), sp(100.0f)},
    {6, 13.003354, 1.07}, {6, 12.0, 98.93},
    {7, 15.000108, 0.368}, {7, 14.003074, 99.632},
    {8, 16.999131, 0.038}, {8, 17.999159, 0.205}, {8, 15.994914, 99.757},
    {9, 18.998403, 100.0},
    {10, sp(19.99244f), sp(90.48f)}, {10, sp(20.999384f), sp(0.27f)},
    {10, sp(21.991386f), sp(9.25f)},
    {11, sp(22.989769f), sp(100.0f)},
    {13, 26.981538, 100.0},
    {14, 27.976927, 92.223}, {14, 28.976495, 4.685}, {14, 29.973770, 3.092},
    {15, 30.973761, 100.0},
    {16, 35.96708, 0.02}, {16, 32.971458, 0.76}, {16, 33.967867, 4.29},
    {16, 31.972071, 94.93},
    {17, 34.968852, 75.76}, {17, 36.965902, 24.24},
    {18, sp(35.967545f), sp(0.3365f)}, {18, sp(37.96273f), sp(0.0632f)},
    {18, sp(39.962383f), sp(99.6003f)},
    {19, sp(38.963707f), sp(93.258f)}, {19, sp(39.963997f), sp(0.012f)},
    {19, sp(40.961826f), sp(6.73f)},
    {22, 45.952632, 8.0}, {22, 46.951763, 7.3}, {22, 47.947946, 73.8}, {22, 48.94787, 5.5},
    {22, 49.944791, 5.4},
    {24, 49.946044, 4.35}, {24, 51.940507, 83.79}, {24, 52.940649, 9.5}, {24, 53.93888, 2.37},
    {25, 54.938045, 100.0},
    {26, 53.939, 5.845}, {26, 55.934, 91.754}, {26, 56.935, 2.119}, {26, 57.933, 0.2},
    {27, 58.933195, 100.0},
    {28, 57.935343, 68.08}, {28, 59.930786, 26.22}, {28, 60.931056, 1.14},
    {28, 61.928345, 3.63}, {28, 63.927966, 0.93},
    {29, 62.929597, 69.15}, {29, 64.927789, 30.85},
    {30, 63.929142, 48.6}, {30, 65.926033, 27.9}, {30, 66.927127, 4.1}, {30, 67.924884, 18.8},
    {30, 69.925319, 0.6},
    {32, 69.924247, 20.38}, {32, 71.922076, 27.31}, {32, 72.923459, 7.76},
    {32, 73.921178, 36.72}, {32, 75.921402, 7.83},
    {33, 74.921596, 100.0},
    {34, 73.922476, 0.89}, {34, 75.919213, 9.37}, {34, 76.919914, 7.63},
    {34, 77.917309, 23.77}, {34, 79.916521, 49.61}, {34, 81.916699, 8.73},
    {35, 78.91833, 50.69}, {35, 80.91629, 49.31},
    {36, sp(77.92039f), sp(0.355f)}, {36, sp(79.91638f), sp(2.286f)},
    {36, sp(81.91348f), sp(11.593f)}, {36, sp(82.91414f), sp(11.5f)},
    {36, sp(83.91151f), sp(56.987f)}, {36, sp(85.910614f), sp(17.279f)},
    {40, 89.904704, 51.45}, {40, 90.905646, 11.22}, {40, 91.90504, 17.15},
    {40, 93.906315, 17.38}, {40, 95.908273, 2.8},
    {44, 95.907598, 5.554}, {44, 97.905287, 1.873}, {44, 98.905939, 12.761},
    {44, 99.904219, 12.607}, {44, 100.905582, 17.062}, {44, 101.906323, 31.551},
    {44, 103.905433, 18.623},
    {46, 101.905609, 1.02}, {46, 103.904036, 11.15}, {46, 104.905085, 22.34},
    {46, 105.903486, 27.33}, {46, 107.903892, 26.47}, {46, 109.905153, 11.73},
    {50, 111.904848, 0.97}, {50, 113.902779, 0.66}, {50, 114.903342, 0.34},
    {50, 115.901741, 14.54}, {50, 116.902952, 7.68}, {50, 117.901603, 24.22},
    {50, 118.903308, 8.59}, {50, 119.902194, 32.58}, {50, 121.903439, 4.63},
    {50, 123.905274, 5.79},
    {51, 120.903816, 57.21}, {51, 122.904214, 42.79},
    {52, 119.90402, 0.09}, {52, 121.903044, 2.55}, {52, 122.90427, 0.89},
    {52, 123.902817, 4.74}, {52, 124.904431, 7.07}, {52, 125.903312, 18.84},
    {52, 127.904463, 31.75}, {52, 129.906224, 34.09},
    {53, 126.904473, 100.0},
    {74, sp(179.9467f), sp(0.12f)}, {74, sp(181.94821f), sp(26.5f)},
    {74, sp(182.95023f), sp(14.31f)}, {74, sp(183.95093f), sp(30.64f)},
    {74, sp(185.95436f), sp(28.43f)},
    {78, 191.961038, 0.782}, {78, 193.96268, 32.97}, {78, 194.964791, 33.83},
    {78, 195.964951, 25.24}, {78, 197.967893, 7.16},
    {80, 195.965833, 0.15}, {80, 197.966769, 10.0}, {80, 198.968279, 16.87},
    {80, 199.968326, 23.1}, {80, 200.970302, 13.19}, {80, 201.970643, 29.86},
    {80, 203.973494, 6.87},
    {81, 202.972344, 29.52}, {81, 204.974427, 70.48},
    {82, 203.973043, 1.3}, {82, 205.974465, 24.1}, {82, 206.975897, 22.1},
    {82, 207.976652, 52.4},
    {83, 208.980398, 100.0},
};

// Position Z - 1 holds the symbol of Z, from "H" at 0 to "Fm" at 99, so the order of the entries
// alone ties a symbol to its atomic number.
constexpr const char* symbols[pseudo_element_offset] = {
    "H",  "He", "Li", "Be", "B",  "C",  "N",  "O",  "F",  "Ne", "Na", "Mg", "Al", "Si", "P",
    "S",  "Cl", "Ar", "K",  "Ca", "Sc", "Ti", "V",  "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn",
    "Ga", "Ge", "As", "Se", "Br", "Kr", "Rb", "Sr", "Y",  "Zr", "Nb", "Mo", "Tc", "Ru", "Rh",
    "Pd", "Ag", "Cd", "In", "Sn", "Sb", "Te", "I",  "Xe", "Cs", "Ba", "La", "Ce", "Pr", "Nd",
    "Pm", "Sm", "Eu", "Gd", "Tb", "Dy", "Ho", "Er", "Tm", "Yb", "Lu", "Hf", "Ta", "W",  "Re",
    "Os", "Ir", "Pt", "Au", "Hg", "Tl", "Pb", "Bi", "Po", "At", "Rn", "Fr", "Ra", "Ac", "Th",
    "Pa", "U",  "Np", "Pu", "Am", "Cm", "Bk", "Cf", "Es", "Fm",
};

}  // namespace

// Starts from an all-zero table, so a reused one keeps no old counts, and elements that are not
// listed end with niso 0, the mark for missing isotope data. Rows 101..200 are left empty as well.
void build_isotope_table(isotope_table& t) {
    t = isotope_table{};
    for (const listed_isotope& e : listing) {
        // Slots count from 1 and follow the listing order: carbon's 13.003354 goes to slot 1 and
        // its 12.0 to slot 2. The slot is not checked against max_iso, so no element may have more
        // than ten rows in the listing; Sn already has ten.
        int i = ++t.niso[e.z];
        t.massiso[e.z][i] = e.mass;
        t.prob[e.z][i] = e.pct;
    }
    // Every entry, the empty ones too, so that a percent of 100 becomes exactly 1.
    for (auto& row : t.prob)
        for (double& p : row) p *= 0.01;
}

// Elements without data are skipped, not reported. Small gaps in the listed abundances pass:
// iron's four add up to 99.918 percent, which is 0.00082 away from 1. The upper bound 83 is the
// highest Z in the listing, so a heavier element added there would go unchecked until the bound is
// raised.
bool isotope_table_consistent(const isotope_table& t) {
    const double tolerance = static_cast<double>(0.01f);
    for (int z = 1; z <= 83; ++z) {
        int n = t.niso[z];
        if (n <= 0) continue;
        // Must come before the sum, which would otherwise read past the end of the row.
        if (n > max_iso) return false;
        double sum = 0.0;
        for (int i = 1; i <= n; ++i) sum += t.prob[z][i];
        // Written as a negated comparison so that a NaN sum counts as inconsistent.
        if (!(std::fabs(sum - 1.0) <= tolerance)) return false;
    }
    return true;
}

// The masses are worked out once, on the first call, and later calls just read the array.
// Initialization of a local static is thread-safe, so the first calls may come from several
// threads at once.
std::optional<double> most_abundant_mass(int z) {
    static const std::array<double, max_z + 1> top = [] {
        std::array<double, max_z + 1> m{};   // 0: no isotope data
        // The full table takes about 36 KB, so it is built on the heap instead of the stack, and
        // it is freed as soon as the masses have been picked out.
        auto t = std::make_unique<isotope_table>();
        build_isotope_table(*t);
        for (int e = 1; e <= pseudo_element_offset; ++e) {
            // Starting at slot 1 and moving on a strictly larger abundance keeps the first of
            // equal ones. Chlorine stays at slot 1 (75.76 against 24.24 percent) and gives
            // 34.968852, while carbon moves to slot 2 and gives 12.0.
            int best = 1;
            for (int i = 2; i <= t->niso[e] && i <= max_iso; ++i)
                if (t->prob[e][i] > t->prob[e][best]) best = i;
            // Without this test an element without data would be given slot 1 of an empty row. Its
            // entry stays 0.0, which the lookup below takes as missing.
            if (t->niso[e] > 0) m[e] = t->massiso[e][best];
        }
        // The freshly built table has nothing in these rows, so their masses follow from the
        // numbering: Z 105 weighs 5.0.
        for (int e = pseudo_element_offset + 1; e <= max_z; ++e)
            m[e] = static_cast<double>(e - pseudo_element_offset);
        return m;
    }();
    // The range test has to come first, because a negative z converted to an unsigned index would
    // land far outside the array.
    if (z < 1 || z > max_z || top[static_cast<std::size_t>(z)] == 0.0) return std::nullopt;
    return top[static_cast<std::size_t>(z)];
}

// Does not depend on isotope data: Li has a symbol although the listing has no row for it.
std::string element_symbol(int z) {
    if (z < 1 || z > pseudo_element_offset) return {};
    return symbols[z - 1];
}

// The count is written even when it is 1, as in "O1". parse_sum_formula relies on this, since it
// refuses a symbol without a number.
std::string formula_piece(int z, long long count) {
    std::string n = std::to_string(count);
    if (z >= 1 && z <= pseudo_element_offset) return symbols[z - 1] + n;
    if (z > pseudo_element_offset && z <= max_z) {
        std::string piece("[");
        piece += std::to_string(z - pseudo_element_offset);
        piece += ']';
        piece += n;
        return piece;
    }
    // Outside 1..200 there is no element; such an entry is refused before a formula is used.
    return "[?]" + n;
}

// Entries are neither merged nor sorted, so an element can occur in several pieces, and an entry
// with count 0 still leaves a piece such as "O0". parse_sum_formula copes with both.
std::string sum_formula(const int* iat, const int* nat, int nelem) {
    std::string f;
    for (int k = 0; k < nelem; ++k) f += formula_piece(iat[k], nat[k]);
    // Rotates the text rather than sorting it: "H4O1C2" is cut at position 4 and becomes "C2H4O1".
    // A capital C occurs only at the start of a symbol, so the cut never splits a piece. The
    // search does not tell carbon from Cl, Cr or Cu, so "H1Cl1" turns into "Cl1H1".
    const std::size_t p = f.find('C');
    if (p != std::string::npos && p > 0) f = f.substr(p) + f.substr(0, p);
    return f;
}

}  // namespace vistra
