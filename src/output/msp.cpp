// result.msp in the subset of the NIST text format that every library reader takes: one
// "Key: value" per header line, then "m/z intensity" lines with one blank and plain decimals,
// each optionally followed by one blank and a note in double quotes without a colon.
#include "output/msp.hpp"

#include <cmath>
#include <memory>

#include "spectrum/isotope.hpp"
#include "support/fields.hpp"

namespace vistra {
namespace {

// The library scale: the base peak is 999.
constexpr double library_top = 999.0;

// A file name as a header value or inside a quoted item: characters that would end the line,
// the key or the item become '?'.
std::string safe_name(const std::string& name) {
    std::string s = name;
    for (char& c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == ':' || c == '"') c = '?';
    }
    return s;
}

// A name chosen by the user, as written but for the control characters, which would end the line.
std::string header_text(const std::string& text) {
    std::string s = text;
    for (char& c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) c = '?';
    }
    return s;
}

std::string quoted(const std::string& item) { return '"' + item + '"'; }

// For every integer mass, the exact-mass peak with the largest value that rounds to it; of
// equal values the lower mass, the one met first in the ascending listing. Each slice of the
// listing finds its own first, then the slices are taken in order.
std::vector<const exact_peak*> strongest_exact_peaks(const exact_listing& listing) {
    using best_peaks = std::vector<const exact_peak*>;
    const auto take = [](const exact_peak*& b, const exact_peak* p) {
        if (!b || p->value > b->value) b = p;
    };
    std::vector<best_peaks> found(slice_count(listing));
    for_each_slice(listing, [&](std::size_t t, std::size_t begin, std::size_t end) {
        best_peaks& best = found[t];
        best.assign(max_mz + 1, nullptr);
        for (std::size_t i = begin; i < end; ++i) {
            const exact_peak& p = listing.peaks[i];
            if (p.value != p.value || !p.mass_read) continue;   // NaN, or no mass
            const int m = mass_index(p.mass);
            if (m != 0) take(best[static_cast<std::size_t>(m)], &p);
        }
    });
    best_peaks best = std::move(found[0]);
    for (std::size_t t = 1; t < found.size(); ++t)
        for (std::size_t m = 0; m < best.size(); ++m)
            if (found[t][m]) take(best[m], found[t][m]);
    return best;
}

// "91.0542 C7H7": the exact m/z first, since readers that scan a peak line for every pair of
// numbers would take a formula's last count and a following m/z for another peak.
std::string peak_note(const exact_peak& p) {
    const std::optional<composition> c = parse_sum_formula(fields::trim_right(p.formula));
    if (!c) return {};
    const std::string formula = hill_formula(*c) + pseudo_elements(*c);
    if (formula.empty()) return {};
    const std::size_t lead = std::min(p.key.find_first_not_of(' '), p.key.size());
    return quoted(std::string(p.key.substr(lead)) + " " + formula);
}

}  // namespace

std::string score_text(double score) {
    const std::string f = fields::fixed_field(score, 10, 3);
    return f.substr(std::min(f.find_first_not_of(' '), f.size()));
}
// The share found and the mean deviation as library records usually give them.
std::string found_text(double found) { return fields::fixed_field_full(found, 1, 2); }

long long fragments_used(const settings& cfg, const spectrum& sp) {
    if (cfg.gen_sel <= 0) return sp.ncharged;
    if (cfg.gen_sel > max_gen) return 0;
    return sp.jal[static_cast<std::size_t>(cfg.gen_sel)];
}

std::vector<std::string> msp_record(const settings& cfg, const spectrum& sp,
                                    const normalisation& norm, const exact_listing& listing,
                                    const std::optional<agreement>& agr) {
    const composition& atoms = sp.mol.atoms;
    const std::string formula = hill_formula(atoms);
    const std::string source = safe_name(cfg.fname);
    const std::string kind = cfg.res_kind == record_layout::cid ? "CID" : "EI";

    std::vector<std::string> lines;
    if (!cfg.record_name.empty())
        lines.push_back("Name: " + header_text(cfg.record_name));
    else
        lines.push_back("Name: " + (formula.empty() ? "" : formula + " ") + "in-silico " + kind +
                        " spectrum (" + source + ")");
    if (!cfg.inchikey.empty()) lines.push_back("InChIKey: " + cfg.inchikey);
    if (!formula.empty()) lines.push_back("Formula: " + formula);
    if (!atoms.empty()) {
        const std::optional<double> mw = nominal_mass(atoms);
        const std::optional<double> exact = monoisotopic_mass(atoms);
        if (mw && exact) {
            lines.push_back("MW: " + fields::fixed_field_full(*mw, 1, 0));
            lines.push_back("ExactMass: " + fields::fixed_field_full(*exact, 1, 4));
        }
    }

    std::string comments = "Comments: " + quoted("origin=vistra");
    comments += " " + quoted("source=" + source);
    comments += " " + quoted("fragments=" + fields::compact(fragments_used(cfg, sp)));
    comments += " " + quoted("threshold=" + (cfg.chrg_thr < 0 ? std::string("none")
                                                               : fields::compact(cfg.chrg_thr)));
    if (agr) {
        comments += " " + quoted("match=" + score_text(agr->score));
        comments += " " + quoted("found=" + found_text(agr->found));
        comments += " " + quoted("mad=" + fields::fixed_field_full(agr->mad, 1, 3));
    }
    if (sp.mol.guessed) comments += " " + quoted("molecule=guessed");
    if (const std::string pseudo = pseudo_elements(atoms); !pseudo.empty())
        comments += " " + quoted("pseudo=" + pseudo);
    lines.push_back(comments);

    const std::vector<const exact_peak*> notes = strongest_exact_peaks(listing);
    std::vector<std::string> peaks;
    const int first = std::max(cfg.mz_min, 1);
    const int last = std::min<int>(max_mz, static_cast<int>(sp.tmass.size()) - 1);
    for (int i = first; i <= last; ++i) {
        const double v = library_top * sp.tmass[static_cast<std::size_t>(i)] / norm.tmax;
        if (!std::isfinite(v)) continue;
        const double r = std::round(v);
        if (!(r >= 1.0)) continue;
        std::string line = fields::compact(i) + " " + fields::fixed_field_full(r, 1, 0);
        if (const exact_peak* p = notes[static_cast<std::size_t>(i)]) {
            const std::string note = peak_note(*p);
            if (!note.empty()) line += " " + note;
        }
        peaks.push_back(std::move(line));
    }
    lines.push_back("Num Peaks: " + fields::compact(static_cast<long long>(peaks.size())));
    for (std::string& p : peaks) lines.push_back(std::move(p));
    return lines;
}

void write_msp(const settings& cfg, const spectrum& sp, const normalisation& norm,
               const exact_listing& listing, const std::optional<agreement>& agr,
               pending_outputs& files) {
    auto file = std::make_unique<output_file>("result.msp");
    for (const std::string& line : msp_record(cfg, sp, norm, listing, agr)) file->line(line);
    files.add(std::move(file));
}

}  // namespace vistra
