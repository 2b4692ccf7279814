// The random table and the second pass over the result file.
#include "spectrum/accumulate.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <string>

#include <quadmath.h>

#include "driver/result_reader.hpp"
#include "spectrum/isotope.hpp"
#include "spectrum/isotope_table.hpp"
#include "support/fields.hpp"
#include "support/normdraw.hpp"
#include "support/stop.hpp"

namespace vistra {

using fields::free_line;

namespace {

void put(run_state& rs, const free_line& l) { *rs.out << l.str() << '\n'; }
void put(run_state& rs, const std::string& s) { *rs.out << s << '\n'; }

quad read_value(std::string_view text) {
    bool ok = false;
    quad v = read_quad(text, ok);
    return ok ? v : quad(0);
}

// A 6-decimal text ("  -12.345600", "0.00002") as its sign and an exact count of millionths.
// False for every other form (exponent, more than 6 decimals, 10^12 or more); those take the
// general conversion.
bool read_millionths(std::string_view s, bool& neg, std::uint64_t& m) {
    std::size_t i = 0, n = s.size();
    while (i < n && s[i] == ' ') ++i;
    neg = i < n && s[i] == '-';
    if (neg) ++i;
    m = 0;
    int digits = 0, decimals = 0;
    bool point = false;
    for (; i < n && s[i] != ' '; ++i) {
        char c = s[i];
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            if (++digits > 18) return false;
            if (point && ++decimals > 6) return false;
            m = m * 10 + static_cast<unsigned>(c - '0');
        } else {
            return false;
        }
    }
    while (i < n && s[i] == ' ') ++i;
    if (i != n || digits == 0 || digits + 6 - decimals > 18) return false;
    for (; decimals < 6; ++decimals) m *= 10;
    return true;
}

std::string record_ref(const run_state& rs) {
    return rs.fname + " record " + std::to_string(rs.record_no) + " (line " +
           std::to_string(rs.record_line) + ")";
}

// The checks that keep the engine inside its tables, before it is called.
void check_fragment(const run_state& rs) {
    for (int k = 0; k < rs.nelem; ++k) {
        int z = rs.iat[k];
        if (z < 1 || z > max_z)
            throw stop("atomic number outside 1..200 in " + record_ref(rs) + ": " +
                       std::to_string(z));
    }
    if (rs.natoms > rs.maxatoms)
        throw stop("fragment larger than the random table in " + record_ref(rs) + ": " +
                   std::to_string(rs.natoms) + " atoms, table of " +
                   std::to_string(rs.maxatoms) + " (the file changed since the first pass)");
    if (static_cast<long long>(rs.rnd.size()) != rs.maxatoms * rs.ndraw)
        throw stop("random table not drawn before the second pass");
}

// One record of the second pass.
void take_record(run_state& rs) {
    if (rs.trj < 1 || rs.trj > max_trj || rs.gen < 0 || rs.gen > max_gen)
        throw stop("trajectory or generation out of range in " + record_ref(rs));
    rs.checksum2[rs.trj] += rs.chrg;

    rs.chrg_eff = rs.chrg_thr < 0 ? 1.0 : rs.chrg;
    if (!(rs.chrg_eff > rs.chrg_thr)) return;
    ++rs.ncharged;
    ++rs.jal[rs.gen];
    if (rs.gen_sel > 0 && rs.gen != rs.gen_sel) return;

    rs.natoms = 0;
    for (int k = 0; k < rs.nelem; ++k) rs.natoms += rs.nat[k];
    rs.chrg_sum += rs.chrg_eff;
    // A fragment without atoms is counted above but has no pattern: every draw would sum to 0.
    if (rs.natoms <= 0) return;
    check_fragment(rs);

    rs.formula = sum_formula(rs);
    rs.idum.clear();
    rs.idum.reserve(static_cast<std::size_t>(rs.natoms));
    for (int k = 0; k < rs.nelem; ++k) rs.idum.insert(rs.idum.end(), rs.nat[k], rs.iat[k]);

    try {
        if (rs.literal) {
            isotope_literal(rs.natoms, rs.idum.data(), rs.maxatoms, rs.ndraw, rs.rnd.data(),
                            rs.mass, rs.mint, rs.npeak, rs.noiso, rs.dict, rs.mdict, rs.formula);
        } else {
            const cached_pattern& pat = isotope_pattern(rs, rs.natoms, rs.idum.data());
            rs.mass = pat.mass;
            rs.mint = pat.mint;
            rs.npeak = static_cast<int>(pat.mass.size());
            dict_from_pattern(pat, rs.dict, rs.mdict, rs.formula);
        }
    } catch (const stop& s) {
        throw stop(std::string(s.what()) + ": " + record_ref(rs));
    }

    if (rs.wdth > 1.0e-6) rs.chrg_eff = vary_energies(rs.chrg_eff, rs.wdth);

    int npeak = std::min<std::size_t>({static_cast<std::size_t>(std::max(rs.npeak, 0)),
                                       rs.mass.size(), rs.mint.size()});
    for (int j = 0; j < npeak; ++j) {
        int m = rs.mass[j];
        if (m >= 1 && m <= max_mz) rs.tmass[m] += rs.chrg_eff * rs.mint[j];
    }
    add_pattern_to_tdict(rs, rs.chrg_eff);
}

void print_summary(run_state& rs) {
    put(rs, free_line().num(rs.nfrag).text(" (charged) fragments done."));
    put(rs, free_line());
    put(rs, free_line().text("checksum of charge :").num(rs.chrg_sum));
    put(rs, free_line());
    rs.nruns = 0;
    for (int k = 1; k <= max_trj; ++k) {
        double c = rs.checksum2[k];
        if (std::abs(c) > 1.0e-6) {
            ++rs.nruns;
            if (std::abs(c - 1.0) > 0.001)
                put(rs, free_line().text("checksum error for trj").num(k).text(" chrg=").num(c));
        }
    }
    put(rs, free_line().num(rs.nruns).text(" successfull runs."));
    put(rs, free_line());
    put(rs, free_line().text("ion sources:"));
    for (int g = 1; g <= 8; ++g) {
        // In single precision; with no fragment used the share has no value and reads 0.0.
        float s = rs.ncharged == 0 ? 0.0f
                                   : static_cast<float>(rs.jal[g]) * 100.0f /
                                         static_cast<float>(rs.ncharged);
        std::string head = g == 1 ? "% inital run" : "%        " + std::to_string(g) + "th";
        put(rs, head + fields::fixed_field(s, 6, 1));
    }
    put(rs, free_line());
}

}  // namespace

