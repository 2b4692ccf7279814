/*
 * Simulates the breakup of a parent molecule trajectory by trajectory and writes the fragments as
 * result records, with an optional noisy spectrum derived from them. Each trajectory starts as one
 * whole parent of charge one and is split in two repeatedly; the fragmenter supplies the possible
 * splits of a composition and caches them, so fragments recur. Compositions are plain count
 * vectors that share the parent's element order throughout. Charge is kept in integer millionths
 * so that it is conserved exactly. Output is a function of options and seed, which makes the
 * number and order of random draws part of the behaviour: an added or moved draw changes the bytes
 * written.
 */
#include "generator.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <stdexcept>

namespace vistra::gen {

// ---------------------------------------------------------------------------------------------
// prng

prng::prng(std::uint64_t seed) : g_(xoshiro256ss::seeded(seed)) {}

std::uint64_t prng::next() { return g_.next(); }

// The top 53 bits fill the mantissa of a double exactly, so the result lies in [0, 1) and never
// reaches 1.
double prng::uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

// Returns 0..n-1. For n of 1 or less it returns 0 without drawing, so such a call does not advance
// the stream.
long long prng::below(long long n) {
    if (n <= 1) return 0;
    return static_cast<long long>(next() % static_cast<std::uint64_t>(n));
}

// Box-Muller: two uniforms give two independent normals, one returned and one kept for the next
// call. The stream therefore advances only on every second call, and the spare belongs to the
// state that makes runs repeatable.
double prng::normal() {
    if (have_spare_) {
        have_spare_ = false;
        return spare_;
    }
    // Zero is a possible uniform and its logarithm is infinite, so it is drawn again.
    double u1 = uniform();
    while (u1 <= 0.0) u1 = uniform();
    const double u2 = uniform();
    const double r = std::sqrt(-2.0 * std::log(u1));
    const double a = 6.283185307179586 * u2;
    spare_ = r * std::sin(a);
    have_spare_ = true;
    return r * std::cos(a);
}

// ---------------------------------------------------------------------------------------------
// elements

namespace {

struct nominal_isotope {
    int mass;
    double abundance;
};
struct element_info {
    const char* symbol;
    int z;
    double mono;                         // mass of the most abundant isotope
    std::vector<nominal_isotope> iso;    // nominal masses with natural abundances
};

// The elements a synthetic organic parent may contain.
const std::vector<element_info>& elements() {
    // Isotopes must be listed from lightest to heaviest: nominal_pattern takes the first as the
    // base mass and the last as the upper end of the range.
    static const std::vector<element_info> table = {
        {"H", 1, 1.007825, {{1, 0.999885}, {2, 0.000115}}},
        {"C", 6, 12.0, {{12, 0.9893}, {13, 0.0107}}},
        {"N", 7, 14.003074, {{14, 0.99632}, {15, 0.00368}}},
        {"O", 8, 15.994914, {{16, 0.99757}, {17, 0.00038}, {18, 0.00205}}},
        {"F", 9, 18.998403, {{19, 1.0}}},
        {"Si", 14, 27.976927, {{28, 0.92223}, {29, 0.04685}, {30, 0.03092}}},
        {"P", 15, 30.973761, {{31, 1.0}}},
        {"S", 16, 31.972071, {{32, 0.9493}, {33, 0.0076}, {34, 0.0429}, {36, 0.0002}}},
        {"Cl", 17, 34.968852, {{35, 0.7576}, {37, 0.2424}}},
        {"Br", 35, 78.91833, {{79, 0.5069}, {81, 0.4931}}},
        {"I", 53, 126.904473, {{127, 1.0}}},
    };
    return table;
}

// Null for an unknown symbol. The pointer refers to the static table and stays valid.
const element_info* element_by_symbol(const std::string& s) {
    for (const auto& e : elements())
        if (s == e.symbol) return &e;
    return nullptr;
}
const element_info& element_by_z(int z) {
    for (const auto& e : elements())
        if (e.z == z) return e;
    throw std::invalid_argument("no element data for Z = " + std::to_string(z));
}

}  // namespace

// Returns pairs of atomic number and count in the order written, which becomes the element order
// of the records. A missing count means 1, and an element with count 0 is left out. Throws
// invalid_argument for anything else than symbols with counts, for a repeated element and for an
// empty result.
std::vector<std::pair<int, int>> parse_formula(const std::string& formula) {
    std::vector<std::pair<int, int>> out;
    std::size_t i = 0;
    while (i < formula.size()) {
        if (formula[i] < 'A' || formula[i] > 'Z')
            throw std::invalid_argument("malformed formula: " + formula);
        std::string sym(1, formula[i++]);
        if (i < formula.size() && formula[i] >= 'a' && formula[i] <= 'z') sym += formula[i++];
        long long n = 0;
        bool digits = false;
        while (i < formula.size() && formula[i] >= '0' && formula[i] <= '9') {
            n = n * 10 + (formula[i++] - '0');
            digits = true;
            // Checked after each digit, so n cannot overflow however long the digit string is, and
            // the later cast to int fits.
            if (n > 100000) throw std::invalid_argument("count too large in formula: " + formula);
        }
        if (!digits) n = 1;
        const element_info* e = element_by_symbol(sym);
        if (!e) throw std::invalid_argument("unknown element " + sym + " in formula: " + formula);
        for (const auto& p : out)
            if (p.first == e->z) throw std::invalid_argument("element " + sym + " repeated in formula");
        if (n > 0) out.emplace_back(e->z, static_cast<int>(n));
    }
    if (out.empty()) throw std::invalid_argument("empty formula");
    return out;
}

// ---------------------------------------------------------------------------------------------
// fragmentation model

namespace {

using composition = std::vector<int>;   // atom counts in the parent's element order

int atoms_of(const composition& c) {
    int n = 0;
    for (int v : c) n += v;
    return n;
}

// One way a composition breaks: into a and b = whole - a. share_a is 1 when a keeps the charge,
// 0 when b keeps it, and otherwise the mean share of a when both keep part of it.
struct cleavage {
    composition a, b;
    // Relative to the other cleavages of the same composition; the weights are not normalised, and
    // generate sums them before choosing.
    double weight;
    double share_a;
    bool small = false;   // a is one of the small neutral losses
};

// Typical small losses of organic ions; those the parent cannot supply are skipped.
const char* const small_losses[] = {"H",   "H2",  "CH3", "OH",  "H2O", "CO",  "HCN", "NH3",
                                    "NH2", "C2H4", "C2H2", "CHO", "CH2O", "CO2", "HCl", "Cl",
                                    "HBr", "Br",  "SH",  "SO2", "CH3O", "NO",  "HF",  "I"};

// Holds the breakup rules for one parent. What a composition can break into depends only on its
// counts and the seed, not on when it is first met, because its random draws come from a prng of
// its own.
class fragmenter {
public:
    // zs gives the atomic numbers in the parent's order and every composition passed in later must
    // have that length. A loss is kept if the parent has its elements; whether there are enough
    // atoms is checked for each composition in turn.
    fragmenter(const std::vector<int>& zs, std::uint64_t seed) : zs_(zs), seed_(seed) {
        for (std::size_t k = 0; k < zs_.size(); ++k)
            if (zs_[k] == 1) hpos_ = static_cast<int>(k);
        for (const char* f : small_losses) {
            composition c(zs_.size(), 0);
            bool ok = true;
            for (const auto& [z, n] : parse_formula(f)) {
                auto it = std::find(zs_.begin(), zs_.end(), z);
                if (it == zs_.end()) {
                    ok = false;
                    break;
                }
                c[it - zs_.begin()] = n;
            }
            if (ok) losses_.push_back(c);
        }
    }

