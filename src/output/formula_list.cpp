#include "output/formula_list.hpp"

#include <memory>

#include "support/fields.hpp"

namespace vistra {

void write_formula_list(const exact_listing& listing, console& con, pending_outputs& files) {
    con.line(fields::free_line().text("writing file formula.txt"));
    auto file = std::make_unique<output_file>("formula.txt");
    output_file& out = *file;
    out.line("##NPOINTS=" + std::to_string(listing.peaks.size()));
    out.line("formula  m/z  intensity");
    // The tag marks an entry whose formula is that of the entry before it, whatever their
    // intensities, so it can differ from the tagging of accuratemass.jdx.
    for (const exact_peak& p : listing.peaks) {
        out.line(std::string(fields::trim_right(p.formula)) +
                 std::string(p.same_formula ? iso_tag : "     ") + "  " + p.key + "  " +
                 quad_fixed_field(p.scaled, 7, 2));
    }
    out.line("##END=");
    files.add(std::move(file));
}

}  // namespace vistra