void draw_random_table(run_state& rs) {
    rs.rnd.clear();
    uniform_reset();
    if (rs.maxatoms <= 0 || rs.ndraw <= 0) return;
    long double bytes = static_cast<long double>(rs.maxatoms) * rs.ndraw * sizeof(double);
    long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    long double installed = pages > 0 && page > 0 ? static_cast<long double>(pages) * page : 0;
    auto mib = [](long double b) { return std::to_string(static_cast<long long>(b / 1048576)); };
    std::string what = "random table for " + std::to_string(rs.maxatoms) +
                       " atoms does not fit in memory: " + mib(bytes) + " MiB";
    if (bytes > 0x1p60L || (installed > 0 && bytes > installed))
        throw stop(what + " needed" +
                   (installed > 0 ? ", " + mib(installed) + " MiB installed" : ""));
    try {
        rs.rnd.resize(static_cast<std::size_t>(rs.maxatoms) * static_cast<std::size_t>(rs.ndraw));
    } catch (const std::bad_alloc&) {
        throw stop(what + " could not be allocated");
    }
    // Column by column with the row (atom) index fastest: that is simply storage order.
    for (double& r : rs.rnd) r = uniform_draw();
}

void second_pass(run_state& rs) {
    put(rs, free_line().text("Computing ..."));
    result_reader reader(rs.fname, rs.res_kind);
    rs.jal.fill(0);
    std::fill(rs.checksum2.begin(), rs.checksum2.end(), 0.0);
    rs.ncharged = 0;
    rs.chrg_sum = 0.0;

    // Exactly the records of the first pass: a file still being written is read no further, so
    // no fragment can outgrow the random table; a file that shrank just ends early.
    for (long long n = 1; n <= rs.nrecords; ++n) {
        read_outcome got = reader.next(rs);
        if (got == read_outcome::end_of_file) break;
        if (got == read_outcome::bad_value) {
            throw stop("Fail in read: " + rs.fname + " record " + std::to_string(n) + " (line " +
                       std::to_string(rs.record_line) + "): " + reader.error());
        }
        take_record(rs);
    }
    print_summary(rs);
}

