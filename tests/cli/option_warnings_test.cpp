// Option values that the program reads otherwise than they were typed: one warning line on
// standard error each, and a run exactly as if the value had been typed as read. Also the
// environment settings and the repeatable broadening.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.hpp"

using clitest::run_options;
using clitest::run_result;
using clitest::run_vistra;
using clitest::temp_dir;

namespace {

// Runs the program on example data in temporary directories and checks exit status, output streams
// and files, mostly by comparing one run with another rather than with stored results. run_example
// is the common path: it lays out a result file and exp.dat, runs the program and reads the files
// back into an outcome. The warning and broadening tests compare such outcomes, between two
// spellings of an option or between seeds. The environment tests lay out their own directories
// without exp.dat, because they look at result.msp or at the absence of output. Runs share nothing
// but the constants here, so the tests can go in any order.
std::string example(const std::string& name) { return clitest::example_file(name); }

const std::vector<std::string> outputs = {"result.jdx", "accuratemass.jdx", "formula.txt"};

// Holds file contents, not paths, since the directory is local to run_example and out of reach
// when tests compare. The entries of files follow the order of outputs, so files[0] is result.jdx;
// reordering outputs breaks the broadening test.
struct outcome {
    run_result r;
    std::vector<std::string> files;
};

// The result file always has the contents of zurak.res, whatever res_name says. Under another name
// the arguments must point to it with -f, as the run-s2.res case does.
outcome run_example(const std::vector<std::string>& args, const std::string& res_name,
                    const run_options& opt = {}) {
    temp_dir dir;
    dir.write(res_name, example("zurak.res"));
    dir.write("exp.dat", example("exp.dat"));
    // The run happens inside this initializer, so both input files must be written before it. The
    // list of files starts empty and is filled by the loop below while dir still exists.
    outcome o{run_vistra(dir, args, opt), {}};
    for (const auto& f : outputs) o.files.push_back(dir.read(f));
    return o;
}

// One pair of command lines that must give the same run. The warning is the full text with its
// line end, because it is compared whole and not searched for.
struct warning_case {
    std::vector<std::string> typed;
    std::vector<std::string> as_read;
    std::string warning;
    std::string res_name = "zurak.res";
};

TEST(OptionWarnings, OneLineAndTheRunOfTheValueAsRead) {
    const std::vector<warning_case> cases = {
        {{"-t", "1e-3"}, {"-t", "1"},
         "vistra: warning: -t 1e-3 read as 1 (an exponent needs an upper-case E or D)\n"},
        {{"-m", "1e2"}, {"-m", "1"},
         "vistra: warning: -m 1e2 read as 1 (an exponent needs an upper-case E or D)\n"},
        {{"-t", "abc"}, {"-t", "0"}, "vistra: warning: -t abc read as 0 (no number in it)\n"},
        {{"-w", "x"}, {"-w", "0"}, "vistra: warning: -w x read as 0 (no number in it)\n"},
        {{"-m", "10.9"}, {"-m", "10"},
         "vistra: warning: -m 10.9 read as 10 (the fraction is dropped)\n"},
        {{"-s", "1.5"}, {"-s", "1"}, "vistra: warning: -s 1.5 read as 1 (the fraction is dropped)\n"},
        {{"-t"}, {"-t", "0"}, "vistra: warning: -t has no value after it, read as 0\n"},
        // A value written onto its option is no value: the next argument is.
        {{"-m200"}, {"-m", "0"},
         "vistra: warning: -m200: the value must be the next argument (-m 200); -m is read with "
         "the value 0\n"},
        {{"-t0.01", "-p"}, {"-t", "0", "-p"},
         "vistra: warning: -t0.01: the value must be the next argument (-t 0.01); -t is read "
         "with the value 0, from -p\n"},
        {{"-t", "-p"}, {"-t", "0", "-p"},
         "vistra: warning: -t -p read as 0 (the value is itself an option)\n"},
        {{"-p", "-f"}, {"-p"},
         "vistra: warning: -f has no file name after it; the result file is chosen as without it\n"},
        // "run-s2.res" also sets -s, from the argument after it
        {{"-f", "run-s2.res", "2"}, {"-f", "run-s2.res", "-s", "2"},
         "vistra: warning: -f run-s2.res: the name also holds -s, which is read as an option too\n",
         "run-s2.res"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.typed) shown += "[" + a + "] ";
        SCOPED_TRACE(shown);
        // Both runs get the same file name, so the arguments are the only difference between them.
        const outcome typed = run_example(c.typed, c.res_name);
        const outcome read = run_example(c.as_read, c.res_name);
        // Then whatever else the run of the value as read warns of (-t 1: no fragment used).
        std::string also;
        // The run of the value as read can give the expected warning itself: with "-f run-s2.res
        // -s 2" the name still holds -s. Such a line is skipped here, or the expected text below
        // would contain it twice. The line end is put back because c.warning carries one.
        for (const auto& l : clitest::lines_of(clitest::without_notes(read.r.err)))
            if (l + "\n" != c.warning) also += l + "\n";
        // Equality of the whole text also fixes number and order: the warning on the typed value
        // appears once, ahead of the others.
        EXPECT_EQ(clitest::without_notes(typed.r.err), c.warning + also);
        EXPECT_EQ(typed.r.status, read.r.status);
        EXPECT_EQ(typed.r.out, read.r.out);
        EXPECT_EQ(typed.files, read.files);
    }
}

// The quiet side of the cases above: "1.0E-03" and "1.0D-3" pass where "1e-3" warns, and "-0.5"
// counts as a value although it starts with a hyphen, while "-p" after -t does not.
TEST(OptionWarnings, ValuesTypedAsTheyAreReadAreQuiet) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"-t", "0.3"}, {"-t", "1.0E-03"}, {"-t", "1.0D-3"}, {"-m", "50"}, {"-s", "2"},
             {"-w", "0"}, {"-t", "-0.5"}, {"-a", "-p", "-i"}}) {
        const outcome o = run_example(args, "zurak.res");
        // A set needs at least two arguments, because the failure text reads args[0] and args[1].
        EXPECT_EQ(clitest::without_notes(o.r.err), "") << args[0] << " " << args[1];
        EXPECT_EQ(o.r.status, 0);
    }
}

