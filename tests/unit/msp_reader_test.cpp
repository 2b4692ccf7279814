// Reading MSP libraries: the dialects of real exports, damaged records skipped with a warning,
// files that are not MSP refused, and the shared MassBank library read whole.
#include "compare/msp_reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/normdraw.hpp"
#include "support/stop.hpp"

namespace fs = std::filesystem;
using vistra::msp_record;
using vistra::msp_warning;

namespace {

// Equality compares both doubles exactly, so whole peak lists can go into one EXPECT_EQ. A NaN
// never equals itself, so a test that expects one has to look at the fields singly.
struct peak {
    double mz, inten;
    bool operator==(const peak&) const = default;
};
// The four strings stand in the order in which the expected rows and read_all fill them by
// position. Swapping two of them would still compile and would quietly compare the wrong fields.
// The line counts from 1 and is that of the record's first line, not of blank lines before it.
struct rec {
    std::string name, inchikey, formula, id;
    std::vector<peak> peaks;
    std::size_t line = 0;
};
// What one pass over a file gives: the records, the warnings in the order they were raised, and
// the reader's own two counters, kept so that tests can hold them against the lists.
struct result {
    std::vector<rec> records;
    std::vector<msp_warning> warnings;
    std::size_t read = 0, skipped = 0;
};

// Gives each test a directory of its own. The process id and the test name are both in its name,
// so test processes running side by side do not overwrite each other's files.
class MspReader : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("msp-reader-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Binary mode keeps CRLF ends and NUL bytes exactly as the test wrote them. The temporary
    // stream is closed at the end of its statement, so the file is complete before the path is
    // returned. A second call with the same name replaces the file, so a row must be read before
    // the next one is written.
    std::string write(const std::string& text, const std::string& name = "lib.msp") {
        const std::string p = (dir / name).string();
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
};

// Reads to the end and collects what comes. A stop is not caught here, so a refused file fails the
// calling test; refusal() is the helper for files that should be refused.
result read_all(const std::string& path) {
    result r;
    vistra::msp_reader reader(path, [&](const msp_warning& w) { r.warnings.push_back(w); });
    msp_record m;
    // One msp_record serves for the whole loop, so its contents are copied into a new rec before
    // the next call fills it again.
    while (reader.next(m)) {
        rec x{m.name, m.inchikey, m.formula, m.id, {}, m.line};
        for (const auto& p : m.peaks) x.peaks.push_back({p.mz, p.intensity});
        r.records.push_back(x);
    }
    // The counters are taken only after next() has returned false, since they are final only then.
    r.read = reader.records_read();
    r.skipped = reader.records_skipped();
    return r;
}

// The stop a file gets, "" when it reads.
std::string refusal(const std::string& path) {
    // The constructor is inside the try as well, so it does not matter whether a file is refused
    // on opening or while its records are read. Only vistra::stop is caught; another exception
    // fails the test.
    try {
        vistra::msp_reader reader(path);
        msp_record m;
        while (reader.next(m)) {
        }
    } catch (const vistra::stop& s) {
        return s.what();
    }
    return "";
}

// The same three peaks written in many dialects: rows that expect p3 show that separators, line
// ends and annotations leave no trace in the values.
const std::vector<peak> p3 = {{41, 100}, {42, 50}, {43, 10}};

}  // namespace

TEST_F(MspReader, Dialects) {
    const struct {
        const char* what;
        std::string text;
        std::vector<rec> want;
    } rows[] = {
        {"NIST: pairs by ';' and blanks, several on a line",
         "Name: Acetone\nDB#: 12\nFormula: C3H6O\nNum Peaks: 5\n41 100; 42 50; 43 10\n"
         "58 7 59 1\n\nName: B\nNum Peaks: 1\n50 999\n",
         {{"Acetone", "", "C3H6O", "12", {{41, 100}, {42, 50}, {43, 10}, {58, 7}, {59, 1}}, 1},
          {"B", "", "", "", {{50, 999}}, 8}}},
        {"MoNA/MassBank: quotes inside Comments, Synon lines",
         "Name: Caffeine\nSynon: $:00in-source\nDB#: MSBNK-X-1\nInChIKey: "
         "RYYVLZVUVIJVGH-UHFFFAOYSA-N\nComments: \"SMILES=CN1C=NC2=C1C(=O)\" \"note=a \"quoted\" "
         "word: 41 100\" \"computed mass=194.08\"\nNum Peaks: 3\n41 100\n42 50\n43 10\n",
         {{"Caffeine", "RYYVLZVUVIJVGH-UHFFFAOYSA-N", "", "MSBNK-X-1", p3, 1}}},
        {"MS-DIAL/RIKEN: upper-case keys, name in the middle, tabs",
         "PRECURSORMZ: 195.08\nPRECURSORTYPE: [M]+\nNAME: Theine\nFORMULA: C8H10N4O2\n"
         "INCHIKEY: RYYVLZVUVIJVGH-UHFFFAOYSA-N\nID: 77\nNUM PEAKS: 3\n41\t100\n42\t50\n43\t10\n",
         {{"Theine", "RYYVLZVUVIJVGH-UHFFFAOYSA-N", "C8H10N4O2", "77", p3, 1}}},
        {"matchms: COMPOUND_NAME and long quoted annotations",
         "COMPOUND_NAME: X\nnum peaks: 3\n41 100 \"C3H5+ 41.0386; also 42 50\"\n42 50 \"?\"\n"
         "43 10\t\"C2H3O\"\n",
         {{"X", "", "", "", p3, 1}}},
        {"Golm: m/z:intensity pairs, five on a line",
         "Name: G\nNum Peaks: 6\n70:12 71:8 72:999 73:85 74:12\n75 : 3\n",
         {{"G", "", "", "", {{70, 12}, {71, 8}, {72, 999}, {73, 85}, {74, 12}, {75, 3}}, 1}}},
        {"CRLF line ends and a byte-order mark",
         "\xEF\xBB\xBFName: A \r\nNum Peaks: 3\r\n41 100\r\n42 50\r\n43 10\r\n\r\nName: B\r\n"
         "Num Peaks: 1\r\n7 1\r\n",
         {{"A", "", "", "", p3, 1}, {"B", "", "", "", {{7, 1}}, 7}}},
        {"keys in any case",
         "name: a\nNum peaks: 3\n41 100\n42 50\n43 10\n\nNAME: b\nnum_peaks: 3\n41 100 42 50 43 10\n",
         {{"a", "", "", "", p3, 1}, {"b", "", "", "", p3, 7}}},
        {"decimals and exponents",
         "Name: E\nNum Peaks: 4\n4.1e1 1.5E+02\n41.5 1e-3\n+42 .5\n43.25 7.\n",
         {{"E", "", "", "", {{41, 150}, {41.5, 0.001}, {42, 0.5}, {43.25, 7}}, 1}}},
        {"several blank lines, none at the end, blanks around",
         "\n\n  Name: A\n Num Peaks: 3 \n  41 100\n42 50  \n43 10\n\n\n\n \t\nName: B\nNum Peaks: 1\n1 1",
         {{"A", "", "", "", p3, 3}, {"B", "", "", "", {{1, 1}}, 12}}},
        {"records that end where their peaks are complete",
         "Name: A\nNum Peaks: 3\n41 100\n42 50\n43 10\nName: B\nNum Peaks: 1\n44 1\nNAME: C\n"
         "Num Peaks: 1\n45 2\n",
         {{"A", "", "", "", p3, 1}, {"B", "", "", "", {{44, 1}}, 6}, {"C", "", "", "", {{45, 2}}, 9}}},
        {"without Num Peaks, a key line after the peaks begins the next record",
         "Name: A\n41 100\n42 50\n43 10\nName: B\n44 1\n",
         {{"A", "", "", "", p3, 1}, {"B", "", "", "", {{44, 1}}, 5}}},
        {"a record without a name", "Num Peaks: 3\n41 100\n42 50\n43 10\n",
         {{"", "", "", "", p3, 1}}},
        {"a line as long as the limit, with CRLF",
         "Name: " + std::string(vistra::msp_max_line - 6, 'n') + "\r\nNum Peaks: 1\r\n41 1\r\n",
         {{std::string(vistra::msp_max_line - 6, 'n'), "", "", "", {{41, 1}}, 1}}},
        {"the first of a repeated field; free text in a header passed over",
         "Name: first\nName: second\nthis line says nothing\nNum Peaks: 3\n41 100\n42 50\n43 10\n",
         {{"first", "", "", "", p3, 1}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const result got = read_all(write(r.text));
        // The streamed text is evaluated only when the check fails, and then there is a first
        // warning to index.
        EXPECT_TRUE(got.warnings.empty()) << got.warnings[0].line << " " << got.warnings[0].reason;
        // The loop below indexes both lists by the expected size, so a differing count has to end
        // the test here.
        ASSERT_EQ(got.records.size(), r.want.size());
        for (std::size_t i = 0; i < r.want.size(); ++i) {
            const rec &g = got.records[i], &w = r.want[i];
            EXPECT_EQ(g.name, w.name);
            EXPECT_EQ(g.inchikey, w.inchikey);
            EXPECT_EQ(g.formula, w.formula);
            EXPECT_EQ(g.id, w.id);
            EXPECT_EQ(g.peaks, w.peaks);
            EXPECT_EQ(g.line, w.line);
        }
        EXPECT_EQ(got.read, r.want.size());
        EXPECT_EQ(got.skipped, 0u);
    }
}

// Each damaged record is skipped with its line and reason; the records around it are still read.
// The damage follows a first record longer than the start that is checked for binary content,
// where a NUL byte would refuse the whole file.
TEST_F(MspReader, DamagedRecordsSkipped) {
    const std::string pad =
        "Name: pad\nComments: " + std::string(70000, 'c') + "\nNum Peaks: 1\n1 1\n\n";
    const std::size_t pad_lines = 5;
    // The leading newline puts a blank line after the damaged record, which gives the reader a
    // clear place to resume.
    const std::string good = "\nName: good\nNum Peaks: 1\n99 9\n";
    const struct {
        const char* what;
        std::string text;
        // Counted within the row's own text. A wrong count is reported at the Num Peaks line, an
        // unreadable peak or an overlong line at that line itself, and a record without peaks at
        // its first line.
        std::size_t line;
        std::string reason;
    } rows[] = {
        {"fewer peaks than Num Peaks", "Name: A\nNum Peaks: 3\n41 100\n42 50\n", 2,
         "Num Peaks is 3 but the record has 2 peaks"},
        {"more peak lines than Num Peaks", "Name: A\nNum Peaks: 1\n41 100\n42 50\n", 2,
         "Num Peaks is 1 but the record has more peaks"},
        {"more pairs on the line than Num Peaks", "Name: A\nNum Peaks: 1\n41 100 42 50\n", 2,
         "Num Peaks is 1 but the record has more peaks"},
        {"an odd number on a peak line", "Name: A\nNum Peaks: 2\n41 100\n42 50 43\n", 4,
         "peak line is not pairs of m/z and intensity"},
        {"text among the peaks", "Name: A\nNum Peaks: 2\n41 100\nforty-two 50\n42 1\n", 4,
         "peak line is not pairs of m/z and intensity"},
        {"glued text", "Name: A\nNum Peaks: 1\n41 100x\n", 3,
         "peak line is not pairs of m/z and intensity"},
        {"a decimal comma", "Name: A\nNum Peaks: 1\n41,5 100\n", 3,
         "peak line is not pairs of m/z and intensity"},
        {"a hexadecimal number", "Name: A\nNum Peaks: 1\n0x29 100\n", 3,
         "peak line is not pairs of m/z and intensity"},
        {"two signs", "Name: A\nNum Peaks: 2\n41 100\n+-42 1\n", 4,
         "peak line is not pairs of m/z and intensity"},
        {"no peaks", "Name: A\nNum Peaks: 0\n", 1, "record has no peaks"},
        {"no peaks and no Num Peaks", "Name: A\nComments: none\n", 1, "record has no peaks"},
        {"Num Peaks not a count", "Name: A\nNum Peaks: many\n41 100\n", 2,
         "Num Peaks is not a count"},
        {"negative Num Peaks", "Name: A\nNum Peaks: -1\n41 100\n", 2, "Num Peaks is not a count"},
        {"Num Peaks beyond the limit", "Name: A\nNum Peaks: 99999999999\n41 100\n", 2,
         "record has more than 1000000 peaks"},
        {"NUL in a header line", std::string("Name: A") + '\0' + "B\nNum Peaks: 1\n41 100\n", 1,
         "NUL byte in a header line"},
        {"NUL in a peak line", std::string("Name: A\nNum Peaks: 1\n41") + '\0' + " 100\n", 3,
         "peak line is not pairs of m/z and intensity"},
        {"a line longer than the limit",
         "Name: A\nComments: " + std::string(vistra::msp_max_line, 'x') + "\nNum Peaks: 1\n41 1\n",
         2, "line longer than 1048576 bytes"},
        {"a line one byte longer than the limit",
         "Name: A\nC: " + std::string(vistra::msp_max_line - 2, 'x') + "\nNum Peaks: 1\n41 1\n",
         2, "line longer than 1048576 bytes"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const result got = read_all(write(pad + r.text + good));
        // One damaged record gives one warning, even where more lines follow the damage, as in the
        // row with text among the peaks: the rest of that record is passed over silently.
        ASSERT_EQ(got.warnings.size(), 1u);
        EXPECT_EQ(got.warnings[0].line, r.line + pad_lines);
        EXPECT_EQ(got.warnings[0].reason, r.reason);
        ASSERT_EQ(got.records.size(), 2u);
        EXPECT_EQ(got.records[0].name, "pad");
        EXPECT_EQ(got.records[1].name, "good");
        // A skipped record does not count as read: of the three records in the file, two are read
        // and one is skipped.
        EXPECT_EQ(got.read, 2u);
        EXPECT_EQ(got.skipped, 1u);
    }
    // The text names the file as it was given, except that "-" becomes "standard input".
    EXPECT_EQ(vistra::msp_warning_text("lib.msp", {12, "record has no peaks"}),
              "lib.msp line 12: record has no peaks; record skipped");
    EXPECT_EQ(vistra::msp_warning_text("-", {3, "x"}), "standard input line 3: x; record skipped");
}

// Values that are numbers but not usable peaks stay as read: preparing the spectrum drops them.
TEST_F(MspReader, NonFiniteValuesKeptAsRead) {
    // A number too large for a double, 1e999, reads as infinity and one too small, 1e-400, as
    // zero. Neither makes the line a damaged one, so the record keeps its four peaks.
    const result got =
        read_all(write("Name: A\nNum Peaks: 4\n41 nan\n42 inf\n43 1e999\n-44 1e-400\n"));
    ASSERT_EQ(got.records.size(), 1u);
    const auto& p = got.records[0].peaks;
    ASSERT_EQ(p.size(), 4u);
    // NaN compares unequal to everything, itself included, so it needs isnan.
    EXPECT_TRUE(std::isnan(p[0].inten));
    EXPECT_EQ(p[1].inten, INFINITY);
    EXPECT_EQ(p[2].inten, INFINITY);
    EXPECT_EQ(p[3].mz, -44);
    EXPECT_EQ(p[3].inten, 0.0);
}

// Every number is the double nearest its decimal text, in each of its written forms.
TEST_F(MspReader, NumbersExact) {
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    vistra::xoshiro256ss g = vistra::xoshiro256ss::seeded(3);
    std::vector<std::string> texts;
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t x = g.next();
        // The shift of 0 to 49 bits varies the length, up to 20 digits. Beyond 17 digits the text
        // holds more than a double can, so the rounding is put to the test too.
        std::string digits = std::to_string(x >> (x % 50));
        // The point may fall before the first digit, between two, or after the last one: 123 can
        // become .123, 1.23 or "123.". In the last place it is left out when x is divisible by 3,
        // which gives plain integers.
        const int point = static_cast<int>((x >> 8) % (digits.size() + 1));
        std::string t = digits.substr(0, point) + (point < int(digits.size()) || x % 3 ? "." : "") +
                        digits.substr(point);
        if (t == ".") t = "0.5";
        // Exponents run from -20 to 19. With at most 20 digits the values stay well within the
        // range of a double, so neither infinity nor underflow enters this test.
        if (x % 7 == 0) t += "e" + std::to_string(static_cast<int>((x >> 20) % 40) - 20);
        if (x % 5 == 0) t = "-" + t;
        texts.push_back(t);
    }
    std::string text = "Name: N\nNum Peaks: " + std::to_string(texts.size() / 2) + "\n";
    // Texts at even indexes become m/z values and those at odd indexes intensities, so texts i and
    // i + 1 belong to peak i / 2.
    for (std::size_t i = 0; i + 1 < texts.size(); i += 2) text += texts[i] + " " + texts[i + 1] + "\n";
    const result got = read_all(write(text));
    ASSERT_EQ(got.records.size(), 1u);
    ASSERT_EQ(got.records[0].peaks.size(), texts.size() / 2);
    for (std::size_t i = 0; i + 1 < texts.size(); i += 2) {
        const peak& p = got.records[0].peaks[i / 2];
        // strtod is the independent reference, and the comparison is exact, without a tolerance.
        // It reads the point as the decimal sign under the default "C" locale.
        EXPECT_EQ(p.mz, std::strtod(texts[i].c_str(), nullptr)) << texts[i];
        EXPECT_EQ(p.inten, std::strtod(texts[i + 1].c_str(), nullptr)) << texts[i + 1];
    }
}

// A refusal concerns the whole file: the binary row holds a complete record before its NUL byte
// and still gives none. The UTF-16 text is built with its length of 14 bytes, since its first NUL
// would otherwise end it after one letter.
TEST_F(MspReader, FilesThatAreNotMspRefused) {
    const struct {
        const char* what;
        std::string text;
        std::string message;
    } rows[] = {
        {"empty", "", ": empty file, not an MSP library"},
        {"binary", std::string("Name: A\nNum Peaks: 1\n41 1\n") + '\0' + "\x01\x02",
         ": binary content, not an MSP library"},
        {"UTF-16", std::string("N\0a\0m\0e\0:\0 \0A\0", 14), ": binary content, not an MSP library"},
        {"other text", "##TITLE=x\n##PEAK TABLE=(XY..XY)\n41,100\n##END=\n",
         ": not an MSP library (no Name or Num Peaks line)"},
    };
    for (const auto& r : rows) {
        const std::string p = write(r.text);
        EXPECT_EQ(refusal(p), p + r.message) << r.what;
    }
    const std::string missing = (dir / "none.msp").string();
    // Only the start is compared, because the rest of the message is the reason for the failed
    // opening, whose wording may differ between systems.
    EXPECT_EQ(refusal(missing).rfind("cannot open " + missing + ": ", 0), 0u);
    EXPECT_EQ(refusal(dir.string()), "cannot open " + dir.string() + ": it is a directory");

    // A byte-order mark and leading blanks do not hide the key, and a Num Peaks line is enough
    // without a name. The key must begin its line, though: inside "##TITLE=Name: x" it does not
    // count.
    EXPECT_TRUE(vistra::looks_like_msp("\xEF\xBB\xBF  NAME: x\n"));
    EXPECT_TRUE(vistra::looks_like_msp("Comments: a\nNum peaks: 2\n"));
    EXPECT_FALSE(vistra::looks_like_msp("##TITLE=Name: x\n"));
    EXPECT_FALSE(vistra::looks_like_msp("41 100\n"));
}

// Standard input as "-"; and a library many buffers long, its lines cut at every point of a
// buffer, read the same.
TEST_F(MspReader, StandardInputAndLongFiles) {
    std::string text;
    std::size_t peaks = 0;
    // Comment lengths cycle through 97 values, peak counts through 13 and blank lines through 3.
    // These share no factor, so the combination repeats only after 3783 records and the line
    // starts keep shifting against any fixed buffer size.
    for (int r = 0; r < 30000; ++r) {
        text += "Name: compound " + std::to_string(r) + "\nComments: \"" +
                std::string(static_cast<std::size_t>(r % 97), 'c') + "\"\nNum Peaks: " +
                std::to_string(r % 13 + 1) + "\n";
        // The loop includes its upper end, so it writes r % 13 + 1 peaks, as declared above.
        // Record 5 has six, from 40 with intensity 5 to 45 with intensity 10.
        for (int k = 0; k <= r % 13; ++k) text += std::to_string(40 + k) + " " + std::to_string(r % 1000 + k) + "\n";
        peaks += static_cast<std::size_t>(r % 13 + 1);
        text += r % 3 ? "\n" : "\n\n\n";
    }
    const std::string path = write(text);
    const result file = read_all(path);
    ASSERT_EQ(file.records.size(), 30000u);
    std::size_t seen = 0;
    for (std::size_t r = 0; r < file.records.size(); ++r) {
        EXPECT_EQ(file.records[r].name, "compound " + std::to_string(r));
        seen += file.records[r].peaks.size();
    }
    EXPECT_EQ(seen, peaks);
    EXPECT_TRUE(file.warnings.empty());

    // Descriptor 0 is saved before the file takes its place, and put back once read_all has
    // returned and its reader is gone. Otherwise later tests in this process would have the
    // library as their input.
    const int saved = ::dup(0);
    const int fd = ::open(path.c_str(), O_RDONLY);
    // Checked before descriptor 0 is replaced, so a failed open leaves standard input as it was.
    ASSERT_GE(fd, 0);
    ::dup2(fd, 0);
    ::close(fd);
    const result in = read_all("-");
    ::dup2(saved, 0);
    ::close(saved);
    // Compared only after standard input is restored, since a failed assertion leaves the test at
    // once. Equal counts and equal last peaks show that both readings reached the end in step.
    ASSERT_EQ(in.records.size(), file.records.size());
    EXPECT_EQ(in.records.back().peaks, file.records.back().peaks);
}

// The shared real library: every record read, spot values as the file gives them.
TEST(MspReaderMassBank, ReadsTheSharedLibrary) {
    const std::string path = VISTRA_MASSBANK_MSP;
    // Without the library the test is skipped, not failed, and the message gives the path that was
    // tried.
    if (!fs::exists(path)) GTEST_SKIP() << "massbank-gc-ei.msp not found (" << path << ")";

    // The totals, counted the plain way.
    std::ifstream in(path);
    std::size_t names = 0, keys = 0, declared = 0;
    // These counts do not use the reader, so they can confirm its results. They rely on the
    // library writing its keys in exactly this case and spacing; the 11 in substr is the length of
    // "Num Peaks: ".
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Name: ", 0) == 0) ++names;
        if (line.rfind("InChIKey: ", 0) == 0) ++keys;
        if (line.rfind("Num Peaks: ", 0) == 0) declared += std::stoul(line.substr(11));
    }

    const result got = read_all(path);
    EXPECT_TRUE(got.warnings.empty());
    ASSERT_EQ(got.records.size(), 1460u);
    EXPECT_EQ(names, 1460u);
    std::size_t with_key = 0, peaks = 0;
    for (const rec& r : got.records) {
        // The comparison adds 1 for a record with a key and 0 for one without, as some records
        // have none.
        with_key += !r.inchikey.empty();
        peaks += r.peaks.size();
        EXPECT_FALSE(r.name.empty());
        EXPECT_EQ(r.id.rfind("MSBNK-", 0), 0u) << r.id;
    }
    EXPECT_EQ(with_key, keys);
    // This and the 1460 records are fixed figures of the shared library, as are the spot values
    // below; a changed library needs them updated, while the totals counted above follow the file.
    EXPECT_EQ(with_key, 1299u);
    EXPECT_EQ(peaks, declared);

    const rec& first = got.records.front();
    EXPECT_EQ(first.name, "1,10-Phenanthroline");
    EXPECT_EQ(first.inchikey, "DGEZNRSVGBDHLK-UHFFFAOYSA-N");
    EXPECT_EQ(first.formula, "C12H8N2");
    EXPECT_EQ(first.id, "MSBNK-Kazusa-KZ000001");
    ASSERT_EQ(first.peaks.size(), 55u);
    // The parentheses around the peak are needed: the preprocessor would otherwise split the
    // macro's arguments at the comma within the braces.
    EXPECT_EQ(first.peaks[0], (peak{84, 4}));
    EXPECT_EQ(first.peaks[6], (peak{90, 162}));
    EXPECT_EQ(first.line, 1u);
}
