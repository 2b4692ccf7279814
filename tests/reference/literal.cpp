/*
 * Builds isotope patterns and an accumulated spectrum one draw and one text at a time.
 * literal_second_pass expands each selected fragment record into an atom list, isotope_literal
 * draws its pattern, and the result goes to tmass by integer mass and, through add_literal, to
 * tdict by exact-mass key. Probabilities are kept as text between additions, so rounding happens
 * at every step and the order of the additions matters. mdict gathers over all fragments, while
 * dict is replaced by each one.
 */
#include "reference/literal.hpp"

#include <memory>

#include "driver/result_reader.hpp"
#include "spectrum/isotope.hpp"
#include "spectrum/isotope_table.hpp"
#include "spectrum/sixdec.hpp"
#include "support/fields.hpp"
#include "support/quadtext.hpp"
#include "support/stop.hpp"

namespace vistra::reference {
namespace {

// The draw increment is a single-precision literal; widened, it is 1.9999999494757503e-05.
// Rounding to 6 decimals after every addition removes that error again.
const quad draw_increment = static_cast<quad>(static_cast<double>(0.00002f));

// Every integer mass with draws, ascending, with its share of all draws in single precision;
// draws outside 1..max_mz count in the total only.
void report(const std::vector<double>& sums, std::vector<int>& mass, std::vector<double>& mint) {
    std::vector<int> nmass(max_mz + 1, 0);
    for (double s : sums) ++nmass[static_cast<std::size_t>(mass_index(s))];
    const float total = static_cast<float>(sums.size());
    // Starting at 1 leaves out whatever landed in slot 0, though total still includes it, so the
    // shares can add up to less than 1.
    for (int i = 1; i <= max_mz; ++i) {
        const int n = nmass[static_cast<std::size_t>(i)];
        if (n <= 0) continue;
        mass.push_back(i);
        // The division is done in float and widened afterwards; dividing in double would give
        // other bits for a share such as 1/3.
        mint.push_back(static_cast<double>(static_cast<float>(n) / total));
    }
}

}  // namespace

int chosen_isotope(const isotope_table& t, int z, double r) {
    const int n = t.niso[z] > max_iso ? max_iso : t.niso[z];
    double lower = 0.0;
    for (int i = 1; i <= n; ++i) {
        const double upper = lower + t.prob[z][i];
        // Both ends are closed, so a boundary goes to the lower isotope: with fractions 0.75 and
        // 0.25, r = 0.75 gives 1 and r = 0.8 gives 2.
        if (lower <= r && r <= upper) return i;
        lower = upper;
    }
    return n;   // outside every interval
}

literal_pattern isotope_literal(const std::vector<int>& idum, const random_table& table,
                                bool noiso, dictionary_t& mdict, const std::string& formula) {
    literal_pattern out;
    out.dict.init(1024);
    auto owned = std::make_unique<isotope_table>();
    isotope_table& t = *owned;
    build_isotope_table(t);
    if (!isotope_table_consistent(t)) throw stop("internal isotope error 1");
    for (int z : idum) {
        if (z < 1 || z > max_z)
            throw stop("isotope pattern: atomic number " + std::to_string(z) + " outside 1..200");
        // Numbers above 100 get a single isotope of mass z - 100, so 101 weighs 1 and 102 weighs
        // 2. The entries go into this call's own table and must be there before the check for
        // missing isotopes below.
        if (z > 100) {
            t.niso[z] = 1;
            t.prob[z][1] = 1.0;
            t.massiso[z][1] = static_cast<double>(z - 100);
        }
    }
    for (int z : idum)
        if (t.niso[z] == 0) throw stop("internal isotope error 2");
    const long long natoms = static_cast<long long>(idum.size());
    if (natoms > table.rows)
        throw stop("isotope pattern: fragment of " + std::to_string(natoms) +
                   " atoms beyond the random table of " + std::to_string(table.rows) + " rows");
    if (natoms == 0) return out;

    std::vector<double> sums;
    // Without isotopes there is one sum, from the most abundant isotope of each atom, the lowest
    // index winning a tie. out.dict stays empty and mdict is not touched.
    if (noiso) {
        double sum = 0.0;
        for (int z : idum) {
            int best = 1;
            for (int i = 2; i <= t.niso[z]; ++i)
                if (t.prob[z][i] > t.prob[z][best]) best = i;
            sum += t.massiso[z][best];
        }
        sums.push_back(sum);
        report(sums, out.mass, out.mint);
        return out;
    }
    const std::string first_text = fields::text_field("0.00002", 16);
    for (int j = 0; j < table.ndraw; ++j) {
        double sum = 0.0;
        for (long long k = 0; k < natoms; ++k) {
            const int z = idum[static_cast<std::size_t>(k)];
            // Atom k reads row k and draw j column j, which is why natoms may not exceed the rows
            // and why the order of idum can change the pattern.
            const double r = table.at(k, j);
            sum += t.massiso[z][chosen_isotope(t, z, r)];
        }
        sums.push_back(sum);
        const std::string key = fields::fixed_field(sum, 16, 4);
        mdict.set(key, formula);
        const std::string v = out.dict.get(key);
        if (fields::trim_right(v).empty()) {
            out.dict.set(key, first_text);
        } else {
            // A second hit reads 0.00002, adds the increment and stores 0.000040, the tiny excess
            // below 0.00004 being rounded away. Unreadable text counts as 0.
            bool ok = false;
            quad p = read_quad(v, ok);
            if (!ok) p = 0;
            out.dict.set(key, quad_fixed(p + draw_increment, 16, 6));
        }
    }
    report(sums, out.mass, out.mint);
    return out;
}

void add_literal(dictionary_t& tdict, const dictionary_t& dict, double weight) {
    const quad w = weight;
    std::vector<std::string> key_list;
    dict.show(key_list);
    for (const std::string& charstrk : key_list) {
        // The product keeps 128 bits, but the stored sum has 6 decimals: a weight of 0.01 on
        // 0.00002 gives 0.0000002, which is stored as 0.000000 and adds nothing however often it
        // recurs.
        const quad p = floatv(charstrk, dict) * w;
        const std::string old = tdict.get(charstrk);
        const std::string charstrv = fields::trim_right(old).empty()
                                         ? quad_fixed(p, 16, 6)
                                         : quad_fixed(floatv(charstrk, tdict) + p, 16, 6);
        tdict.set(charstrk, charstrv);
    }
}

literal_spectrum literal_second_pass(const settings& cfg, const first_pass_counts& counts,
                                     const random_table& table) {
    literal_spectrum sp;
    sp.tdict.init(1024);
    sp.mdict.init(1024);
    sp.dict.init(1024);
    result_reader reader(cfg.fname, cfg.res_kind);
    for (long long n = 1; n <= counts.nrecords; ++n) {
        const fragment_record* r = reader.next();
        if (!r) break;
        const double weight = fragment_weight(cfg, r->chrg);
        if (!above_threshold(cfg, weight) || !generation_selected(cfg, r->gen)) continue;
        std::vector<int> idum;
        // Entries are expanded in record order, so atomic number 6 with count 2 becomes 6, 6; this
        // order decides which random row each atom gets.
        for (int k = 0; k < r->nelem; ++k)
            idum.insert(idum.end(), static_cast<std::size_t>(r->nat[static_cast<std::size_t>(k)]),
                        r->iat[static_cast<std::size_t>(k)]);
        if (idum.empty()) continue;
        const std::string formula = sum_formula(r->iat.data(), r->nat.data(), r->nelem);
        literal_pattern pat = isotope_literal(idum, table, cfg.noiso, sp.mdict, formula);
        for (std::size_t j = 0; j < pat.mass.size(); ++j)
            sp.tmass[static_cast<std::size_t>(pat.mass[j])] += weight * pat.mint[j];
        // This has to come before the move below, which takes the pattern's dictionary away.
        add_literal(sp.tdict, pat.dict, weight);
        sp.dict = std::move(pat.dict);
    }
    return sp;
}

std::string probability_text(int count) {
    if (count == 1) return fields::text_field("0.00002", 16);
    // count x 0.00002 = count x 20 millionths, written exactly.
    const long long m = 20LL * count;
    // For count 2, a is 40 and the text 0.000040, as after two draws above; for 50001 it is
    // 1000020, giving 1.000020 behind 8 blanks.
    const unsigned long long a = m < 0 ? 0ULL - static_cast<unsigned long long>(m)
                                       : static_cast<unsigned long long>(m);
    std::string frac = std::to_string(a % 1000000ULL);
    frac.insert(0, 6 - frac.size(), '0');
    std::string s(m < 0 ? "-" : "");
    s += std::to_string(a / 1000000ULL);
    s += '.';
    s += frac;
    if (s.size() < 16) s.insert(0, 16 - s.size(), ' ');
    return s;
}

}  // namespace vistra::reference