quad floatv(std::string_view key, const dictionary_t& d) {
    // The whole stored value: a 16-column value has no more, and one written wider (an intensity
    // of 10^9 or more) must be read in full.
    return read_value(d.get(key));
}

std::string sum_formula(const run_state& rs) {
    std::string f;
    for (int k = 0; k < rs.nelem; ++k) f += formula_piece(rs.iat[k], rs.nat[k]);
    std::size_t p = f.find('C');
    if (p != std::string::npos && p > 0) f = f.substr(p) + f.substr(0, p);
    return f;
}

quad sixdec_value(std::string_view text) {
    // Quad division of an exact integer by the exact 10^6 is correctly rounded, as the decimal
    // conversion of the text is: the same bits.
    bool neg = false;
    std::uint64_t m = 0;
    if (!read_millionths(text, neg, m)) return read_value(text);
    quad v = static_cast<quad>(m) / 1000000.0Q;
    return neg ? -v : v;
}

std::string sixdec_text(quad v) {
    // "%.6Qf" rounds the exact value of v times 10^6 to an integer (ties to even). The quad
    // product t below is off from that exact value by at most half an ulp (t * 2^-113), so
    // rounding t gives the same integer unless t lies within that distance of a half: those
    // cases (true decimal ties among them), huge values and texts wider than 16 columns go
    // through quadmath_snprintf.
    bool neg = signbitq(v);
    quad a = neg ? -v : v;
    quad t = a * 1000000.0Q;
    if (!(t < 1.0e17Q)) return quad_fixed(v, 16, 6);
    auto n = static_cast<std::uint64_t>(t);
    quad frac = t - static_cast<quad>(n);   // exact: the low bits of t
    if (fabsq(frac - 0.5Q) <= t * 0x1p-112Q) return quad_fixed(v, 16, 6);
    if (frac > 0.5Q) ++n;
    std::string digits = std::to_string(n % 1000000);
    std::string s(neg ? "-" : "");
    s += std::to_string(n / 1000000);
    s += '.';
    s.append(6 - digits.size(), '0');
    s += digits;
    if (s.size() > 16) return quad_fixed(v, 16, 6);
    return std::string(16 - s.size(), ' ') + s;
}

void add_pattern_to_tdict(run_state& rs, double weight) {
    const quad w = weight;
    if (rs.literal) {
        rs.dict.show(rs.key_list);
        for (const std::string& charstrk : rs.key_list) {
            quad p = floatv(charstrk, rs.dict) * w;
            std::string old = rs.tdict.get(charstrk);
            std::string charstrv = fields::trim_right(old).empty()
                                       ? quad_fixed(p, 16, 6)
                                       : quad_fixed(floatv(charstrk, rs.tdict) + p, 16, 6);
            rs.tdict.set(charstrk, charstrv);
        }
        rs.key_list.clear();
        return;
    }
    // The entries in show() order (bucket by bucket, insertion order within a bucket), read in
    // place instead of through a copied key list.
    std::string padded;
    for (const bucket_t& b : rs.dict.buckets) {
        int listed = std::min<int>(b.nlisted, static_cast<int>(b.entries.size()));
        for (int i = 0; i < listed; ++i) {
            const entry_t& e = b.entries[i];
            std::string_view key = e.key;
            if (key.size() != 16) {
                padded = fields::text_field(key, 16);
                key = padded;
            }
            quad p = sixdec_value(e.value) * w;
            const std::string* old = rs.tdict.lookup(key);
            bool fresh = old == nullptr || fields::trim_right(*old).empty();
            rs.tdict.set(key, sixdec_text(fresh ? p : sixdec_value(*old) + p));
        }
    }
}

}  // namespace vistra
