// The mirror plot: what it shows, where its labels and legend go, and the SVG text.
#include "output/svg.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <regex>

#include "scratch_dir.hpp"
#include "support/stop.hpp"

namespace fs = std::filesystem;

namespace vistra {
namespace {

namespace g = mirror_geometry;
// NaN compares unequal to everything, itself included, so the tests below feed it in as input and
// look for its effect on sizes and text rather than comparing against it.
const double nan = std::numeric_limits<double>::quiet_NaN();

// Holds the whole input of the layout. A test changes the fields first and then calls plot(),
// which lays out afresh from whatever they hold at that moment.
struct plot_fixture {
    settings cfg;
    spectrum sp;
    measured_spectrum exp;
    normalisation norm;
    std::optional<agreement> agr;

    plot_fixture() {
        cfg.fname = "zurak.res";
        cfg.res_kind = record_layout::ei;
        // Pairs of atomic number and atom count, then the guessed flag: 5 H and 6 C. The titles
        // expected below read C6H5, so carbon comes first although hydrogen is listed first here.
        sp.mol = {{{1, 5}, {6, 6}}, false};
    }
    // Theory peaks as percent of tmax 1000.
    void theory(std::initializer_list<std::pair<int, double>> peaks) {
        norm.tmax = 1000;
        // The array index is the integer m/z, so it must not be negative: the cast would turn it
        // into a huge index. 50 % is stored as 500. Earlier entries are kept, since nothing is
        // cleared.
        for (auto [mz, pct] : peaks) sp.tmass[static_cast<std::size_t>(mz)] = pct * 10;
    }
    mirror_plot plot() const { return lay_out_mirror_plot(cfg, sp, exp, norm, agr); }
};

int count(const std::string& text, const std::string& what) {
    int n = 0;
    // The search resumes one character after the last hit, so overlapping matches count too.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(svg, round_tick_steps) {
    // The expected step is the smallest of 1, 2, 5, 10, 20, 50 and so on that cuts the span into
    // at most ten parts. 247 by 20 would give more than twelve, so it takes 50. Zero, negative and
    // NaN spans fall back to 1.
    const struct {
        double span, step;
    } cases[] = {{0, 1},   {5, 1},    {10, 1},   {11, 2},    {20, 2},    {21, 5},
                 {50, 5},  {51, 10},  {100, 10}, {101, 20},  {247, 50},  {1000, 100},
                 {9999, 1000}, {-3, 1}, {nan, 1}};
    for (const auto& c : cases) EXPECT_EQ(round_step(c.span), c.step) << c.span;
}

TEST(svg, sticks_shown_and_their_heights) {
    plot_fixture f;
    f.cfg.mz_min = 20;
    // 15 lies below mz_min and 43 is negative, so both drop out. 42 is tiny but positive and has
    // to stay.
    f.theory({{15, 300}, {20, 50}, {41, 100}, {42, 0.001}, {43, -5}});
    f.exp.have_exp = true;
    f.exp.maxy = 2;
    // Only 40.5, 60 and 70 survive. The peaks at 15 and 20000 are stronger than the one at 60, so
    // they would show up as wrong percentages if they still set the scale: 50 of 400 is 12.5, not
    // the expected 25.
    f.exp.iexp = {{40.5, 50},  {60, 200}, {70, 100}, {15, 400},  {nan, 100},
                  {50, 0},     {51, -20}, {20000, 500}, {80, nan}};
    const mirror_plot p = f.plot();

    ASSERT_EQ(p.theory.size(), 3u);   // from mz_min up, positive only
    EXPECT_EQ(p.theory[0].mz, 20);
    EXPECT_DOUBLE_EQ(p.theory[0].pct, 50);
    EXPECT_EQ(p.theory[1].mz, 41);
    EXPECT_DOUBLE_EQ(p.theory[1].pct, 100);
    EXPECT_EQ(p.theory[2].mz, 42);

    // Of its own largest peak in range (m/z 60: 200 / 2), in reading order.
    ASSERT_EQ(p.measured.size(), 3u);
    EXPECT_EQ(p.measured[0].mz, 40.5);
    EXPECT_DOUBLE_EQ(p.measured[0].pct, 25);
    EXPECT_DOUBLE_EQ(p.measured[1].pct, 100);
    EXPECT_DOUBLE_EQ(p.measured[2].pct, 50);

    // The axis covers every stick with room, on round steps.
    EXPECT_EQ(p.step, 10);
    // The outermost sticks, 20 and 70, already lie on round values, yet the axis runs on to 10 and
    // 80. Without that extra step they would stand on the frame and fail the strict comparisons
    // below.
    EXPECT_EQ(p.lo, 10);
    EXPECT_EQ(p.hi, 80);
    for (const auto* v : {&p.theory, &p.measured})
        for (const plot_stick& s : *v) {
            EXPECT_GT(p.x_of(s.mz), g::left);
            EXPECT_LT(p.x_of(s.mz), g::right);
        }
}

TEST(svg, no_peak_gives_the_empty_axes_and_no_value_is_drawn) {
    for (double tmax : {0.0, nan, std::numeric_limits<double>::infinity()}) {
        plot_fixture f;
        // A peak is present, so the empty plot must come from the unusable tmax and not from
        // missing data.
        f.sp.tmass[50] = 3;
        f.norm.tmax = tmax;
        const mirror_plot p = f.plot();
        EXPECT_TRUE(p.theory.empty()) << tmax;
        EXPECT_EQ(p.lo, 0);
        EXPECT_EQ(p.hi, 100);
        const std::string svg = mirror_plot_svg(p);
        EXPECT_EQ(count(svg, "class=\"stick-up\""), 0);
        EXPECT_EQ(count(svg, "class=\"peak-label\""), 0);
        // With step 10 the axis from 0 to 100 has 11 ticks. The match relies on text-anchor being
        // written directly before x.
        EXPECT_EQ(count(svg, "text-anchor=\"middle\" x="), 11 + 2);   // 11 ticks, title, m/z
        for (const char* word : {"nan", "NaN", "inf", "Inf"})
            EXPECT_EQ(svg.find(word), std::string::npos) << word;
    }
}

TEST(svg, measured_spectrum_without_peaks_leaves_the_lower_half_empty) {
    plot_fixture f;
    f.theory({{50, 100}, {51, 20}});
    f.exp.have_exp = true;
    // The third field is the percentage found and the fourth the match value. Both are NaN here,
    // and the title has to spell that out as NaN instead of failing.
    f.agr = agreement{nan, 0, std::numeric_limits<float>::quiet_NaN(), nan};
    const mirror_plot p = f.plot();
    EXPECT_TRUE(p.measured.empty());
    EXPECT_TRUE(p.legend_measured);
    const std::string svg = mirror_plot_svg(p);
    EXPECT_EQ(count(svg, "class=\"stick-up\""), 2);
    EXPECT_EQ(count(svg, "class=\"stick-down\""), 0);
    EXPECT_NE(svg.find(">measured (exp.dat)<"), std::string::npos);
    EXPECT_NE(svg.find("<title>C6H5 in-silico EI spectrum; match NaN, NaN % of the measured "
                       "peaks above 5 % found</title>"),
              std::string::npos);
}

// The room a stick takes in the picture, as the test sees it: its line, 1.5 wide, and at least
// min_stick long.
plot_box stick_room(const mirror_plot& p, const plot_stick& s, bool up) {
    // y grows downwards, so an upward stick ends at zero - h and a downward one at zero + h.
    // Either way y0 is the smaller value. A stick of 100 % is exactly half long.
    const double x = p.x_of(s.mz), h = std::max(s.pct / 100 * g::half, g::min_stick);
    return up ? plot_box{x - 0.75, g::zero - h, x + 0.75, g::zero}
              : plot_box{x - 0.75, g::zero, x + 0.75, g::zero + h};
}

// Rules that hold for any plot, whatever its peaks: at most eight labels, inside the picture
// sideways, and clear of each other, of foreign theory sticks and of the legend.
void expect_clear_layout(const mirror_plot& p, const std::string& what) {
    EXPECT_LE(p.labels.size(), 8u) << what;
    for (std::size_t i = 0; i < p.labels.size(); ++i) {
        const plot_label& l = p.labels[i];
        EXPECT_GE(l.box.x0, 0) << what;
        EXPECT_LE(l.box.x1, g::width) << what;
        // Allows at least 0.6 of the font size per character, so a three-digit label needs a box
        // 1.8 font sizes wide. A box that is too narrow would make the overlap checks below pass
        // for nothing.
        EXPECT_GE(l.box.x1 - l.box.x0, 0.6 * g::label_size * l.text.size()) << what;
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_FALSE(l.box.overlaps(p.labels[j].box)) << what << ": " << l.text << " over "
                                                           << p.labels[j].text;
        // No stick but its own crosses a label.
        for (const plot_stick& s : p.theory) {
            // A label does not carry its stick, so the stick is recognised by formatting its m/z
            // and comparing the texts.
            if (fields::compact(static_cast<long long>(s.mz)) == l.text) continue;
            EXPECT_FALSE(l.box.overlaps(stick_room(p, s, true)))
                << what << ": stick " << s.mz << " through label " << l.text;
        }
        EXPECT_FALSE(l.box.overlaps(p.legend)) << what << ": legend over " << l.text;
    }
}

TEST(svg, the_strongest_peaks_carry_labels) {
    plot_fixture f;
    // Nine separate peaks, strongest to weakest from the right; 30 and 250 are equal.
    f.theory({{30, 40}, {60, 10}, {90, 20}, {120, 30}, {150, 50}, {180, 60}, {210, 70},
              {240, 80}, {250, 40}, {280, 100}, {300, 0.9}});
    const mirror_plot p = f.plot();
    std::vector<std::string> texts;
    for (const plot_label& l : p.labels) texts.push_back(l.text);
    // Labels come in order of falling height, and equal heights in order of m/z: 30 before 250,
    // both at 40 %. The limit of eight is used up at 120, so 90, 60 and 300 go without.
    EXPECT_EQ(texts, (std::vector<std::string>{"280", "240", "210", "180", "150", "30", "250",
                                               "120"}));
    expect_clear_layout(p, "separate");
    const plot_label& top = p.labels.front();
    EXPECT_DOUBLE_EQ(top.x, p.x_of(280));
    EXPECT_LT(top.y, g::top);   // above the 100 % stick, below the title
    EXPECT_GT(top.box.y0, 40);
}

TEST(svg, crowded_peaks_keep_their_labels_apart) {
    plot_fixture f;
    // Neighbours of nearly equal height, whose labels would cover each other, and 121, whose
    // label would sit on the stick of 120 (far below the label of 120).
    f.theory({{100, 100}, {101, 99}, {102, 98}, {103, 97}, {110, 60}, {111, 61}, {120, 95},
              {121, 50}, {250, 5}});
    const mirror_plot p = f.plot();
    expect_clear_layout(p, "crowded");
    std::vector<std::string> texts;
    for (const plot_label& l : p.labels) texts.push_back(l.text);
    // The stronger peak wins the room: 100 beats 101 to 103, and 111 at 61 % beats 110 at 60 %,
    // although 110 comes first in m/z.
    EXPECT_EQ(texts.front(), "100");
    for (const char* hidden : {"101", "102", "103", "110", "121"})
        EXPECT_EQ(std::count(texts.begin(), texts.end(), hidden), 0) << hidden;
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "111"), 1);
}

