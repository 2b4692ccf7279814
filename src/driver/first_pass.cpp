#include "driver/first_pass.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "driver/result_reader.hpp"

namespace vistra {

namespace {

// The threshold as the scanner read it (1e-3 as 1), without the last bits in which its digit by
// digit reading may differ from the usual one (0.7 as 0.7000000000000001).
std::string shown_threshold(double t) {
    if (!std::isfinite(t)) return fields::compact(t);
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", t);
    return text;
}

// Why a run used no fragment: its spectrum is empty and its score NaN, so a batch must be able to
// tell it from a good run.
std::string nothing_used(const settings& cfg, const first_pass_counts& c) {
    const std::string head = "no fragment used: ";
    if (c.nrecords == 0) return head + cfg.fname + " holds no record";
    const std::string read = " (" + std::to_string(c.nrecords) + " read";
    const std::string gen = std::to_string(cfg.gen_sel);
    if (c.nfrag == 0)
        return head + "no record of " + cfg.fname + read + ") is of generation " + gen + ", which -s selects";
    return head + "no record of " + cfg.fname + read +
           (cfg.gen_sel > 0 ? ", " + std::to_string(c.nfrag) + " of generation " + gen : "") +
           ") has a charge above the threshold " + shown_threshold(cfg.chrg_thr);
}

}  // namespace

first_pass_counts first_pass(const settings& cfg, console& con) {
    result_reader reader(cfg.fname, cfg.res_kind, cfg.layout_by_name);
    first_pass_counts c;
    long long used = 0;
    while (const fragment_record* r = reader.next()) {
        ++c.nrecords;
        if (!generation_selected(cfg, r->gen)) continue;
        // Over exactly the records the second pass uses, so that no used fragment has more atoms
        // than the random table has rows.
        if (above_threshold(cfg, fragment_weight(cfg, r->chrg))) {
            c.maxatoms = std::max(c.maxatoms, r->natoms);
            ++used;
        }
        ++c.nfrag;
    }
    con.line(fields::free_line()
                 .num(c.nfrag)
                 .text(" fragments with ")
                 .num(c.maxatoms)
                 .text(" atoms max."));
    if (reader.ended_inside_record())
        con.warn(reader.where() + " is cut off by the end of the file and left out");
    if (used == 0) con.warn(nothing_used(cfg, c));
    return c;
}

}  // namespace vistra