TEST(Environment, BadValuesStop) {
    struct env_case {
        std::string name, value, message;
    };
    // A variable set to an empty string is a bad value here, not the same as an unset one. The
    // seed of twenty nines is above 2^64 - 1 (about 1.8E19), so it must be refused rather than
    // wrapped or clipped.
    const std::vector<env_case> cases = {
        {"VISTRA_THREADS", "abc", "VISTRA_THREADS must be a positive integer, not \"abc\"\n"},
        {"VISTRA_THREADS", "0", "VISTRA_THREADS must be a positive integer, not \"0\"\n"},
        {"VISTRA_THREADS", "-2", "VISTRA_THREADS must be a positive integer, not \"-2\"\n"},
        {"VISTRA_THREADS", "1.5", "VISTRA_THREADS must be a positive integer, not \"1.5\"\n"},
        {"VISTRA_THREADS", "", "VISTRA_THREADS must be a positive integer, not \"\"\n"},
        {"VISTRA_SEED", "x", "VISTRA_SEED must be an integer, not \"x\"\n"},
        {"VISTRA_SEED", "12.5", "VISTRA_SEED must be an integer, not \"12.5\"\n"},
        {"VISTRA_SEED", "99999999999999999999", "VISTRA_SEED must be an integer, not \"99999999999999999999\"\n"},
    };
    for (const auto& c : cases) {
        // Fresh options for each case keep the variable of one case out of the next run.
        run_options opt;
        opt.env[c.name] = c.value;
        temp_dir dir;
        dir.write("zurak.res", example("zurak.res"));
        const run_result r = run_vistra(dir, {}, opt);
        EXPECT_EQ(r.status, 1) << c.name << "=" << c.value;
        // Compared whole, without removing notes: the stop has to come before any note on the
        // absent exp.dat.
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(dir.exists("result.jdx"));
    }
}