TEST(svg, legend_stands_where_no_tall_peak_stands) {
    const struct {
        const char* what;
        std::vector<std::pair<int, double>> theory;
        std::vector<exp_peak> measured;
    } cases[] = {
        {"peaks on the left", {{20, 100}, {25, 80}}, {}},
        {"a tall peak at the right end", {{20, 100}, {298, 90}, {300, 95}}, {{300, 10}}},
        {"theory everywhere, measured at the right", {}, {{290, 10}, {300, 100}}},
    };
    for (const auto& c : cases) {
        plot_fixture f;
        f.norm.tmax = 1000;
        for (auto [mz, pct] : c.theory) f.sp.tmass[static_cast<std::size_t>(mz)] = pct * 10;
        // An empty list stands for full-height sticks every 3 m/z, which fill the upper half and
        // leave the legend room only in the lower one.
        if (c.theory.empty())
            for (int mz = 20; mz <= 300; mz += 3) f.sp.tmass[static_cast<std::size_t>(mz)] = 1000;
        f.exp.have_exp = !c.measured.empty();
        f.exp.iexp = c.measured;
        const mirror_plot p = f.plot();
        EXPECT_GE(p.legend.x0, g::left) << c.what;
        EXPECT_LE(p.legend.x1, g::right) << c.what;
        EXPECT_GE(p.legend.y0, g::top) << c.what;
        EXPECT_LE(p.legend.y1, g::bottom) << c.what;
        for (const plot_stick& s : p.theory)
            EXPECT_FALSE(p.legend.overlaps(stick_room(p, s, true))) << c.what << " " << s.mz;
        for (const plot_stick& s : p.measured)
            EXPECT_FALSE(p.legend.overlaps(stick_room(p, s, false))) << c.what << " " << s.mz;
        expect_clear_layout(p, c.what);
    }
}

