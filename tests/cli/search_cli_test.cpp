// vistra-search run as a user runs it: the hit list, the exact TSV bytes, saved indexes, the
// rank of truth with its summary, mirror plots, standard input, exit statuses and one-line errors.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_support.hpp"
#include "compare/scores.hpp"
#include "support/fields.hpp"

namespace fs = std::filesystem;
using clitest::lines_of;
using clitest::run_result;
using clitest::temp_dir;

namespace {

// Options come in by value, so a caller's stdin_file or env settings are kept while the program is
// always replaced by vistra-search. File names in args are relative: they name files the test has
// put in dir.
run_result run_search(const temp_dir& dir, const std::vector<std::string>& args,
                      clitest::run_options o = {}) {
    o.program = VISTRA_SEARCH_EXE;
    return clitest::run_vistra(dir, args, o);
}

// The peaks decide most results below. Alpha holds the same three peaks as query_msp, Beta shares
// only mass 29 with it, and Gamma at 200 shares none, so this query gets two hits. The tab in
// Beta's name tests how names are cleaned for output. A changed peak here also changes expected
// ranks, scores and plot counts.
const char* library_msp =
    "Name: Alpha\nInChIKey: AAAAAAAAAAAAAA-BBBBBBBBBB-N\nFormula: C2H6\nDB#: L1\nNum Peaks: 3\n"
    "15 100\n29 50\n30 20\n\n"
    "Name: Beta\tTab\nFormula: C3H8\nNum Peaks: 2\n29 100\n44 40\n\n"
    "Name: Gamma   Delta\nNum Peaks: 1\n200 10\n";
const char* query_msp = "Name: Alpha copy\nNum Peaks: 3\n15 100\n29 50\n30 20\n";

std::string six(double v) { return vistra::fields::fixed_field_full(v, 1, 6); }

// Compares the whole output, so a changed column, separator, digit or line end fails. Gamma must
// have no line at all, since it shares no mass with the query.
TEST(SearchCli, TsvBytes) {
    temp_dir dir;
    dir.write("lib.msp", library_msp);
    dir.write("q.msp", query_msp);
    const run_result r = run_search(dir, {"--tsv", "--library", "lib.msp", "q.msp"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Beta's scores come from the scoring routines; the line shows how they are written.
    const vistra::unit_spectrum q = vistra::prepare_peaks({{15, 100}, {29, 50}, {30, 20}});
    // These peaks must stay equal to those of Beta in library_msp, or the expected scores belong
    // to another spectrum.
    const vistra::unit_spectrum beta = vistra::prepare_peaks({{29, 100}, {44, 40}});
    // The tab in the entry name is written as a blank, because a real tab would add a column. Beta
    // has no InChIKey, so its field stays empty and two tabs stand together after C3H8. The
    // closing 1 is the single matched mass, 29.
    const std::string beta_line =
        "1\tAlpha copy\t2\t2\tBeta Tab\tC3H8\t\t" +
        std::to_string(vistra::match_factor(vistra::forward_match(q, beta))) + "\t" +
        std::to_string(vistra::match_factor(vistra::reverse_match(q, beta))) + "\t" +
        six(vistra::composite_score(q, beta)) + "\t" + six(vistra::entropy_similarity(q, beta)) +
        "\t1\n";
    EXPECT_EQ(r.out,
              "query\tquery_name\trank\tentry\tentry_name\tformula\tinchikey\tmf\trmf\tcomposite\t"
              "entropy\tmatched\n"
              "1\tAlpha copy\t1\t1\tAlpha\tC2H6\tAAAAAAAAAAAAAA-BBBBBBBBBB-N\t999\t999\t1.000000\t"
              "1.000000\t3\n" +
                  beta_line);
}

TEST(SearchCli, HitListLikeNist) {
    temp_dir dir;
    dir.write("lib.msp", library_msp);
    dir.write("q.msp", query_msp);
    // Uses the --library=FILE spelling, where the other tests give the file as a separate
    // argument.
    const run_result r = run_search(dir, {"--library=lib.msp", "--top", "1", "q.msp"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto l = lines_of(r.out);
    // The lines are indexed below, so the test must stop here when there are too few. The exact
    // count is checked last, after the more telling comparisons.
    ASSERT_GE(l.size(), 3u) << r.out;
    EXPECT_EQ(l[0], "Query 1: Alpha copy (3 peaks)");
    EXPECT_EQ(l[1], "  Rank   MF  RMF  Entropy  Matched     Entry  Name");
    EXPECT_EQ(l[2], "     1  999  999   1.0000        3         1  Alpha  C2H6  DB#: L1");
    EXPECT_EQ(l.size(), 4u);   // and an empty line
}

// Entries and queries are numbered across files; a damaged record takes no number; "-" reads
// standard input; a peak table in the exp.dat form is a query too.
TEST(SearchCli, NumberingAcrossFilesAndQueryForms) {
    temp_dir dir;
    // Broken announces three peaks and has one, so it is skipped. Two in b.msp therefore becomes
    // entry 2, not 3.
    dir.write("a.msp", "Name: One\nNum Peaks: 1\n50 10\n\nName: Broken\nNum Peaks: 3\n51 10\n\n");
    dir.write("b.msp", "Name: Two\nNum Peaks: 2\n60 10\n61 5\n");
    dir.write("q.msp", "Name: q60\nNum Peaks: 1\n60 1\n");
    dir.write("exp.jdx", "##TITLE=measured fifty\n##MAXY=9999\n##PEAK TABLE=(XY..XY)\n50,9999\n##END=\n");
    clitest::run_options o;
    o.stdin_file = (dir.path() / "q.msp").string();
    const run_result r = run_search(dir, {"--tsv", "--library", "a.msp", "--library", "b.msp",
                                          "exp.jdx", "-"}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto l = lines_of(r.out);
    // A header and one line for each query: 50 occurs only in One, and 60 only in Two.
    ASSERT_EQ(l.size(), 3u) << r.out;
    // rfind with position 0 tries only the start of the line, so a result of 0 means "begins
    // with". The match is 999 although the intensities are 9999 and 10, since a lone peak has the
    // same shape at any scale. For q60 the scores are left open, because Two has a further peak at
    // 61.
    EXPECT_EQ(l[1].rfind("1\tmeasured fifty\t1\t1\tOne\t\t\t999\t999\t", 0), 0u) << l[1];
    EXPECT_EQ(l[2].rfind("2\tq60\t1\t2\tTwo\t\t\t", 0), 0u) << l[2];
    // The skipped record is reported with its file and line.
    EXPECT_EQ(r.err.rfind("vistra-search: warning: a.msp line ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("record skipped"), std::string::npos) << r.err;
}

TEST(SearchCli, SavedIndexGivesTheSameOutput) {
    temp_dir dir;
    fs::copy_file(clitest::source_path("examples/massbank-gc-ei-subset.msp"), dir.path() / "lib.msp");
    // Saving an index needs no query and writes nothing to standard output.
    const run_result save = run_search(dir, {"--library", "lib.msp", "--save-index", "lib.idx"});
    ASSERT_EQ(save.status, 0) << save.err;
    EXPECT_EQ(save.out, "");
    const run_result a = run_search(dir, {"--tsv", "--top", "5", "--library", "lib.msp", "lib.msp"});
    // The queries still come from lib.msp, so the two runs differ only in the form of the library.
    const run_result b = run_search(dir, {"--tsv", "--top", "5", "--library", "lib.idx", "lib.msp"});
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(a.out, b.out);
    // The file holds 183 spectra and serves as library and queries alike: 183 queries with 5 hits
    // each and the header make 916 lines.
    EXPECT_EQ(lines_of(a.out).size(), 1 + 5 * 183u);
    // An index and an MSP file together: numbered in order, as if both were MSP.
    const run_result c = run_search(dir, {"--tsv", "--library", "lib.idx", "--library", "lib.msp", "lib.msp"});
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_NE(c.out.find("\t1\t1\t"), std::string::npos);
    // The index supplies entries 1 to 183, so the first spectrum of lib.msp is entry 184. Its
    // score equals that of entry 1, and the lower entry number comes first.
    EXPECT_NE(c.out.find("\t2\t184\t"), std::string::npos);   // the same spectrum, ranked after
}

TEST(SearchCli, SameOutputForAnyThreadCount) {
    temp_dir dir;
    fs::copy_file(clitest::source_path("examples/massbank-gc-ei-subset.msp"), dir.path() / "lib.msp");
    for (const char* by : {"mf", "entropy"}) {
        // Declared inside the outer loop, so outputs are compared only between thread counts of
        // the same ranking.
        std::string first;
        for (const char* t : {"1", "2", "7"}) {
            clitest::run_options o;
            o.env["VISTRA_THREADS"] = t;
            const run_result r = run_search(dir, {"--rank-by", by, "--rank-of-truth", "--library",
                                                  "lib.msp", "lib.msp"}, o);
            ASSERT_EQ(r.status, 0) << r.err;
            if (first.empty()) first = r.out;
            EXPECT_EQ(r.out, first) << by << ", threads " << t;
        }
        // Guards against runs that agree only because they all print nothing.
        EXPECT_NE(first.find("top-1: "), std::string::npos);
    }
}

TEST(SearchCli, RankOfTruthSummary) {
    temp_dir dir;
    dir.write("lib.msp", library_msp);
    dir.write("q.msp",
              // the same first 14 characters of the InChIKey
              "Name: something else\nInChIKey: AAAAAAAAAAAAAA-CCCCCCCCCC-N\nNum Peaks: 2\n15 100\n29 60\n\n"
              // the same name, another case and blanks; ranked second behind Alpha
              "Name: beta  tab\nNum Peaks: 3\n15 100\n29 60\n30 20\n\n"
              "Name: Unknown\nNum Peaks: 1\n29 10\n");
    // Query 1 finds its truth, Alpha, at rank 1 and query 2 finds Beta at rank 2, which gives
    // top-1 as 1 of 2 and a median of (1 + 2) / 2 = 1.5. Query 3 shares mass 29 with two entries,
    // but its compound is not in the library, so it counts in none of the percentages.
    const run_result r = run_search(dir, {"--rank-of-truth", "--library", "lib.msp", "q.msp"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Takes everything to the end of the output, so the comparison also shows that nothing follows
    // the summary. If the heading is missing, substr throws and the test fails.
    const std::string summary = r.out.substr(r.out.find("queries whose compound"));
    EXPECT_EQ(summary,
              "queries whose compound is in the library: 2\n"
              "top-1: 1 of 2 (50.0 %)\n"
              "top-5: 2 of 2 (100.0 %)\n"
              "top-10: 2 of 2 (100.0 %)\n"
              "median rank: 1.5\n"
              "not in the library:\n"
              "  query 3: Unknown\n");
    EXPECT_NE(r.out.find("  rank of truth: 2 (entry 2)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  rank of truth: compound not in the library\n"), std::string::npos);
    // With --tsv the summary goes to standard error, and standard output stays TSV.
    const run_result t = run_search(dir, {"--tsv", "--rank-of-truth", "--library", "lib.msp", "q.msp"});
    ASSERT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.err, summary);
    // Twelve columns give eleven tabs, in the header too: --rank-of-truth adds no column and no
    // stray line.
    for (const std::string& line : lines_of(t.out)) EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 11);
}

TEST(SearchCli, QueryWithoutScoreWarnsAndHasNoLine) {
    temp_dir dir;
    dir.write("lib.msp", library_msp);
    // No entry has a peak at 999. The blank line ends that record before the usual query begins.
    dir.write("q.msp", "Name: far away\nNum Peaks: 1\n999 10\n\n" + std::string(query_msp));
    const run_result r = run_search(dir, {"--tsv", "--top", "1", "--library", "lib.msp", "q.msp"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "vistra-search: warning: query 1 (far away): no library entry gets a score; no hit\n");
    const auto l = lines_of(r.out);
    ASSERT_EQ(l.size(), 2u);
    // The query without a hit keeps its number, so the next one is still 2.
    EXPECT_EQ(l[1].substr(0, 2), "2\t");
}

TEST(SearchCli, MirrorPlots) {
    temp_dir dir;
    dir.write("lib.msp", library_msp);
    dir.write("q.msp", query_msp);
    // The test does not create the plots directory; the program has to.
    const run_result r = run_search(dir, {"--svg", "plots", "--library", "lib.msp", "q.msp"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string svg = dir.read("plots/query-1-rank-1.svg");
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find("library entry"), std::string::npos);
    EXPECT_NE(svg.find("1. Alpha copy vs. 1. Alpha: MF 999"), std::string::npos);
    EXPECT_TRUE(dir.exists("plots/query-1-rank-2.svg"));
    EXPECT_FALSE(dir.exists("plots/query-1-rank-3.svg"));   // only two entries share a mass
}

TEST(SearchCli, ErrorsAndExitStatus) {
    temp_dir dir;
    dir.write("lib.msp", library_msp);
    dir.write("q.msp", query_msp);
    dir.write("empty.msp", "");
    // The literal is split after \x7f because E is a hex digit and would be read into the escape.
    // The explicit length of 12 keeps the zero bytes, at which a plain C string would end.
    dir.write("binary.bin", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\0", 12));
    // The only record is damaged, so nothing usable remains and the run fails; in a file with
    // other good records the same damage gives just a warning.
    dir.write("damaged.msp", "Name: x\nNum Peaks: 4\n1 1\n");
    dir.write("bad.idx", "VSRCHIDX and then nothing that makes sense");
    struct case_t {
        std::vector<std::string> args;
        std::string message;   // part of the only line on standard error
    } cases[] = {
        {{"q.msp"}, "no library given"},
        {{"--library", "lib.msp"}, "no query given"},
        {{"--bogus", "--library", "lib.msp", "q.msp"}, "unknown option '--bogus'"},
        {{"-x", "--library", "lib.msp", "q.msp"}, "unknown option '-x'"},
        {{"--top", "0", "--library", "lib.msp", "q.msp"}, "--top needs a positive whole number"},
        {{"--rank-by", "dot", "--library", "lib.msp", "q.msp"}, "--rank-by takes mf, rmf"},
        {{"--library", "missing.msp", "q.msp"}, "missing.msp"},
        {{"--library", "empty.msp", "q.msp"}, "empty.msp: empty file"},
        {{"--library", "binary.bin", "q.msp"}, "binary.bin"},
        {{"--library", "damaged.msp", "q.msp"}, "no library entry could be read from damaged.msp"},
        {{"--library", "bad.idx", "q.msp"}, "bad.idx: index"},
        {{"--library", "lib.msp", "damaged.msp"}, "no query could be read from damaged.msp"},
        {{"--library", "lib.msp", "binary.bin"}, "binary.bin"},
        {{"--library", "lib.msp", "empty.msp"}, "empty.msp: empty file"},
    };
    for (const case_t& c : cases) {
        const run_result r = run_search(dir, c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        const auto l = lines_of(r.err);
        // Calling back() on an empty vector is undefined, so the test stops here if nothing was
        // written.
        ASSERT_FALSE(l.empty()) << c.message;
        // The last line is the one checked, because warnings such as one for a skipped record may
        // come before the error.
        EXPECT_EQ(l.back().rfind("vistra-search: ", 0), 0u) << r.err;
        EXPECT_NE(l.back().find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << c.message;
    }
    clitest::run_options o;
    // Kept out of the table because it needs an environment variable, not an argument.
    o.env["VISTRA_THREADS"] = "0";
    EXPECT_EQ(run_search(dir, {"--library", "lib.msp", "q.msp"}, o).status, 1);
    const run_result h = run_search(dir, {"--help"});
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.out.rfind("usage: vistra-search", 0), 0u);
    const run_result v = run_search(dir, {"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out.rfind("vistra-search ", 0), 0u);
}

}  // namespace

namespace {

// The example's result.msp scored against its measured spectrum: the composite of the search
// (0.770) differs from vistra's console (0.779) only because result.msp leaves out the peaks
// below 0.05 %; with the measured spectrum as the library, the number is the one the README gives.
TEST(SearchCli, ExampleCompositeAgainstItsMeasuredSpectrum) {
    temp_dir dir;
    dir.write("zurak.res", clitest::example_file("zurak.res"));
    dir.write("exp.dat", clitest::example_file("exp.dat"));
    // Must run before the search: this run writes result.msp, which the test itself never creates.
    const run_result v = clitest::run_vistra(dir, {});
    ASSERT_EQ(v.status, 0) << v.err;
    EXPECT_NE(v.out.find("     0.779"), std::string::npos);
    const run_result r = run_search(dir, {"--tsv", "--library", "exp.dat", "result.msp"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto l = lines_of(r.out);
    ASSERT_EQ(l.size(), 2u) << r.out;
    std::vector<std::string> f;
    // Splits at tabs and keeps empty fields, so the indexes match the header's columns. "a\t\tb"
    // gives "a", "" and "b". The <= lets an empty last field through, and the loop ends once a is
    // past the end of the line.
    for (std::size_t a = 0, b; a <= l[1].size(); a = b + 1) {
        b = l[1].find('\t', a);
        if (b == std::string::npos) b = l[1].size();
        f.push_back(l[1].substr(a, b - a));
    }
    ASSERT_EQ(f.size(), 12u);
    EXPECT_EQ(f[4], "synthetic EI mass spectrum of C12H15N2O2Cl");
    // Field 9 is the composite. Cutting to five characters truncates without rounding, so 0.770000
    // to 0.770999 pass.
    EXPECT_EQ(f[9].substr(0, 5), "0.770");
}

}  // namespace
