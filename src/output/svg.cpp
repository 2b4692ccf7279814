// The mirror plot result.svg. Everything is placed here, in fixed pixel coordinates, so that the
// file needs no script, no style sheet and no font of its own: generic font families only, and
// room for the widest digits of common sans-serif fonts around each label.
#include "output/svg.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "output/msp.hpp"
#include "support/fields.hpp"

namespace vistra {
namespace {

namespace g = mirror_geometry;

constexpr const char* theory_colour = "#1f4e9c";
constexpr const char* measured_colour = "#c0392b";
constexpr int max_labels = 8;
// Label room per character and above/below the baseline, in pixels at label_size: wider and
// taller than the digits of DejaVu Sans and Liberation Sans.
constexpr double label_char = 0.68 * g::label_size;
constexpr double label_ascent = g::label_size, label_descent = 3;
constexpr double label_gap = 4;   // between a stick's top and its label's baseline
constexpr double legend_w = 190, legend_row = 18;
constexpr double stick_width = 1.5;

std::string num(double v) { return fields::fixed_field_full(v, 1, 2); }

std::string xml_text(const std::string& s) {
    std::string out;
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else if (u < 0x20 || u >= 0x7f) out += '?';   // not every byte is a character of XML
        else out += c;
    }
    return out;
}

// Every peak of the plot range stays visible, however small.
double stick_length(double pct) { return std::max(pct / 100.0 * g::half, g::min_stick); }
double y_up(double pct) { return g::zero - stick_length(pct); }
double y_down(double pct) { return g::zero + stick_length(pct); }

std::vector<plot_stick> theory_sticks(const settings& cfg, const spectrum& sp,
                                      const normalisation& norm) {
    std::vector<plot_stick> s;
    const int first = std::max(cfg.mz_min, 1);
    const int last = std::min<int>(max_mz, static_cast<int>(sp.tmass.size()) - 1);
    for (int i = first; i <= last; ++i) {
        // relative_intensity is 0 where it has no finite value.
        const double pct = std::min(relative_intensity(sp.tmass, norm.tmax, i), 100.0);
        if (pct > 0) s.push_back({static_cast<double>(i), pct});
    }
    return s;
}

// The measured peaks of the considered m/z range with a positive intensity, in percent of the
// largest of them.
std::vector<plot_stick> measured_sticks(const settings& cfg, const measured_spectrum& exp) {
    std::vector<plot_stick> s;
    const double first = std::max(cfg.mz_min, 1);
    double emax = 0;
    for (const exp_peak& p : exp.iexp) {
        const double e = p.inten / exp.maxy;
        if (!(p.mz >= first && p.mz < max_mz + 1.0) || !std::isfinite(e) || !(e > 0)) continue;
        s.push_back({p.mz, e});
        emax = std::max(emax, e);
    }
    std::vector<plot_stick> shown;
    for (plot_stick& k : s) {
        const double pct = std::min(100.0 * k.pct / emax, 100.0);
        if (std::isfinite(pct) && pct > 0) shown.push_back({k.mz, pct});
    }
    return shown;
}

void set_axis(mirror_plot& plot) {
    if (plot.theory.empty() && plot.measured.empty()) return;   // 0..100 by 10
    double lo = INFINITY, hi = -INFINITY;
    for (const auto* v : {&plot.theory, &plot.measured})
        for (const plot_stick& s : *v) {
            lo = std::min(lo, s.mz);
            hi = std::max(hi, s.mz);
        }
    plot.step = round_step(hi - lo + 1);
    // Half a unit of room, so that no stick stands on the frame.
    plot.lo = std::max(0.0, std::floor((lo - 0.5) / plot.step) * plot.step);
    plot.hi = std::ceil((hi + 0.5) / plot.step) * plot.step;
}

// The line a stick draws, as a box of its width.
plot_box stick_box(const mirror_plot& plot, const plot_stick& s, bool up) {
    const double x = plot.x_of(s.mz);
    return up ? plot_box{x - stick_width / 2, y_up(s.pct), x + stick_width / 2, g::zero}
              : plot_box{x - stick_width / 2, g::zero, x + stick_width / 2, y_down(s.pct)};
}

plot_label label_for(const mirror_plot& plot, const plot_stick& s) {
    plot_label l;
    l.text = fields::compact(static_cast<long long>(s.mz));
    l.x = plot.x_of(s.mz);
    l.y = y_up(s.pct) - label_gap;
    const double w = label_char * static_cast<double>(l.text.size()) + 2;
    l.box = {l.x - w / 2, l.y - label_ascent, l.x + w / 2, l.y + label_descent};
    return l;
}

// The strongest theory peaks of 1 % or more, strongest first (of equal ones the lower m/z), each
// labelled unless its label would leave the picture or cover a label already placed or another
// stick (a taller neighbour would cross the digits).
void place_labels(mirror_plot& plot) {
    std::vector<const plot_stick*> order;
    for (const plot_stick& s : plot.theory)
        if (s.pct >= 1.0) order.push_back(&s);
    std::stable_sort(order.begin(), order.end(),
                     [](const plot_stick* a, const plot_stick* b) { return a->pct > b->pct; });
    for (const plot_stick* s : order) {
        if (static_cast<int>(plot.labels.size()) == max_labels) break;
        plot_label l = label_for(plot, *s);
        if (l.box.x0 < 0 || l.box.x1 > g::width) continue;
        bool free = true;
        for (const plot_label& o : plot.labels) free = free && !l.box.overlaps(o.box);
        // Only the sticks within the label's width can cross it; theory is in ascending m/z.
        const double per_unit = (g::right - g::left) / (plot.hi - plot.lo);
        const double reach = (l.box.x1 - l.box.x0 + stick_width) / per_unit + 1;
        auto t = std::lower_bound(plot.theory.begin(), plot.theory.end(), s->mz - reach,
                                  [](const plot_stick& a, double mz) { return a.mz < mz; });
        for (; free && t != plot.theory.end() && t->mz <= s->mz + reach; ++t)
            free = &*t == s || !l.box.overlaps(stick_box(plot, *t, true));
        if (free) plot.labels.push_back(std::move(l));
    }
}

// How much of the plot a legend at box would hide: sticks reaching into it (with a margin) and
// labels it covers.
int legend_conflicts(const mirror_plot& plot, const plot_box& box) {
    constexpr double margin = 4;
    int n = 0;
    const plot_box room{box.x0 - margin, box.y0 - margin, box.x1 + margin, box.y1 + margin};
    for (const plot_stick& s : plot.theory) n += room.overlaps(stick_box(plot, s, true)) ? 1 : 0;
    for (const plot_stick& s : plot.measured) n += room.overlaps(stick_box(plot, s, false)) ? 1 : 0;
    for (const plot_label& l : plot.labels) n += l.box.overlaps(box) ? 1 : 0;
    return n;
}

// The first free place, from the upper right corner leftwards, then the lower half the same way;
// when none is free, the one that hides least.
void place_legend(mirror_plot& plot) {
    const double h = 12 + legend_row * (plot.legend_measured ? 2 : 1);
    constexpr double inset = 8, stride = 10;
    int best = -1;
    for (double y : {g::top + inset, g::bottom - inset - h}) {
        for (double x = g::right - inset - legend_w; x >= g::left + inset; x -= stride) {
            const plot_box b{x, y, x + legend_w, y + h};
            const int n = legend_conflicts(plot, b);
            if (best < 0 || n < best) {
                best = n;
                plot.legend = b;
            }
            if (n == 0) return;
        }
    }
}

std::string title_of(const settings& cfg, const spectrum& sp, const std::optional<agreement>& agr) {
    std::string formula = hill_formula(sp.mol.atoms);
    std::string t = formula.empty() ? "unknown molecule" : formula;
    if (sp.mol.guessed) t += " (guessed)";
    t += cfg.res_kind == record_layout::cid ? " in-silico CID spectrum" : " in-silico EI spectrum";
    if (agr)
        t += "; match " + score_text(agr->score) + ", " + found_text(agr->found) +
             " % of the measured peaks found";
    return t;
}

void line(std::string& out, const char* cls, double x1, double y1, double x2, double y2) {
    out += "<line";
    if (cls) out += std::string(" class=\"") + cls + "\"";
    out += " x1=\"" + num(x1) + "\" y1=\"" + num(y1) + "\" x2=\"" + num(x2) + "\" y2=\"" +
           num(y2) + "\"/>\n";
}

void text(std::string& out, const std::string& attrs, double x, double y, const std::string& s) {
    out += "<text" + attrs + " x=\"" + num(x) + "\" y=\"" + num(y) + "\">" + xml_text(s) +
           "</text>\n";
}

}  // namespace

