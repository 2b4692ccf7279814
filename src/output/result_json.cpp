// result.json. Members stand one to a line, and so do the peaks and the small objects, so that
// the file also reads well in a pager and diffs line by line.
#include "output/result_json.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "driver/usage.hpp"
#include "output/msp.hpp"
#include "spectrum/isotope_shift.hpp"
#include "support/fields.hpp"
#include "support/json.hpp"

namespace vistra {
namespace {

using json::number;

// The result is finished JSON: either a quoted string or the bare word null, so an empty text
// never shows up as "".
std::string text_or_null(const std::string& s) { return s.empty() ? "null" : json::string(s); }

// The type of the held value selects the overload of number; an empty optional becomes null.
template <class T>
std::string optional_number(const std::optional<T>& v) {
    return v ? number(*v) : "null";
}

// "[a, b, ...]" of the given items, one item per line when there are any.
std::string item_list(const std::vector<std::string>& items, const std::string& indent) {
    // indent is that of the line on which the list closes; the items stand two blanks deeper. The
    // opening bracket gets no indent because it follows the key on the same line.
    if (items.empty()) return "[]";
    std::string s = "[\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
        s += indent + "  " + items[i];
        // JSON allows no comma after the last item, so that one gets just the line break.
        s += i + 1 < items.size() ? ",\n" : "\n";
    }
    return s + indent + "]";
}

// An object from its members, given as "\"key\": value".
std::string object(const std::vector<std::string>& members, const std::string& indent) {
    // The same layout as item_list, except that an object without members would still span two
    // lines, which is valid JSON too.
    std::string s = "{\n";
    for (std::size_t i = 0; i < members.size(); ++i) {
        s += indent + "  " + members[i];
        s += i + 1 < members.size() ? ",\n" : "\n";
    }
    return s + indent + "}";
}

// Only the key is quoted here. The value is inserted as it is and must already be JSON, which is
// why the helpers return their strings with the quotes included.
std::string member(std::string_view key, const std::string& value) {
    return json::string(key) + ": " + value;
}

// The name carries its own quotes, so that null can be returned unquoted from the same function.
// Without a default label, compilers that check switches over enumerations can point out an
// enumerator added later.
std::string layout_name(record_layout l) {
    switch (l) {
    case record_layout::ei: return "\"EI\"";
    case record_layout::cid: return "\"CID\"";
    case record_layout::none: break;
    }
    return "null";
}

// Quoted names or a bare null, on the same pattern as layout_name.
std::string mzml_name(mzml_spectra m) {
    switch (m) {
    case mzml_spectra::exact: return "\"exact\"";
    case mzml_spectra::exact_and_integer: return "\"exact_and_integer\"";
    case mzml_spectra::none: break;
    }
    return "null";
}

std::string settings_object(const settings& cfg) {
    const std::string in = "  ";
    // all_fragments is not a setting of its own but follows from the sign of the threshold: -1
    // gives true, 0 gives false. A run without a seed shows null, which keeps it distinct from a
    // seed of 0.
    return object({member("charge_threshold", number(cfg.chrg_thr)),
                   member("all_fragments", json::boolean(cfg.chrg_thr < 0)),
                   member("broadening_width", number(cfg.wdth)),
                   member("generation", number(cfg.gen_sel)),
                   member("mz_min", number(cfg.mz_min)),
                   member("print_table", json::boolean(cfg.print_tab)),
                   member("no_isotopes", json::boolean(cfg.noiso)),
                   member("seed", cfg.seed ? std::to_string(*cfg.seed) : "null"),
                   member("mzml", mzml_name(cfg.mzml))},
                  in);
}

std::string molecule_object(const molecule& mol) {
    const std::optional<double> mw = nominal_mass(mol.atoms), exact = monoisotopic_mass(mol.atoms);
    // The two masses are given together or not at all: if either cannot be worked out, or there
    // are no atoms, both members are null.
    const bool masses = !mol.atoms.empty() && mw && exact;
    return object({member("formula", text_or_null(hill_formula(mol.atoms))),
                   member("pseudo_elements", text_or_null(pseudo_elements(mol.atoms))),
                   member("mw", masses ? number(*mw) : "null"),
                   member("exact_mass", masses ? number(*exact) : "null"),
                   member("guessed", json::boolean(mol.guessed))},
                  "  ");
}

std::string trajectories_object(const spectrum& sp) {
    // The trajectories as the checksum report counts them: present when their charges do not
    // add up to 0, complete when they add up to 1 within 0.001.
    long long present = 0;
    // One "[trajectory, charge sum]" pair for each trajectory that is present but not complete.
    std::vector<std::string> errors;
    for (int k = 1; k <= max_trj; ++k) {
        // Trajectories count from 1, so slot 0 of checksum2 is not read.
        const double c = sp.checksum2[static_cast<std::size_t>(k)];
        // The tolerance absorbs rounding left in a sum that should be 0. Because the comparison is
        // negated, a NaN sum is also passed over as not present.
        if (!(std::abs(c) > 1.0e-6)) continue;
        ++present;
        // A sum of 0.9995 counts as complete, while 0.95 is listed as an error; both count as
        // present.
        if (std::abs(c - 1.0) > 0.001) errors.push_back("[" + number(k) + ", " + number(c) + "]");
    }
    // Every error was also counted as present, so the difference cannot go negative: 100 present
    // with 3 errors leaves 97 complete.
    return object({member("successful_runs", number(present)),
                   member("complete", number(present - static_cast<long long>(errors.size()))),
                   member("checksum_errors", item_list(errors, "    "))},
                  "  ");
}

std::string generations_object(const spectrum& sp) {
    // Both arrays are put together by hand instead of with item_list, so that each stays on one
    // line. The position in them is the generation, starting at 0.
    std::string counts = "[", shares = "[";
    for (int g = 0; g <= max_gen; ++g) {
        const int n = sp.jal[static_cast<std::size_t>(g)];
        // In single precision, as the console computes them; no value when nothing was used.
        const float s = sp.ncharged == 0 ? NAN
                                         : static_cast<float>(n) * 100.0f /
                                               static_cast<float>(sp.ncharged);
        // With 50 of 200 charged fragments in a generation, the count is 50 and the share 25. The
        // separator goes before every entry but the first.
        counts += (g ? ", " : "") + number(n);
        shares += (g ? ", " : "") + number(s);
    }
    return object({member("counts", counts + "]"), member("shares", shares + "]")}, "  ");
}

// The masses with a count, each as "[mass, percent]". counts_of_100_percent allows the way back to
// counts: 25 percent of 1000 is 250.
std::string integer_spectrum_object(const settings& cfg, const spectrum& sp,
                                    const normalisation& norm) {
    std::vector<std::string> peaks;
    const int last = std::min<int>(max_mz, static_cast<int>(sp.tmass.size()) - 1);
    // The same range as in the mzML spectrum: mass 0 is left out even if mz_min is lower, and a
    // short or empty table ends the loop early.
    for (int i = std::max(cfg.mz_min, 1); i <= last; ++i) {
        const double t = sp.tmass[static_cast<std::size_t>(i)];
        if (t == 0.0) continue;
        peaks.push_back("[" + number(i) + ", " + number(100.0 * t / norm.tmax) + "]");
    }
    return object({member("counts_of_100_percent", number(norm.tmax)),
                   member("peaks", item_list(peaks, "    "))},
                  "  ");
}

// One peak as "[mass, percent, formula, shift]". All four places are always filled, with null for
// what is not known, so that a reader can go by position.
std::string exact_peak_item(const exact_peak& p) {
    // The formula is parsed and written anew in Hill order instead of being copied. If it cannot
    // be parsed, formula and shift both stay null.
    const std::optional<composition> c = parse_sum_formula(fields::trim_right(p.formula));
    std::string formula = "null", shift = "null";
    if (c) {
        if (const std::string f = hill_formula(*c) + pseudo_elements(*c); !f.empty())
            formula = json::string(f);
        // The shift compares the peak's mass with its composition, so it needs both, and it can
        // still come back empty.
        if (p.mass_read) shift = optional_number(isotope_shift(p.mass, *c));
    }
    // scaled is in tenths of a percent, hence the division: 1000 stands for 100.
    return "[" + (p.mass_read ? number(p.mass) : "null") + ", " +
           number(static_cast<double>(p.scaled / 10)) + ", " + formula + ", " + shift + "]";
}

std::string exact_spectrum_object(const exact_listing& listing) {
    std::vector<std::string> peaks;
    for (const exact_peak& p : listing.peaks)
        if (p.scaled >= 1) peaks.push_back(exact_peak_item(p));   // as accuratemass.jdx lists
    return object({member("largest", number(static_cast<double>(listing.amax))),
                   member("peaks", item_list(peaks, "    "))},
                  "  ");
}

std::string measured_object(const measured_spectrum& exp, const std::string& exp_file) {
    // Leaving here without a measured spectrum also keeps maxy from being used as a divisor when
    // nothing was read.
    if (!exp.have_exp) return "null";
    std::vector<std::string> peaks;
    // Peaks keep their reading order and are not merged by mass, unlike the console table, which
    // shows one value per integer mass. An intensity times "scale" gives back the value before the
    // division.
    for (const exp_peak& e : exp.iexp)
        peaks.push_back("[" + number(e.mz) + ", " + number(e.inten / exp.maxy) + "]");
    return object({member("file", json::string(exp_file)), member("scale", number(exp.maxy)),
                   member("peaks", item_list(peaks, "    "))},
                  "  ");
}

std::string agreement_object(const std::optional<agreement>& agr) {
    // Without a comparison the member is still there, as null, so the set of top-level keys does
    // not depend on the run.
    if (!agr) return "null";
    return object({member("mad", number(agr->mad)), member("above_5_percent", number(agr->n5)),
                   member("found", number(agr->found)), member("score", number(agr->score))},
                  "  ");
}

}  // namespace