    // The few cleavages of a composition: fixed for the composition, so that the same fragments
    // come back across trajectories.
    const std::vector<cleavage>& cleavages(const composition& whole) {
        // The returned reference stays valid while other compositions are added, since std::map
        // does not move its nodes.
        auto it = cache_.find(whole);
        if (it != cache_.end()) return it->second;
        // Mixes the seed and the counts, position by position, into the seed of a private prng.
        // Drawing from the main stream here would make the cleavages depend on the order in which
        // compositions turn up.
        std::uint64_t h = 1469598103934665603ull ^ seed_;
        for (int v : whole) h = (h ^ static_cast<std::uint64_t>(v + 1)) * 1099511628211ull;
        prng r(h);
        std::vector<cleavage> list;
        // Two to four cleavages.
        const int nopt = 2 + static_cast<int>(r.below(3));
        for (int o = 0; o < nopt; ++o) {
            composition a;
            bool small = false;
            if (r.uniform() < 0.45) {
                std::vector<const composition*> fit;
                // A loss must be smaller than the whole, so that the other piece is never empty.
                // If none fits, small stays false and the backbone cleavage below is used.
                for (const auto& l : losses_)
                    if (contains(whole, l) && atoms_of(l) < atoms_of(whole)) fit.push_back(&l);
                if (!fit.empty()) {
                    a = *fit[r.below(static_cast<long long>(fit.size()))];
                    small = true;
                }
            }
            if (!small) a = backbone_piece(whole, r);
            composition b(whole.size());
            for (std::size_t k = 0; k < whole.size(); ++k) b[k] = whole[k] - a[k];
            const double u = r.uniform();
            // Between 0.05 and 1.05. Squaring favours low weights, so a few cleavages dominate,
            // and the offset keeps the others possible.
            const double weight = 0.05 + u * u;
            double share;
            if (small) {
                share = 0.0;   // a neutral loss
            } else {
                // the charge mostly stays on the larger piece
                int heavy_a = 0, heavy_b = 0;
                for (std::size_t k = 0; k < whole.size(); ++k)
                    if (static_cast<int>(k) != hpos_) {
                        heavy_a += a[k];
                        heavy_b += whole[k] - a[k];
                    }
                const double v = r.uniform();
                const double big = heavy_a >= heavy_b ? 1.0 : 0.0;
                // Eight in ten cleavages leave the charge on the piece with more heavy atoms, one
                // in ten on the other, and the rest share it with a mean of 0.3 to 0.7 for a.
                // Equal pieces count a as the larger.
                share = v < 0.8 ? big : v < 0.9 ? 1.0 - big : 0.3 + 0.4 * r.uniform();
            }
            list.push_back({a, b, weight, share, small});
        }
        return cache_.emplace(whole, std::move(list)).first->second;
    }