double round_step(double span) {
    const double t = span / 10;
    if (!(t > 1)) return 1;   // NaN too
    const double base = std::pow(10.0, std::floor(std::log10(t)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * base >= t) return m * base;
    return 10 * base;
}

mirror_plot lay_out_mirror_plot(const settings& cfg, const spectrum& sp,
                                const measured_spectrum& exp, const normalisation& norm,
                                const std::optional<agreement>& agr) {
    return lay_out_mirror_plot(title_of(cfg, sp, agr), theory_sticks(cfg, sp, norm),
                               measured_sticks(cfg, exp), exp.have_exp);
}

mirror_plot lay_out_mirror_plot(std::string title, std::vector<plot_stick> up,
                                std::vector<plot_stick> down, bool legend_down) {
    mirror_plot plot;
    plot.title = std::move(title);
    plot.theory = std::move(up);
    plot.measured = std::move(down);
    plot.legend_measured = legend_down;
    set_axis(plot);
    place_labels(plot);
    place_legend(plot);
    return plot;
}

std::string mirror_plot_svg(const mirror_plot& plot) {
    std::string o;
    o += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const std::string w = fields::compact(g::width), h = fields::compact(g::height);
    o += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + w +
         "\" height=\"" + h + "\" viewBox=\"0 0 " + w + " " + h +
         "\" font-family=\"sans-serif\">\n";
    o += "<title>" + xml_text(plot.title) + "</title>\n";
    o += "<rect width=\"" + w + "\" height=\"" + h + "\" fill=\"#ffffff\"/>\n";
    text(o, " id=\"title\" font-size=\"16\" text-anchor=\"middle\"", g::width / 2, 32, plot.title);

    // Frame, zero line and ticks.
    o += "<g id=\"axes\" stroke=\"#000000\" stroke-width=\"1\" fill=\"none\">\n";
    o += "<rect x=\"" + num(g::left) + "\" y=\"" + num(g::top) + "\" width=\"" +
         num(g::right - g::left) + "\" height=\"" + num(g::bottom - g::top) + "\"/>\n";
    line(o, "zero", g::left, g::zero, g::right, g::zero);
    const long long nticks = std::llround((plot.hi - plot.lo) / plot.step);
    for (long long k = 0; k <= nticks; ++k) {
        const double x = plot.x_of(plot.lo + static_cast<double>(k) * plot.step);
        line(o, nullptr, x, g::bottom, x, g::bottom + 5);
    }
    for (double y : {g::top, g::top + g::half / 2, g::zero, g::bottom - g::half / 2, g::bottom})
        line(o, nullptr, g::left - 5, y, g::left, y);
    o += "</g>\n";

    o += "<g id=\"tick-labels\" font-size=\"12\" fill=\"#000000\">\n";
    for (long long k = 0; k <= nticks; ++k) {
        const double mz = plot.lo + static_cast<double>(k) * plot.step;
        text(o, " text-anchor=\"middle\"", plot.x_of(mz), g::bottom + 19,
             fields::fixed_field_full(mz, 1, 0));
    }
    const std::pair<double, const char*> yl[] = {{g::top, "100"},
                                                 {g::top + g::half / 2, "50"},
                                                 {g::zero, "0"},
                                                 {g::bottom - g::half / 2, "50"},
                                                 {g::bottom, "100"}};
    for (const auto& [y, t] : yl) text(o, " text-anchor=\"end\"", g::left - 8, y + 4, t);
    text(o, " font-size=\"14\" font-style=\"italic\" text-anchor=\"middle\"",
         (g::left + g::right) / 2, g::bottom + 45, "m/z");
    text(o, " font-size=\"14\" text-anchor=\"middle\" transform=\"rotate(-90 24 " + num(g::zero) +
                ")\"",
         24, g::zero, "relative intensity (%)");
    o += "</g>\n";

    o += "<g id=\"measured\" stroke=\"" + std::string(measured_colour) +
         "\" stroke-width=\"" + num(stick_width) + "\">\n";
    for (const plot_stick& s : plot.measured) {
        const double x = plot.x_of(s.mz);
        line(o, "stick-down", x, g::zero, x, y_down(s.pct));
    }
    o += "</g>\n";
    o += "<g id=\"theory\" stroke=\"" + std::string(theory_colour) + "\" stroke-width=\"" +
         num(stick_width) + "\">\n";
    for (const plot_stick& s : plot.theory) {
        const double x = plot.x_of(s.mz);
        line(o, "stick-up", x, g::zero, x, y_up(s.pct));
    }
    o += "</g>\n";

    o += "<g id=\"peak-labels\" font-size=\"" + num(g::label_size) +
         "\" text-anchor=\"middle\" fill=\"#000000\">\n";
    for (const plot_label& l : plot.labels) text(o, " class=\"peak-label\"", l.x, l.y, l.text);
    o += "</g>\n";

    const plot_box& b = plot.legend;
    o += "<g id=\"legend\" font-size=\"12\">\n";
    o += "<rect x=\"" + num(b.x0) + "\" y=\"" + num(b.y0) + "\" width=\"" + num(b.x1 - b.x0) +
         "\" height=\"" + num(b.y1 - b.y0) +
         "\" fill=\"#ffffff\" stroke=\"#808080\" stroke-width=\"1\"/>\n";
    const std::pair<const char*, const std::string*> entries[] = {
        {theory_colour, &plot.legend_up}, {measured_colour, &plot.legend_down}};
    for (int e = 0; e < (plot.legend_measured ? 2 : 1); ++e) {
        const double y = b.y0 + 6 + legend_row * (e + 0.5);
        o += "<line x1=\"" + num(b.x0 + 10) + "\" y1=\"" + num(y) + "\" x2=\"" + num(b.x0 + 34) +
             "\" y2=\"" + num(y) + "\" stroke=\"" + entries[e].first + "\" stroke-width=\"3\"/>\n";
        text(o, " fill=\"#000000\"", b.x0 + 42, y + 4, *entries[e].second);
    }
    o += "</g>\n";
    o += "</svg>\n";
    return o;
}

void write_svg(const settings& cfg, const spectrum& sp, const measured_spectrum& exp,
               const normalisation& norm, const std::optional<agreement>& agr,
               pending_outputs& files) {
    auto file = std::make_unique<output_file>("result.svg");
    file->write(mirror_plot_svg(lay_out_mirror_plot(cfg, sp, exp, norm, agr)));
    files.add(std::move(file));
}

}  // namespace vistra
