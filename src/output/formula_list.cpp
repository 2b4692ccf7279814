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
    // intensities, so it can differ from the tagging of accuratemass.jdx. Each line depends on
    // its own peak only: slices are formatted side by side and written in order. One slice is
    // written as it goes, a piece at a time, so that its text never needs fresh memory.
    constexpr std::size_t piece = std::size_t{1} << 18;
    const std::size_t slices = slice_count(listing);
    std::vector<std::string> blocks(slices);
    for_each_slice(listing, [&](std::size_t t, std::size_t begin, std::size_t end) {
        std::string& text = blocks[t];
        text.reserve(slices == 1 ? piece + 256 : (end - begin) * 64);
        for (std::size_t i = begin; i < end; ++i) {
            prefetch_texts(listing, i + 8);
            const exact_peak& p = listing.peaks[i];
            // The formula is stored without trailing blanks.
            text += p.formula;
            text += p.same_formula ? iso_tag : "     ";
            text += "  ";
            text += p.key;
            text += "  ";
            text += p.scaled_text;
            text += '\n';
            if (slices == 1 && text.size() >= piece) {
                out.write(text);
                text.clear();
            }
        }
    });
    for (const std::string& text : blocks) out.write(text);
    out.line("##END=");
    files.add(std::move(file));
}

}  // namespace vistra
