// The output files of whole runs, on fragments of single-isotope elements (P 30.973761,
// Co 58.933195), whose every isotope draw gives the same mass: the files are then fixed by the
// charges alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.hpp"
#include "support/fields.hpp"

namespace fs = std::filesystem;
using clitest::lines_of;
using clitest::run_vistra;
using clitest::temp_dir;

namespace {

// P1 with charge 0.6 (m/z 31) and Co1P1 with 0.4 (89.906956 u, m/z 90): tmax 0.6, percentages
// 100 and 66.67, exact-mass scale 1000 and 666.67.
const std::string two_fragments = "0.6 1 1 0 1 15 1\n0.4 1 2 0 2 15 1 27 1\n";
// MAXY 200 -> maxy 2: the peaks read 100 % and 50 %.
const std::string measured = "##TITLE=measured\n##MAXY=200\n##PEAK TABLE=(XY..XY)\n"
                             "31,200 90.4,100\n##END=\n";

// Reads in binary mode to keep the bytes as they are. An unreadable template gives an empty string
// and no error here; it shows up later, when the run stops on a template that is too short.
std::string shipped_template() {
    std::ifstream f(clitest::source_path("examples/mass_raw.agr"), std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Replaces a template written earlier, which the short-template test relies on. The unnamed stream
// is closed at the end of the statement, so the file is complete before the program starts.
void install_template(const temp_dir& dir, const std::string& text) {
    std::ofstream(dir.home() / ".mass_raw.agr", std::ios::binary) << text;
}

// Matches whole lines, not parts of them, so a template line has to be given with its padding,
// through pad80.
bool has_line(const std::string& text, const std::string& line) {
    for (const auto& l : lines_of(text))
        if (l == line) return true;
    return false;
}

// Also cuts text longer than 80 characters, so an expected line must fit in 80 to be compared in
// full.
std::string pad80(std::string s) {
    s.resize(80, ' ');
    return s;
}

TEST(OutputCli, FilesOfATwoFragmentRun) {
    temp_dir dir;
    dir.write("zurak.res", two_fragments);
    dir.write("exp.dat", measured);
    install_template(dir, shipped_template());
    auto r = run_vistra(dir, {"-p"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Nothing may be noted here because both optional inputs, exp.dat and the template, are in
    // place.
    EXPECT_EQ(r.err, "");

    // Console: counts line, table beside the measured peaks, the writers' lines in order.
    const std::string console =
        vistra::fields::free_line().text("Theoretical counts in 100 % signal:").num(0LL).str() +
        "\n mass % intensity  counts   Int. exptl\n"
        "      31  100.00       0  100.00\n"
        "      90   66.67       0   50.00\n"
        "\n Writing mass.agr ...\n"
        " Writing JCAMP file: result.jdx ...\n\n"
        " open file accuratemass.jdx\n ***********\n write accurate mass...\n normalizing m/z\n"
        " writing file formula.txt\n";
    // Searched for as one unbroken block, so the order of the lines is checked as well, while
    // other console text may stand around it.
    EXPECT_NE(r.out.find(console), std::string::npos) << r.out;

    const std::string head = "##JCAMP-DX=4.24\n##DATA TYPE=MASS SPECTRUM\n##XUNITS=M/Z\n"
                             "##YUNITS=RELATIVE INTENSITY\n";
    // Intensities are cut to whole percent, not rounded: 0.4 / 0.6 gives 66.67 and is written as
    // 66. The masses are the whole numbers 31 and 90.
    EXPECT_EQ(dir.read("result.jdx"),
              "##TITLE=Theoretical in-silico spectrum (Zurak)\n" + head +
                  "##NPOINTS=2\n##PEAK TABLE=(XY..XY) 1\n"
                  "   31.000000     100\n"
                  "   90.000000      66\n##END=\n");
    // Here the exact masses count, on a scale of 1000: 89.906956 is written as 89.9070 and 0.4 /
    // 0.6 as 666.67. The quoted formula is filled up to 40 characters, 4 + 36 for P1 and 7 + 33
    // for Co1P1.
    EXPECT_EQ(dir.read("accuratemass.jdx"),
              "##TITLE=Theoretical in-silico spectrum (TELVAN)\n" + head +
                  "##NPOINTS=2\n##PEAK TABLE=(XY..XY) 1\n"
                  "30.9738           1000.00  \"P1\"" + std::string(36, ' ') + "\n"
                  "89.9070            666.67  \"Co1P1\"" + std::string(33, ' ') + "\n"
                  "##END=\n");
    // The gap after the formula is fixed, so the number columns shift with its length.
    EXPECT_EQ(dir.read("formula.txt"),
              "##NPOINTS=2\nformula  m/z  intensity\n"
              "P1                30.9738  1000.00\n"
              "Co1P1                89.9070   666.67\n"
              "##END=\n");

    // mass.agr: 410 template lines of 80 characters, fitted to m/z 10..95, then both sets.
    const auto agr = lines_of(dir.read("mass.agr"));
    // Must stop the test when it fails: agr[408] and the iterator at 410 below would reach past
    // the end of a shorter file.
    ASSERT_GE(agr.size(), 410u);
    for (std::size_t i = 0; i < 410; ++i) ASSERT_EQ(agr[i].size(), 80u) << "line " << i + 1;
    // The upper limit is the largest mass plus 5, 90 + 5 = 95. The vertical range goes down to
    // -105 because the measured peaks are drawn below the axis.
    EXPECT_TRUE(has_line(dir.read("mass.agr"), pad80("@    world  10, -105, 95, 100")));
    EXPECT_TRUE(has_line(dir.read("mass.agr"), pad80("@    xaxis  tick major 20")));
    EXPECT_TRUE(has_line(dir.read("mass.agr"), pad80("@    s1 symbol size 0.160000")));
    EXPECT_TRUE(has_line(dir.read("mass.agr"), pad80("@    s2 symbol size 0.160000")));
    EXPECT_EQ(agr[408], pad80("@target G0.S1"));   // the points that follow belong to s1
    const std::vector<std::string> body(agr.begin() + 410, agr.end());
    // Eight lines: two calculated points, the end mark, two lines that open the measured set, two
    // measured points and the end mark. The indexes up to 7 below depend on it.
    ASSERT_EQ(body.size(), 8u);
    double x = 0, y = 0;
    std::istringstream(body[0]) >> x >> y;
    EXPECT_EQ(x, 31);
    EXPECT_NEAR(y, 100, 1e-12);
    std::istringstream(body[1]) >> x >> y;
    EXPECT_EQ(x, 90);
    // The plot file carries the value in full precision, not the 66.67 of the console table.
    EXPECT_DOUBLE_EQ(y, 100.0 * 0.4 / 0.6);
    EXPECT_EQ(body[2], " &");
    EXPECT_EQ(body[3], " @target G0.S2");
    EXPECT_EQ(body[4], " @type bar");
    std::istringstream(body[5]) >> x >> y;
    EXPECT_EQ(x, 31);
    // Measured intensities are divided by maxy and negated: 200 / 2 gives -100, and 100 / 2 gives
    // -50 below.
    EXPECT_EQ(y, -100);
    std::istringstream(body[6]) >> x >> y;
    // The measured mass stays 90.4 here, although the console table lists this peak in the row of
    // mass 90.
    EXPECT_EQ(x, 90.4);
    EXPECT_EQ(y, -50);
    EXPECT_EQ(body[7], " &");
}

TEST(OutputCli, FragmentAbove1000WidensThePlotAndIsListed) {
    temp_dir dir;
    // Co17: 1001.864315 u, m/z 1002, beside P1 at 31; equal charges.
    dir.write("zurak.res", "0.5 1 1 0 1 15 1\n0.5 1 2 0 1 27 17\n");
    install_template(dir, shipped_template());
    auto r = run_vistra(dir, {});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string agr = dir.read("mass.agr");
    // Again the largest mass plus 5, 1002 + 5 = 1007. The number takes the place of the blank
    // after the comma, so the line keeps its layout.
    EXPECT_TRUE(has_line(agr, pad80("@    world  10, -105,1007, 100")));
    // The wider axis brings larger tick steps, 50 in place of 20, and smaller symbols, 0.10 in
    // place of 0.16.
    EXPECT_TRUE(has_line(agr, pad80("@    xaxis  tick major 50")));
    EXPECT_TRUE(has_line(agr, pad80("@    s1 symbol size 0.100000")));
    EXPECT_TRUE(has_line(agr, pad80("@    s2 symbol size 0.100000")));
    EXPECT_EQ(agr.substr(agr.size() - 3), " &\n");   // no measured set without exp.dat
    EXPECT_NE(dir.read("result.jdx").find("\n 1002.000000     100\n"), std::string::npos);
    EXPECT_NE(dir.read("accuratemass.jdx").find("\n1001.8643         1000.00  \"Co17\""),
              std::string::npos);
}

TEST(OutputCli, ShortTemplateStopsAndLeavesEarlierFilesAlone) {
    temp_dir dir;
    dir.write("zurak.res", two_fragments);
    install_template(dir, shipped_template());
    // The stopped run is judged against the files of this one, so it has to succeed first.
    ASSERT_EQ(run_vistra(dir, {}).status, 0);
    const std::vector<std::string> names = {"mass.agr", "result.jdx", "accuratemass.jdx",
                                            "formula.txt", "result.msp", "result.svg",
                                            "result.json"};
    std::vector<std::string> before;
    for (const auto& n : names) before.push_back(dir.read(n));

    // 409 lines: the stop comes before any file is written.
    std::string t;
    // One line fewer than the 410 that the plot file takes from the template.
    for (int i = 0; i < 409; ++i) t += "#\n";
    install_template(dir, t);
    // With the same spectrum a rewritten file could have the same contents and go unnoticed; P2 in
    // place of P1 and Co1P1 makes a rewrite visible.
    dir.write("zurak.res", "1.0 1 1 0 1 15 2\n");   // a different spectrum
    auto r = run_vistra(dir, {});
    EXPECT_EQ(r.status, 1);
    const auto err = lines_of(r.err);
    // Must hold before err[0] is read below.
    ASSERT_EQ(err.size(), 1u) << r.err;
    EXPECT_NE(err[0].find((dir.home() / ".mass_raw.agr").string()), std::string::npos) << err[0];
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(dir.read(names[i]), before[i]);
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        ++files;
        (void)e;
    }
    // Seven output files and the result file make 8 entries; one more would be a leftover of the
    // stopped run.
    EXPECT_EQ(files, names.size() + 1);   // and zurak.res: no temporary left behind
}

TEST(OutputCli, TemplateThatIsADirectoryStops) {
    temp_dir dir;
    dir.write("zurak.res", two_fragments);
    // The name exists but is no readable template. That is an error, unlike a missing template,
    // with which the run goes on without a plot.
    fs::create_directory(dir.home() / ".mass_raw.agr");
    auto r = run_vistra(dir, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(".mass_raw.agr"), std::string::npos) << r.err;
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
    EXPECT_FALSE(dir.exists("mass.agr"));
}

TEST(OutputCli, WithoutTemplateNoPlotButTheOtherFiles) {
    temp_dir dir;
    dir.write("zurak.res", two_fragments);
    for (const bool unset_home : {false, true}) {
        // Skips just the pass without HOME, since a template in the root directory would be found
        // there and the plot written.
        if (unset_home && fs::exists("/.mass_raw.agr")) continue;   // HOME unset looks there
        clitest::run_options o;
        o.unset_home = unset_home;
        auto r = run_vistra(dir, {}, o);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find("Writing mass.agr"), std::string::npos);
        EXPECT_FALSE(dir.exists("mass.agr"));
        EXPECT_TRUE(dir.exists("result.jdx"));
        EXPECT_TRUE(dir.exists("formula.txt"));
    }
}

}  // namespace