// Builds the whole text in memory without touching a file. Each helper returns a finished JSON
// value, and this function only joins them under their keys.
std::string result_json(const settings& cfg, const first_pass_counts& counts, const spectrum& sp,
                        const normalisation& norm, const exact_listing& listing,
                        const measured_spectrum& exp, const std::string& exp_file,
                        const std::optional<agreement>& agr) {
    const std::string program = "{" + member("name", "\"vistra\"") + ", " +
                                member("version", json::string(version_number())) + "}";
    const std::string result_file = "{" + member("name", json::string(cfg.fname)) + ", " +
                                    member("layout", layout_name(cfg.res_kind)) + "}";
    // The nested objects get an indent of two blanks and the lists within them four, matching
    // their depth below the outer object. A wrong indent would spoil the layout but not the JSON.
    const std::string fragments =
        object({member("records", number(counts.nrecords)),
                member("in_generation", number(counts.nfrag)),
                member("charged", number(sp.ncharged)),
                member("used", number(fragments_used(cfg, sp))),
                member("max_atoms", number(counts.maxatoms)),
                member("charge_sum", number(sp.chrg_sum))},
               "  ");
    return object({member("program", program), member("result_file", result_file),
                   member("settings", settings_object(cfg)),
                   member("molecule", molecule_object(sp.mol)),
                   member("fragments", fragments),
                   member("trajectories", trajectories_object(sp)),
                   member("generations", generations_object(sp)),
                   member("integer_spectrum", integer_spectrum_object(cfg, sp, norm)),
                   member("exact_spectrum", exact_spectrum_object(listing)),
                   member("measured", measured_object(exp, exp_file)),
                   member("agreement", agreement_object(agr))},
                  "") +
           "\n";
}

void write_result_json(const settings& cfg, const first_pass_counts& counts, const spectrum& sp,
                       const normalisation& norm, const exact_listing& listing,
                       const measured_spectrum& exp, const std::string& exp_file,
                       const std::optional<agreement>& agr, pending_outputs& files) {
    // Written in full first, then handed to files, which owns it from there on; the local pointer
    // must not be used afterwards.
    auto file = std::make_unique<output_file>("result.json");
    file->write(result_json(cfg, counts, sp, norm, listing, exp, exp_file, agr));
    files.add(std::move(file));
}

}  // namespace vistra