    // One breakup as it happens in one trajectory, on top of the composition's fixed cleavage:
    // now and then another small neutral instead of the usual one, and often one to three
    // hydrogens moving between the pieces (either may gain them), so that every fragment comes
    // in several variants. a + b stays the whole.
    void vary(const composition& whole, const cleavage& c, prng& v, composition& a,
              composition& b) const {
        // c must come from cleavages(whole). A small cleavage then proves that at least one loss
        // fits, so the list below cannot be empty.
        if (c.small && v.uniform() < 0.3) {
            std::vector<const composition*> fit;
            for (const auto& l : losses_)
                if (contains(whole, l) && atoms_of(l) < atoms_of(whole)) fit.push_back(&l);
            a = *fit[v.below(static_cast<long long>(fit.size()))];
            // b has to be worked out again, as it still belongs to the loss just replaced.
            for (std::size_t k = 0; k < whole.size(); ++k) b[k] = whole[k] - a[k];
        }
        if (hpos_ >= 0 && v.uniform() < 0.7) {
            const bool to_a = v.uniform() < 0.5;
            composition& from = to_a ? b : a;
            composition& to = to_a ? a : b;
            // Limited by the hydrogens the giving piece has and by the need to leave it one atom.
            // CH3 may give all 3 and leave C; H2 gives at most 1; a lone H gives 0 and nothing
            // moves.
            const int s = std::min({1 + static_cast<int>(v.below(3)), from[hpos_],
                                    atoms_of(from) - 1});
            if (s > 0) {
                from[hpos_] -= s;
                to[hpos_] += s;
            }
        }
    }

private:
    static bool contains(const composition& whole, const composition& part) {
        for (std::size_t k = 0; k < whole.size(); ++k)
            if (part[k] > whole[k]) return false;
        return true;
    }

