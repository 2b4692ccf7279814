#pragma once
// result.svg: a mirror plot of the theoretical spectrum (sticks up) against the measured one
// (sticks down), self-contained SVG 1.1 of a fixed size.
#include <optional>
#include <string>
#include <vector>

#include "compare/exp_reader.hpp"
#include "compare/match.hpp"
#include "driver/settings.hpp"
#include "output/normalise.hpp"
#include "spectrum/accumulate.hpp"
#include "support/output_file.hpp"

namespace vistra {

namespace mirror_geometry {
constexpr double width = 960, height = 540;
constexpr double left = 80, right = 930, top = 70, bottom = 480;   // plot frame
constexpr double zero = (top + bottom) / 2;                         // intensity 0 of both halves
constexpr double half = (bottom - top) / 2;                         // 100 % in either direction
constexpr double label_size = 12;                                   // font size of peak labels
constexpr double min_stick = 1.5;                                   // length of the smallest stick
}  // namespace mirror_geometry

struct plot_box {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;   // x0 <= x1, y0 <= y1 (SVG y grows downwards)
    bool overlaps(const plot_box& o) const {
        return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1;
    }
};

struct plot_stick {
    double mz = 0;
    double pct = 0;   // 0 < pct <= 100, of its own base peak
};

struct plot_label {
    std::string text;   // the integer m/z
    double x = 0, y = 0;   // anchor: centre of the baseline
    plot_box box;          // room the text may take, for any generic sans-serif font
};

struct mirror_plot {
    std::string title;
    double lo = 0, hi = 100, step = 10;   // m/z axis and its tick step
    std::vector<plot_stick> theory;       // from mz_min up, ascending
    std::vector<plot_stick> measured;     // in reading order
    std::vector<plot_label> labels;       // the strongest theory peaks, no two overlapping
    bool legend_measured = false;         // the legend has a measured entry
    std::string legend_up = "theory (vistra)", legend_down = "measured (exp.dat)";
    plot_box legend;
    double x_of(double mz) const {
        return mirror_geometry::left +
               (mz - lo) / (hi - lo) * (mirror_geometry::right - mirror_geometry::left);
    }
};

// Smallest of 1, 2, 5 times a power of ten, at least 1, that splits span into at most 10 steps.
double round_step(double span);

// What the plot shows and where.
mirror_plot lay_out_mirror_plot(const settings& cfg, const spectrum& sp,
                                const measured_spectrum& exp, const normalisation& norm,
                                const std::optional<agreement>& agr);

// The same for any two spectra, sticks in percent of their own base peak: up in ascending m/z,
// labelled; down in any order.
mirror_plot lay_out_mirror_plot(std::string title, std::vector<plot_stick> up,
                                std::vector<plot_stick> down, bool legend_down);

// The SVG text of a laid-out plot.
std::string mirror_plot_svg(const mirror_plot& plot);

// result.svg, renamed over the older one with the other files of the run. Prints nothing.
void write_svg(const settings& cfg, const spectrum& sp, const measured_spectrum& exp,
               const normalisation& norm, const std::optional<agreement>& agr,
               pending_outputs& files);

}  // namespace vistra
