// formula.txt: every exact-mass peak in mass order with its formula, no threshold. Uses the
// sorted key list and amax that the accurate-mass writer left in the run state.
#include "output/formula_list.hpp"

#include <memory>

#include "output/jcamp.hpp"
#include "support/fields.hpp"
#include "support/output_file.hpp"

namespace vistra {

void write_formula_list(run_state& rs) {
    *rs.out << fields::free_line().text("writing file formula.txt").str() << '\n';
    auto file = std::make_unique<output_file>("formula.txt");
    output_file& out = *file;
    out.line("##NPOINTS=" + std::to_string(rs.tkey_list.size()));
    out.line("formula  m/z  intensity");

    // The tag marks an entry whose formula is that of the entry before it, whatever their
    // intensities, so it can differ from the tagging of accuratemass.jdx.
    std::string formula_former(80, ' ');
    for (const std::string& key : rs.tkey_list) {
        const std::string formula = formula_text(rs, key);
        const std::string_view adum = formula == formula_former ? "(iso)" : "     ";
        const quad v = accurate_scale(tdict_value(rs, key), rs.amax);
        out.line(std::string(fields::trim_right(formula)) + std::string(adum) + "  " + key +
                 "  " + quad_fixed_field(v, 7, 2));
        formula_former = formula;
    }
    out.line("##END=");
    rs.written.push_back(std::move(file));   // renamed by close_files
}

}  // namespace vistra