    // A skeletal bond cleavage: a share of the heavy atoms, with hydrogens in proportion. Both
    // pieces keep at least two heavy atoms when there are four or more, so that bare atoms are
    // rare; a piece with at most one heavy atom just loses a hydrogen.
    composition backbone_piece(const composition& whole, prng& r) const {
        // Returns piece a; the caller gets b by subtraction, so each count must stay within 0 and
        // that of the whole.
        composition a(whole.size(), 0);
        int heavy = 0;
        for (std::size_t k = 0; k < whole.size(); ++k)
            if (static_cast<int>(k) != hpos_) heavy += whole[k];
        const int nh = hpos_ >= 0 ? whole[hpos_] : 0;
        if (heavy <= 1) {
            if (nh >= 1 && heavy + nh >= 2) {
                // CH4 splits into H and CH3, H2 into two H.
                a[hpos_] = 1;
            } else {
                for (std::size_t k = 0; k < whole.size(); ++k)
                    if (whole[k] > 0) {
                        a[k] = 1;
                        break;
                    }
            }
            return a;
        }
        const double p = 0.2 + 0.6 * r.uniform();
        int ha = 0;
        for (std::size_t k = 0; k < whole.size(); ++k)
            if (static_cast<int>(k) != hpos_) {
                // Adding a uniform before cutting off the fraction rounds up with the probability
                // of that fraction: 4.8 atoms become 5 in 80 per cent of cases and 4 otherwise.
                // The mean share stays p even for elements with few atoms.
                a[k] = std::clamp(static_cast<int>(whole[k] * p + r.uniform()), 0, whole[k]);
                ha += a[k];
            }
        // The two loops below bring ha into lo..heavy-lo, adding or removing atoms from the first
        // elements onward. With 3 heavy atoms that is 1 to 2, with 10 it is 2 to 8, so neither
        // piece ends up without heavy atoms.
        const int lo = heavy >= 4 ? 2 : 1;
        for (std::size_t k = 0; ha < lo && k < whole.size(); ++k)
            while (static_cast<int>(k) != hpos_ && a[k] < whole[k] && ha < lo) {
                ++a[k];
                ++ha;
            }
        for (std::size_t k = 0; ha > heavy - lo && k < whole.size(); ++k)
            while (static_cast<int>(k) != hpos_ && a[k] > 0 && ha > heavy - lo) {
                --a[k];
                --ha;
            }
        if (hpos_ >= 0) {
            // The proportional share of hydrogens, shifted by -1, 0 or 1. For C12H15N2O2Cl with 5
            // of its 17 heavy atoms in a, 15 * 5 / 17 = 4.41 rounds to 4, giving 3 to 5.
            const int h = static_cast<int>(std::lround(static_cast<double>(nh) * ha / heavy)) +
                          static_cast<int>(r.below(3)) - 1;
            a[hpos_] = std::clamp(h, 0, nh);
        }
        return a;
    }

