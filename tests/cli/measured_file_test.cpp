// The measured spectrum from a file named with --exp: the example's exp.dat, converted into the
// other forms, gives the figures of exp.dat itself; a copy of it gives the same bytes; a file
// that cannot serve stops the run with one line and keeps the older outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.hpp"

using clitest::example_file;
using clitest::lines_of;
using clitest::run_vistra;
using clitest::temp_dir;

namespace {

// Rewrites the example's peak table as MSP records and JCAMP-DX tables, passes them to the program
// with --exp and compares the console figures with those of a plain exp.dat run. A peak keeps its
// two values as text, so the converters can copy or scale them by joining strings, without
// rounding. example_peaks feeds the three as_ converters, while figures_of and expect_same_figures
// do the comparing. The other tests cover a byte-for-byte copy, files that stop the run, and how
// the argument after --exp is treated.
struct peak {
    std::string mz, inten;   // as exp.dat writes them
};

// The example's peak table.
std::vector<peak> example_peaks() {
    std::vector<peak> p;
    // Turns true at the table's header line, which is itself skipped; lines before it are ignored,
    // and reading ends at the first ##END after it.
    bool on = false;
    for (const std::string& l : lines_of(example_file("exp.dat"))) {
        if (l.rfind("##PEAK TABLE", 0) == 0) {
            on = true;
            continue;
        }
        if (l.rfind("##END", 0) == 0) break;
        if (!on) continue;
        // A line may hold several pairs parted by blanks. Each is cut at its comma, so "41,999"
        // gives "41" and "999".
        std::istringstream in(l);
        std::string pair;
        while (in >> pair) p.push_back({pair.substr(0, pair.find(',')), pair.substr(pair.find(',') + 1)});
    }
    return p;
}

// A decoy record (unless not wanted), then the example as a NIST record: pairs "m/z intensity" separated by
// semicolons, five to a line.
std::string as_msp(bool decoy = true) {
    std::string s = std::string(decoy ? "Name: decoy\nNum Peaks: 2\n41 999; 43 500\n\n" : "") +
                    "Name: Example #2\nInChIKey: AAAAAAAAAAAAAA-BBBBBBBBBB-N\n"
                    "Formula: C12H15ClN2O2\nDB#: MSBNK-X-EX000001\n";
    const std::vector<peak> p = example_peaks();
    s += "Num Peaks: " + std::to_string(p.size()) + "\n";
    // A line ends after every fifth pair and after the last one, so 101 peaks fill 20 lines and
    // leave one pair on a 21st.
    for (std::size_t i = 0; i < p.size(); ++i)
        s += p[i].mz + " " + p[i].inten + (i % 5 == 4 || i + 1 == p.size() ? "\n" : "; ");
    return s + "\n";
}

// x * 10 and y * 100 with factors that undo them, several pairs on a line, CRLF line ends.
std::string as_jcamp_xypoints() {
    std::string s = "##TITLE=example\r\n##JCAMP-DX=4.24\r\n##DATA TYPE=MASS SPECTRUM\r\n"
                    "##XFACTOR=0.1\r\n##YFACTOR=0.01\r\n##XYPOINTS=(XY..XY)\r\n";
    const std::vector<peak> p = example_peaks();
    // Adding digits to the text does the scaling: "41" and "999" become "410,99900", and the
    // factors 0.1 and 0.01 bring back 41 and 999. This needs numbers without a decimal point,
    // since 41.5 would only turn into 41.50.
    for (std::size_t i = 0; i < p.size(); ++i)
        s += p[i].mz + "0," + p[i].inten + "00" + (i % 6 == 5 || i + 1 == p.size() ? "\r\n" : " ");
    return s + "##END=\r\n";
}

// A ##BLOCKS file: an infrared block with a peak table of its own before the mass spectrum.
std::string as_jcamp_blocks() {
    std::string s = "##TITLE=link\n##JCAMP-DX=5.01\n##DATA TYPE=LINK\n##BLOCKS=2\n"
                    "##TITLE=ir\n##JCAMP-DX=5.01\n##DATA TYPE=INFRARED SPECTRUM\n"
                    "##PEAK TABLE=(XY..XY)\n1700,90 2900,40\n##END=\n"
                    "##TITLE=ms\n##JCAMP-DX=5.01\n##DATA TYPE=MASS SPECTRUM\n"
                    "##PEAK TABLE=(XY..XY)\n";
    for (const peak& p : example_peaks()) s += p.mz + "," + p.inten + "\n";
    // The first ##END= closes the mass spectrum block, the second the enclosing link block.
    return s + "##END=\n##END=\n";
}

// mad is a number so that it can be compared with a tolerance; the others stay as printed. NAN
// stands for a line not found and makes EXPECT_NEAR fail, as no comparison with NaN holds.
struct figures {
    double mad = NAN;
    std::string n5, found, score;
};

// Finds each figure by the exact heading the console prints, blanks included. A heading that is
// missing leaves its field at the default, and a repeated one overwrites the earlier value.
figures figures_of(const std::string& out) {
    figures f;
    const std::vector<std::string> l = lines_of(out);
    for (std::size_t i = 0; i < l.size(); ++i) {
        const auto after = [&](const std::string& head) { return l[i].substr(head.size()); };
        if (l[i].rfind(" MAD(exptl./theor.) = ", 0) == 0) f.mad = std::stod(after(" MAD(exptl./theor.) = "));
        if (l[i].rfind(" # exptl. > 5 %     = ", 0) == 0) f.n5 = after(" # exptl. > 5 %     = ");
        if (l[i].rfind(" % correctly found  = ", 0) == 0) f.found = after(" % correctly found  = ");
        // The score stands alone on the line below its heading, so there must be a next line to
        // read.
        if (l[i] == "   Matching score:  " && i + 1 < l.size()) f.score = l[i + 1];
    }
    return f;
}

void expect_same_figures(const figures& got, const figures& want, const std::string& what) {
    EXPECT_EQ(got.n5, want.n5) << what;
    EXPECT_EQ(got.found, want.found) << what;
    EXPECT_EQ(got.score, want.score) << what;
    // The tolerance is relative, about 8e-8 for a value of 8.16. Scaled input needs it: 0.1 and
    // 0.01 have no exact binary form, so the last digits may differ.
    EXPECT_NEAR(got.mad, want.mad, 1e-8 * std::fabs(want.mad)) << what;   // 9 digits
}

// Compared byte for byte between two runs. result.json is not among them because it holds the
// measured file's name as given.
const char* const outputs[] = {"result.jdx", "accuratemass.jdx", "formula.txt", "mass.agr",
                               "result.msp", "result.svg"};

// Leaves out exp.dat, so each test decides which measured spectrum there is. Call it once per
// directory: copy_file throws if the target already exists.
void set_up_example(const temp_dir& dir) {
    dir.write("zurak.res", example_file("zurak.res"));
    std::filesystem::copy_file(clitest::source_path("examples/mass_raw.agr"),
                               dir.home() / ".mass_raw.agr");
}

TEST(MeasuredFileCli, OtherFormsGiveTheFiguresOfExpDat) {
    temp_dir base;
    set_up_example(base);
    base.write("exp.dat", example_file("exp.dat"));
    const auto want = run_vistra(base, {});
    ASSERT_EQ(want.status, 0) << want.err;
    const figures f = figures_of(want.out);
    // Makes sure the baseline really has figures; two runs without any would hold equal empty
    // strings and pass.
    ASSERT_EQ(f.n5, " 55");

    // The part after # picks a record by number, name, InChIKey or DB#, with upper and lower case
    // treated alike in the name and key cases. "a#b.msp#2" has a # in the file name too, and "c#2"
    // is an existing file, so its #2 chooses nothing. A null note leaves standard error unchecked.
    const struct {
        const char* file;
        std::string content;
        std::vector<std::string> args;
        const char* note;   // on standard error
    } cases[] = {
        {"lib.msp", as_msp(), {"--exp", "lib.msp#2"},
         "vistra: note: measured spectrum: record 2 of lib.msp (line 5): Example #2, 101 peaks\n"},
        {"lib.msp", as_msp(), {"-p", "--exp", "lib.msp#example #2"}, nullptr},
        {"a#b.msp", as_msp(), {"--exp", "a#b.msp#2"}, nullptr},
        {"c#2", as_msp(false), {"--exp", "c#2"}, nullptr},   // the file of that name whole
        {"lib.msp", as_msp(), {"--exp", "lib.msp#aaaaaaaaaaaaaa-bbbbbbbbbb-n"}, nullptr},
        {"lib.msp", as_msp(), {"--exp", "lib.msp#MSBNK-X-EX000001"}, nullptr},
        {"xy.jdx", as_jcamp_xypoints(), {"--exp", "xy.jdx"},
         "vistra: note: measured spectrum: the JCAMP-DX table of xy.jdx line 6, 101 peaks\n"},
        {"blocks.jdx", as_jcamp_blocks(), {"--exp", "blocks.jdx"},
         "vistra: note: measured spectrum: the JCAMP-DX table of blocks.jdx line 14, 101 peaks\n"},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        set_up_example(dir);
        dir.write(c.file, c.content);
        // --exp wins over the exp.dat beside it.
        dir.write("exp.dat", "##PEAK TABLE=(XY..XY)\n41,100\n##END=\n");
        const auto r = run_vistra(dir, c.args);
        // The --exp value is the last argument in every case, also where -p comes first.
        const std::string what = c.args.back();
        ASSERT_EQ(r.status, 0) << what << "\n" << r.err;
        expect_same_figures(figures_of(r.out), f, what);
        EXPECT_NE(r.out.find("\n Reading " + what + " ...\n"), std::string::npos) << r.out;
        if (c.note) {
            EXPECT_EQ(r.err, c.note);
        }
        EXPECT_NE(dir.read("result.msp").find("\"found=98.18\" \"mad=8.159\""), std::string::npos)
            << what;
        // result.json names the file as it was given.
        EXPECT_NE(dir.read("result.json").find("\"measured\": {\n    \"file\": \"" + what + "\",\n"),
                  std::string::npos)
            << what;
    }
}

TEST(MeasuredFileCli, CopyOfExpDatGivesTheSameBytes) {
    temp_dir base;
    set_up_example(base);
    base.write("exp.dat", example_file("exp.dat"));
    const auto want = run_vistra(base, {"-p"});
    ASSERT_EQ(want.status, 0) << want.err;

    temp_dir dir;
    set_up_example(dir);
    std::filesystem::create_directory(dir.path() / "spectra");
    dir.write("spectra/exp.dat", example_file("exp.dat"));
    const auto r = run_vistra(dir, {"-p", "--exp", "spectra/exp.dat"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Unlike the converted forms, a plain copy of exp.dat brings no note about what was read.
    EXPECT_EQ(r.err, "");
    for (const char* name : outputs) {
        ASSERT_TRUE(base.exists(name)) << name;
        // Comparing inside EXPECT_TRUE keeps a failure short: it names the file instead of
        // printing both contents.
        EXPECT_TRUE(dir.read(name) == base.read(name)) << name;
    }
    // The console too, but for the name it reads.
    std::string out = r.out;
    const std::string named = " Reading spectra/exp.dat ...\n";
    // Has to stop the test here, because replace throws when it is given the position of a failed
    // search.
    ASSERT_NE(out.find(named), std::string::npos);
    out.replace(out.find(named), named.size(), " Reading exp.dat ...\n");
    EXPECT_EQ(out, want.out);
}

TEST(MeasuredFileCli, FileThatCannotServeStopsTheRunAndKeepsTheOlderOutputs) {
    const struct {
        const char* file;   // written when content is set
        const char* content;
        std::string arg;
        std::string message;
    } cases[] = {
        {nullptr, nullptr, "none.msp",
         "cannot read measured spectrum none.msp: No such file or directory"},
        {nullptr, nullptr, ".", "cannot read measured spectrum .: it is a directory"},
        {"lib.msp", "Name: a\nNum Peaks: 1\n41 999\n", "lib.msp#2",
         "no record 2 in lib.msp: it holds 1 record"},
        {"lib.msp", "Name: a\nNum Peaks: 1\n41 999\n", "lib.msp#b",
         "no record named \"b\" in lib.msp"},
        {"none.msp", nullptr, "none.msp#1",
         "cannot read measured spectrum none.msp: No such file or directory"},
        {"exp.txt", "##PEAK TABLE=(XY..XY)\n41,999\n", "exp.txt#1",
         "exp.txt: \"#1\" chooses a record, but exp.txt is not an MSP library"},
        {"zurak.res", nullptr, "zurak.res",
         "zurak.res: not a measured spectrum in a form vistra reads (an exp.dat peak table, an "
         "MSP library or a JCAMP-DX mass spectrum)"},
        {"bad.jdx", "##TITLE=t\n##JCAMP-DX=4.24\n##PEAK TABLE=(XY..XY)\n41,999 42,5x\n##END=\n",
         "bad.jdx", "bad.jdx line 4: \"5x\" is not a number"},
        {"odd.jdx", "##TITLE=t\n##JCAMP-DX=4.24\n##XYPOINTS=(XY..XY)\n41,999 42\n##END=\n",
         "odd.jdx", "odd.jdx line 4: 3 numbers do not make whole groups of 2"},
        {"ir.jdx", "##TITLE=t\n##JCAMP-DX=4.24\n##DATA TYPE=INFRARED SPECTRUM\n"
                   "##PEAK TABLE=(XY..XY)\n1700,90\n##END=\n",
         "ir.jdx",
         "ir.jdx: no mass spectrum as ##PEAK TABLE=(XY..XY) or ##XYPOINTS=(XY..XY) in this "
         "JCAMP-DX file"},
        {"f.jdx", "##TITLE=t\n##JCAMP-DX=4.24\n##YFACTOR=none\n##XYPOINTS=(XY..XY)\n41,1\n",
         "f.jdx", "f.jdx line 3: ##YFACTOR= is not one number"},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        dir.write("zurak.res", example_file("zurak.res"));
        // A usable exp.dat lies beside the bad file, so a run that quietly fell back to it would
        // end with status 0 and fail the test.
        dir.write("exp.dat", example_file("exp.dat"));
        if (c.file && c.content) dir.write(c.file, c.content);
        for (const char* name : {"result.jdx", "result.msp"}) dir.write(name, "older\n");
        const auto r = run_vistra(dir, {"--exp", c.arg});
        EXPECT_EQ(r.status, 1) << c.arg;
        EXPECT_EQ(r.err, c.message + "\n") << c.arg;
        EXPECT_EQ(r.out, "") << c.arg;   // before the run started
        for (const char* name : {"result.jdx", "result.msp"})
            EXPECT_EQ(dir.read(name), "older\n") << c.arg << " " << name;
        // No formula.txt was put there beforehand, so finding one would mean the stopped run had
        // written output.
        EXPECT_FALSE(dir.exists("formula.txt")) << c.arg;
    }
}

TEST(MeasuredFileCli, TheNameAfterTheOptionIsTestedAgainstTheOptions) {
    temp_dir dir;
    set_up_example(dir);
    // Options are matched as substrings, so this name serves both as the file to read and as -s.
    // The run warns about it but goes on, and both readings take effect.
    dir.write("my-s.dat", example_file("exp.dat"));
    // The name holds -s: the generation is read from the argument after it.
    const auto r = run_vistra(dir, {"--exp", "my-s.dat", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "vistra: warning: --exp my-s.dat: the name also holds -s, which is read as "
                     "an option too\n");
    EXPECT_NE(r.out.find(" Taking only secondary, tertiary ... fragmentations  3\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" Reading my-s.dat ...\n"), std::string::npos);

    // Without a name the run reads exp.dat as it would without the option.
    temp_dir last;
    set_up_example(last);
    last.write("exp.dat", example_file("exp.dat"));
    // As the last argument, --exp has nothing after it to use as a name; this earns a warning, not
    // a stop.
    const auto l = run_vistra(last, {"--exp"});
    ASSERT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(l.err, "vistra: warning: --exp has no file name after it; exp.dat is read as "
                     "without it\n");
    EXPECT_NE(l.out.find(" Reading exp.dat ...\n"), std::string::npos);

    // A slip in the option's name is named as one.
    const auto slip = run_vistra(last, {"--epx"});
    ASSERT_EQ(slip.status, 0) << slip.err;
    // Only the beginning of standard error is compared, so further lines may follow the warning.
    EXPECT_EQ(slip.err.rfind("vistra: warning: --epx matches no option and is ignored (did you "
                             "mean --exp?)\n", 0),
              0u)
        << slip.err;
}

}  // namespace
