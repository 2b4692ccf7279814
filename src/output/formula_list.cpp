#include "output/formula_list.hpp"

#include <memory>
#include <string>
#include <vector>

#include "support/fields.hpp"

namespace vistra {

void formula_list_text(const exact_listing& listing, int threads, const text_sink& put) {
    put("##NPOINTS=" + std::to_string(listing.peaks.size()) + "\nformula  m/z  intensity\n");
    // The tag marks an entry whose formula is that of the entry before it, whatever their
    // intensities, so it can differ from the tagging of accuratemass.jdx. Each line depends on
    // its own peak only: slices are formatted side by side and handed on in order. One slice is
    // handed on as it goes, a piece at a time, so that its text never needs fresh memory.
    constexpr std::size_t piece = std::size_t{1} << 18;
    const std::size_t slices = slice_count(listing, threads);
    std::vector<std::string> blocks(slices);
    for_each_slice(listing, threads, [&](std::size_t t, std::size_t begin, std::size_t end) {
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
                put(text);
                text.clear();
            }
        }
    });
    for (const std::string& text : blocks) put(text);
    put("##END=\n");
}

std::string formula_list_text(const exact_listing& listing, int threads) {
    std::string text;
    formula_list_text(listing, threads, [&text](std::string_view piece) { text += piece; });
    return text;
}

void write_formula_list(const exact_listing& listing, int threads, console& con,
                        pending_outputs& files) {
    con.line(fields::free_line().text("writing file formula.txt"));
    auto file = std::make_unique<output_file>("formula.txt");
    formula_list_text(listing, threads, [&file](std::string_view piece) { file->write(piece); });
    files.add(std::move(file));
}

}  // namespace vistra