    std::vector<int> zs_;
    std::uint64_t seed_;
    // Index of hydrogen in a composition, or -1 for a parent without any; test it before using it
    // as an index.
    int hpos_ = -1;
    std::vector<composition> losses_;
    std::map<composition, std::vector<cleavage>> cache_;
};

struct fragment {
    composition comp;
    long long q;   // charge in millionths of the unit charge
    int gen;
};

// Large ions break up further far more often than small or neutral pieces.
double split_weight(const fragment& f) {
    const double n = atoms_of(f.comp);
    // For 32 atoms with the full charge this is 1024 * 1.3 = 1331, for a neutral piece of 8 atoms
    // 64 * 0.3 = 19. The 0.3 keeps neutral pieces able to break up.
    return n * n * (0.3 + f.q * 1e-6);
}

// Approximate integer-mass isotope pattern of a composition: convolution of nominal isotope
// distributions, shifted to where the rounded exact mass falls.
std::map<int, double> nominal_pattern(const composition& c, const std::vector<int>& zs) {
    // dist[i] is the probability of lying i mass units above the lightest isotopes. It starts as
    // certainty at 0 and is convolved with one atom at a time.
    std::vector<double> dist{1.0};
    int nominal_mono = 0;
    double exact_mono = 0.0;
    for (std::size_t k = 0; k < c.size(); ++k) {
        const element_info& e = element_by_z(zs[k]);
        const int m0 = e.iso.front().mass;
        int main_mass = m0;
        double best = 0.0;
        for (const auto& i : e.iso)
            if (i.abundance > best) {
                best = i.abundance;
                main_mass = i.mass;
            }
        for (int n = 0; n < c[k]; ++n) {
            nominal_mono += main_mass;
            exact_mono += e.mono;
            // Room for the heaviest isotope of the added atom on top of the present range.
            std::vector<double> next(dist.size() + e.iso.back().mass - m0, 0.0);
            for (std::size_t a = 0; a < dist.size(); ++a) {
                if (dist[a] == 0.0) continue;
                for (const auto& i : e.iso) next[a + i.mass - m0] += dist[a] * i.abundance;
            }
            for (double& v : next)
                if (v < 1e-9) v = 0.0;
            while (next.size() > 1 && next.back() == 0.0) next.pop_back();
            dist.swap(next);
        }
    }
    // dist index 0 is the sum of the first listed (lightest) nominal masses
    int lightest = 0;
    for (std::size_t k = 0; k < c.size(); ++k)
        lightest += element_by_z(zs[k]).iso.front().mass * c[k];
    // Hydrogen's mass excess adds up: C40H80 has nominal mass 560 but an exact mass of 560.63,
    // which rounds to 561, so its whole pattern moves up by 1.
    const int shift = static_cast<int>(std::lround(exact_mono)) - nominal_mono;
    std::map<int, double> out;
    for (std::size_t a = 0; a < dist.size(); ++a)
        if (dist[a] > 0.0) out[lightest + static_cast<int>(a) + shift] += dist[a];
    return out;
}

// Turns the charge per composition into a noisy stick spectrum and writes it as a JCAMP-DX peak
// table. weight holds only compositions from records above the threshold; if it is empty, the
// table is built from the random extra peaks alone.
void write_exp(std::ostream& exp, const gen_options& opt, const std::vector<int>& zs,
               const std::map<composition, double>& weight, gen_summary& sum) {
    // A generator of its own, so asking for the spectrum leaves the result file unchanged.
    prng r(opt.seed ^ 0x5DEECE66Dull);
    // the strongest ions are always seen
    std::vector<std::pair<double, composition>> order;
    for (const auto& [c, w] : weight) order.emplace_back(w, c);
    // Ties are broken by composition to give a full order; otherwise std::sort could arrange equal
    // weights differently between libraries, and the draws below would go to other ions.
    std::sort(order.begin(), order.end(), [](const auto& x, const auto& y) {
        return x.first != y.first ? x.first > y.first : x.second < y.second;
    });
    std::map<int, double> spectrum;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const double factor = std::exp(0.45 * r.normal());
        const bool missing = r.uniform() < 0.12;
        // Both draws are made before the skip, so each ion uses the same number whether it is
        // dropped or not. The three with most charge are always kept.
        if (missing && i >= 3) continue;
        for (const auto& [m, f] : nominal_pattern(order[i].second, zs))
            if (m >= 1) spectrum[m] += order[i].first * factor * f;
    }
    double top = 0.0;
    for (const auto& [m, v] : spectrum) top = std::max(top, v);
    if (top <= 0.0) top = 1.0;
    // hydrogen losses beside strong peaks, and a few peaks the simulation does not know
    std::map<int, double> extra;
    // Gathered in a separate map: adding to spectrum inside the loop would change peaks still
    // needed and let one loss build on another.
    for (const auto& [m, v] : spectrum)
        if (v > 0.1 * top && m > 1 && r.uniform() < 0.5)
            extra[m - 1] += v * (0.03 + 0.12 * r.uniform());
    int mzmax = spectrum.empty() ? 100 : spectrum.rbegin()->first;
    const int nextra = 3 + static_cast<int>(r.below(5));
    for (int i = 0; i < nextra; ++i) {
        // Masses from 15 up to one below the heaviest peak, or just 15 when the spectrum ends at
        // 16 or lower.
        const int m = 15 + static_cast<int>(r.below(std::max(1, mzmax - 15)));
        extra[m] += top * (0.005 + 0.075 * r.uniform());
    }
    for (const auto& [m, v] : extra) spectrum[m] += v;
    for (auto& [m, v] : spectrum) v *= std::exp(0.08 * r.normal());
    // Noise and extra peaks have moved the maximum, so it is taken again before scaling to 9999.
    top = 0.0;
    for (const auto& [m, v] : spectrum) top = std::max(top, v);
    std::vector<std::pair<int, long long>> peaks;
    for (const auto& [m, v] : spectrum) {
        const long long i = std::llround(9999.0 * v / top);
        if (i >= 50 && m >= 12) peaks.emplace_back(m, i);   // scan range from m/z 12
    }

