#include "driver/first_pass.hpp"

#include <algorithm>

#include "driver/result_reader.hpp"

namespace vistra {

first_pass_counts first_pass(const settings& cfg, console& con) {
    result_reader reader(cfg.fname, cfg.res_kind);
    first_pass_counts c;
    while (const fragment_record* r = reader.next()) {
        ++c.nrecords;
        if (!generation_selected(cfg, r->gen)) continue;
        // Over exactly the records the second pass uses, so that no used fragment has more atoms
        // than the random table has rows.
        if (above_threshold(cfg, fragment_weight(cfg, r->chrg)))
            c.maxatoms = std::max(c.maxatoms, r->natoms);
        ++c.nfrag;
    }
    con.line(fields::free_line()
                 .num(c.nfrag)
                 .text(" fragments with ")
                 .num(c.maxatoms)
                 .text(" atoms max."));
    return c;
}

}  // namespace vistra