// The name and InChIKey of result.msp: hyphens and blanks that the command line would take for
// options stay in the name; a key not in the InChIKey form is one warning and no line.
TEST(Environment, NameAndInChIKeyOfTheLibraryRecord) {
    // A key in the accepted form, 14 letters, 10 and 1 with hyphens between. The refused keys
    // below each spoil it: lower case, the last block gone, or an underscore with a line end after
    // it.
    const std::string key = "ZXEKIIBDNHEJCQ-UHFFFAOYSA-N";
    // first_lines runs up to "Formula: " so that it shows whether an InChIKey line stands between
    // name and formula. An empty name falls back to a title made from formula and file name, and
    // an empty key gives neither line nor warning. The line end in the last key is shown as "?",
    // which keeps the warning on one line.
    const struct {
        std::string name, key, first_lines, err;
    } cases[] = {
        {"2-methyl-1-propanol -p -m 5", key,
         "Name: 2-methyl-1-propanol -p -m 5\nInChIKey: " + key + "\nFormula: ", ""},
        {"", "", "Name: C12H15ClN2O2 in-silico EI spectrum (zurak.res)\nFormula: ", ""},
        {"x", "zxekiibdnhejcq-uhfffaoysa-n", "Name: x\nFormula: ",
         "vistra: warning: VISTRA_INCHIKEY \"zxekiibdnhejcq-uhfffaoysa-n\" is not an InChIKey "
         "(14 upper-case letters, '-', 10, '-', 1); result.msp gets no InChIKey line\n"},
        {"x", "ZXEKIIBDNHEJCQ-UHFFFAOYSA", "Name: x\nFormula: ",
         "vistra: warning: VISTRA_INCHIKEY \"ZXEKIIBDNHEJCQ-UHFFFAOYSA\" is not an InChIKey "
         "(14 upper-case letters, '-', 10, '-', 1); result.msp gets no InChIKey line\n"},
        {"x", "ZXEKIIBDNHEJCQ_UHFFFAOYSA-N\n", "Name: x\nFormula: ",
         "vistra: warning: VISTRA_INCHIKEY \"ZXEKIIBDNHEJCQ_UHFFFAOYSA-N?\" is not an InChIKey "
         "(14 upper-case letters, '-', 10, '-', 1); result.msp gets no InChIKey line\n"},
    };
    // The reference run, with neither variable set by the test. The lambda is called at once, so
    // the result can be const and the directory stays local to it.
    const run_result plain = [] {
        temp_dir dir;
        dir.write("zurak.res", example("zurak.res"));
        return run_vistra(dir, {}, {});
    }();
    for (const auto& c : cases) {
        run_options opt;
        opt.env["VISTRA_NAME"] = c.name;
        opt.env["VISTRA_INCHIKEY"] = c.key;
        temp_dir dir;
        dir.write("zurak.res", example("zurak.res"));
        const run_result r = run_vistra(dir, {}, opt);
        EXPECT_EQ(r.status, 0) << c.name;
        std::istringstream err(r.err);
        std::string warnings;
        // Keeps just the lines that begin with the warning prefix; rfind with position 0 matches
        // at the start of the line and nowhere else.
        for (std::string l; std::getline(err, l);)
            if (l.rfind("vistra: warning: ", 0) == 0) warnings += l + "\n";
        EXPECT_EQ(warnings, c.err) << c.name;   // the notes of a run without exp.dat aside
        EXPECT_EQ(r.out, plain.out) << c.name;   // the options in the name were not read
        EXPECT_EQ(dir.read("result.msp").substr(0, c.first_lines.size()), c.first_lines);
    }
}

TEST(Broadening, SameSeedSameFilesAndNoNegativeIntensity) {
    // Sets the seed for one run and leaves the rest to run_example, so two calls with equal
    // arguments differ in the seed alone.
    auto seeded = [](const std::string& seed, const std::vector<std::string>& args) {
        run_options opt;
        opt.env["VISTRA_SEED"] = seed;
        return run_example(args, "zurak.res", opt);
    };
    // Three runs separate the effects: a and b must agree because the seed is the same, c must
    // differ because only the seed changed. The comparison with plain shows that broadening did
    // something; without it, a width that was ignored would also make a and b equal.
    const outcome a = seeded("42", {"-w", "0.3"});
    const outcome b = seeded("42", {"-w", "0.3"});
    const outcome c = seeded("43", {"-w", "0.3"});
    const outcome plain = run_example({}, "zurak.res");
    EXPECT_EQ(clitest::without_notes(a.r.err), "");
    EXPECT_EQ(a.files, b.files);
    EXPECT_EQ(a.r.out, b.r.out);
    EXPECT_NE(a.files, c.files);
    EXPECT_NE(a.files, plain.files);
    // This run has a seed and plain has none, so their equality also requires that a seed alone
    // leaves the files unchanged. It shows too that a negative seed is accepted.
    const outcome neg = seeded("-7", {"-w", "-0.3"});   // a width of 0 or below: no broadening
    EXPECT_EQ(neg.files, plain.files);

    // A width of 5 draws many weights below 0: they count as nothing, never as negative
    // intensity, and the score keeps a value.
    const outcome wide = seeded("7", {"-w", "5", "-p"});
    ASSERT_EQ(wide.r.status, 0) << wide.r.err;
    std::istringstream jdx(wide.files[0]);
    std::string line;
    int peaks = 0;
    while (std::getline(jdx, line)) {
        // Header lines have to be skipped before the search for a minus sign, since "##JCAMP-DX"
        // and "in-silico" contain hyphens.
        if (line.empty() || line[0] == '#') continue;
        ++peaks;
        EXPECT_EQ(line.find('-'), std::string::npos) << line;
    }
    // Without a peak line the loop above would check nothing and still pass.
    EXPECT_GT(peaks, 0);
    EXPECT_EQ(wide.r.out.find("NaN"), std::string::npos);
    for (const auto& l : clitest::lines_of(wide.r.out))
        if (l.size() == 32 && l.compare(0, 8, "        ") == 0 && l.find('-') != std::string::npos)
            ADD_FAILURE() << "negative table row: " << l;
}

}  // namespace