TEST(svg, self_contained_text_of_fixed_size) {
    plot_fixture f;
    f.theory({{50, 100}, {51, 20}, {77, 45}});
    f.exp.have_exp = true;
    f.exp.iexp = {{50, 30}, {78, 10}};
    f.agr = agreement{8.158576413707282, 55, 98.181816f, 0.7786};
    f.sp.mol.guessed = true;
    const mirror_plot p = f.plot();
    const std::string svg = mirror_plot_svg(p);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(svg.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org"
                        "/2000/svg\" version=\"1.1\" width=\"960\" height=\"540\" viewBox=\"0 "
                        "0 960 540\"",
                        0),
              0u);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    EXPECT_EQ(count(svg, "class=\"stick-up\""), 3);
    EXPECT_EQ(count(svg, "class=\"stick-down\""), 2);
    EXPECT_EQ(count(svg, "class=\"peak-label\""), static_cast<int>(p.labels.size()));
    EXPECT_EQ(count(svg, "font-family=\"sans-serif\""), 1);
    // Scripts, style sheets, images and references would make the picture depend on something
    // outside its own text.
    for (const char* outside : {"<script", "href", "url(", "<image", "<style", "@import",
                                "<!DOCTYPE"})
        EXPECT_EQ(svg.find(outside), std::string::npos) << outside;
    EXPECT_NE(svg.find("<title>C6H5 (guessed) in-silico EI spectrum; match 0.779, 98.18 % "
                       "of the measured peaks above 5 % found</title>"),
              std::string::npos);
    // Every coordinate is a plain decimal within the picture.
    const std::regex coord(R"re( (?:x|y|x1|y1|x2|y2)="([^"]*)")re");
    // The leading space in the pattern keeps out longer attribute names that merely end in x or y.
    // The default-constructed end marks the end of the matches.
    for (std::sregex_iterator it(svg.begin(), svg.end(), coord), end; it != end; ++it) {
        const std::string v = (*it)[1];
        // Exactly two decimals, which also rules out minus signs, exponents and NaN. ASSERT stops
        // the test before stod could meet text that is no number.
        ASSERT_TRUE(std::regex_match(v, std::regex(R"(\d+\.\d\d)"))) << v;
        EXPECT_LE(std::stod(v), g::width) << v;
    }
}

TEST(svg, titles) {
    // Formulas put C first, then H, then the other symbols alphabetically, and leave out a count
    // of 1, hence Cl before N2. An empty atom list and element 105 both end in "unknown molecule".
    const struct {
        molecule mol;
        record_layout kind;
        const char* title;
    } cases[] = {
        {{{{6, 12}, {1, 15}, {17, 1}, {7, 2}, {8, 2}}, false}, record_layout::cid,
         "C12H15ClN2O2 in-silico CID spectrum"},
        {{{}, true}, record_layout::ei, "unknown molecule (guessed) in-silico EI spectrum"},
        {{{{105, 1}}, true}, record_layout::ei, "unknown molecule (guessed) in-silico EI spectrum"},
    };
    for (const auto& c : cases) {
        plot_fixture f;
        f.sp.mol = c.mol;
        f.cfg.res_kind = c.kind;
        EXPECT_EQ(f.plot().title, c.title);
    }
}

TEST(svg, written_with_the_other_files_and_never_over_a_directory) {
    // The file names below are relative, and the last loop expects nothing else in the current
    // directory, so the scratch directory has to come first.
    scratch::dir work{"vistra-svg"};
    plot_fixture f;
    f.theory({{50, 100}});
    {
        pending_outputs files;
        write_svg(f.cfg, f.sp, f.exp, f.norm, f.agr, files);
        // write_svg only hands the text to the pending outputs. The final name appears with
        // commit_all, so a run that fails earlier leaves no result.svg.
        EXPECT_FALSE(fs::exists("result.svg"));
        files.commit_all();
    }
    EXPECT_EQ(scratch::slurp("result.svg"), mirror_plot_svg(f.plot()));
    fs::remove("result.svg");
    fs::create_directory("result.svg");
    pending_outputs files;
    // The directory in the way is noticed here already, before any commit.
    EXPECT_THROW(write_svg(f.cfg, f.sp, f.exp, f.norm, f.agr, files), stop);
    // Runs while the pending outputs are still alive, so the failed call itself must not have left
    // a temporary file behind.
    for (const auto& e : fs::directory_iterator(".")) EXPECT_EQ(e.path().filename(), "result.svg");
}

}  // namespace
}  // namespace vistra