    exp << "##TITLE=synthetic EI mass spectrum of " << opt.parent << "\n";
    exp << "##JCAMP-DX=4.24\n";
    exp << "##DATA TYPE=MASS SPECTRUM\n";
    exp << "##ORIGIN=vistra_gen, seed " << opt.seed << "\n";
    exp << "##MOLFORM=" << opt.parent << "\n";
    exp << "##XUNITS=M/Z\n";
    exp << "##YUNITS=RELATIVE ABUNDANCE\n";
    exp << "##MAXY=9999\n";
    exp << "##NPOINTS=" << peaks.size() << "\n";
    exp << "##PEAK TABLE=(XY..XY)\n";
    std::string line;
    for (const auto& [m, i] : peaks) {
        char pair[40];
        std::snprintf(pair, sizeof pair, "%d,%lld", m, i);
        // The 1 is the separating space. The test for an empty line stops a blank line from being
        // written before the first pair.
        if (!line.empty() && line.size() + 1 + std::char_traits<char>::length(pair) > 72) {
            exp << line << "\n";
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += pair;
    }
    if (!line.empty()) exp << line << "\n";
    exp << "##END=\n";
    sum.exp_peaks = static_cast<long long>(peaks.size());
}

}  // namespace

// Throws invalid_argument on the first option out of range. Callers can run it before creating
// files, and generate repeats it before writing.
void validate(const gen_options& opt) {
    if (opt.trajectories < 1 || opt.trajectories > 50000)
        throw std::invalid_argument("trajectories must lie in 1..50000");
    // Written as a negated range so that NaN, for which every comparison is false, is rejected
    // too.
    if (!(opt.records_per_trj >= 1.0 && opt.records_per_trj <= 1000.0))
        throw std::invalid_argument("records per trajectory must lie in 1..1000");
    // Called for its exceptions only; the result is not needed here.
    parse_formula(opt.parent);
}

// Writes one record per final fragment to res and, if exp is not null, the spectrum afterwards.
// The summary counts what was written; the state of the streams is left for the caller to check.
gen_summary generate(const gen_options& opt, std::ostream& res, std::ostream* exp) {
    validate(opt);
    const auto parent = parse_formula(opt.parent);
    std::vector<int> zs;
    composition whole;
    for (const auto& [z, n] : parent) {
        zs.push_back(z);
        whole.push_back(n);
    }
    const int parent_atoms = atoms_of(whole);

    fragmenter fr(zs, opt.seed);
    prng r(opt.seed);
    prng var(opt.seed ^ 0x6a09e667f3bcc909ull);   // variants only: the main stream stays as it is
    gen_summary sum;
    std::map<composition, double> weight;   // charge above the default threshold per composition
    std::map<composition, bool> seen;       // value: seen above the default threshold
    std::string line;
    char num[64];

    for (long long t = 1; t <= opt.trajectories; ++t) {
        const double m = opt.records_per_trj;
        // Normal around the requested mean with half of it as spread, so the mean is met only
        // roughly once the limits below apply.
        long long k = std::llround(m + 0.5 * m * r.normal());
        if (k < 2 && r.uniform() < 0.6) k = 2;   // the molecular ion survives now and then
        // At least the parent itself, and never more fragments than atoms, as each needs one.
        k = std::clamp<long long>(k, 1, parent_atoms);
        std::vector<fragment> frags{{whole, 1000000, 1}};
        bool first = true;
        // Each pass replaces one fragment by two, so k fragments take k - 1 splits.
        while (static_cast<long long>(frags.size()) < k) {
            double total = 0.0;
            for (const auto& f : frags)
                if (atoms_of(f.comp) >= 2) total += split_weight(f);
            if (total <= 0.0) break;
            double x = r.uniform() * total;
            std::size_t pick = 0;
            // Weighted choice: x runs down by each weight until it turns negative. pick follows
            // the last fragment that can split, so if rounding leaves x at 0 or above, a valid one
            // is still chosen.
            for (std::size_t i = 0; i < frags.size(); ++i) {
                if (atoms_of(frags[i].comp) < 2) continue;
                pick = i;
                x -= split_weight(frags[i]);
                if (x < 0.0) break;
            }
            // A copy, because its slot is overwritten below and the insert may move the whole
            // vector.
            const fragment f = frags[pick];
            const auto& opts = fr.cleavages(f.comp);
            double wsum = 0.0;
            for (const auto& c : opts) wsum += c.weight;
            double y = r.uniform() * wsum;
            std::size_t ci = 0;
            // Stops one short of the end, so the last cleavage takes whatever rounding leaves
            // over.
            for (; ci + 1 < opts.size(); ++ci) {
                y -= opts[ci].weight;
                if (y < 0.0) break;
            }
            const cleavage& c = opts[ci];
            composition a = c.a, b = c.b;
            if (opt.variants) fr.vary(f.comp, c, var, a, b);
            double share;
            // Exact comparison works because cleavages stores these two values as literals, while
            // real sharing lies between 0.3 and 0.7.
            if (c.share_a == 0.0 || c.share_a == 1.0) {
                // the other piece leaves nearly neutral: mostly a trace of charge, now and then
                // a few per cent
                const double u = r.uniform();
                // The cube presses most values towards 0: u = 0.2 gives 0.0008, u = 0.5 gives
                // 0.0125, and the limit is 0.1.
                const double minor = 0.1 * u * u * u;
                share = c.share_a == 1.0 ? 1.0 - minor : minor;
            } else {
                share = std::clamp(c.share_a + 0.05 * r.normal(), 0.0, 1.0);
            }
            // Only a's part is rounded and b takes the remainder, so the sum is exact: a third of
            // 1000000 gives 333333 and 666667.
            const long long qa = std::llround(static_cast<double>(f.q) * share);
            // The first split gives generation 1. After that both pieces keep the number of the
            // fragment they came from in 55 per cent of cases, or go one up, to 10 at most.
            const int gen = first ? 1 : (r.uniform() < 0.55 ? f.gen : std::min(f.gen + 1, 10));
            first = false;
            frags[pick] = {a, qa, gen};
            // b goes directly behind a, so related pieces stay neighbours and get their fragment
            // numbers in that order.
            frags.insert(frags.begin() + static_cast<long>(pick) + 1, {b, f.q - qa, gen});
        }

        int idx = 0;
        for (const auto& f : frags) {
            ++idx;
            line.clear();
            // Printed from integers, with no floating-point rounding: 1234 becomes 0.001234 and
            // 1000000 becomes 1.000000.
            std::snprintf(num, sizeof num, "%lld.%06lld", f.q / 1000000, f.q % 1000000);
            line += num;
            if (opt.cid)
                std::snprintf(num, sizeof num, " %lld %d %d %d", t, idx, f.gen, idx);
            else
                std::snprintf(num, sizeof num, " %lld %d %d", t, f.gen, idx);
            line += num;
            int nelem = 0;
            // Elements with no atoms left are not written, so the number announced here must match
            // the pairs printed below.
            for (int v : f.comp) nelem += v > 0;
            std::snprintf(num, sizeof num, " %d", nelem);
            line += num;
            for (std::size_t e = 0; e < zs.size(); ++e)
                if (f.comp[e] > 0) {
                    std::snprintf(num, sizeof num, " %d %d", zs[e], f.comp[e]);
                    line += num;
                }
            line += '\n';
            res.write(line.data(), static_cast<std::streamsize>(line.size()));
            ++sum.records;
            const bool charged = f.q > 1000;   // vistra's default threshold is 0.001
            sum.charged += charged;
            // A new composition starts as false, and one charged record makes it true for good.
            // Neutral ones thus still count as distinct compositions.
            seen[f.comp] |= charged;
            if (exp && f.q > 1000) weight[f.comp] += static_cast<double>(f.q) * 1e-6;
        }
    }
    sum.trajectories = opt.trajectories;
    sum.compositions = static_cast<long long>(seen.size());
    // Adds 1 for each composition that was charged at least once.
    for (const auto& [c, charged] : seen) sum.charged_compositions += charged;
    if (exp) write_exp(*exp, opt, zs, weight, sum);
    return sum;
}

}  // namespace vistra::gen
