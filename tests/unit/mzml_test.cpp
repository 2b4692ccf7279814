// result.mzML from a spectrum and listing filled in directly, its arrays decoded here; and the
// options that ask for it.
#include "output/mzml.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>

#include "driver/cmdline.hpp"
#include "scratch_dir.hpp"

namespace vistra {
namespace {

using scratch::right16;

// Gathers six bits per character and takes out a byte as soon as eight are there. Expects plain
// base64 without line breaks; padding ends the data.
std::vector<double> decode_doubles(const std::string& b64) {
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<unsigned char> bytes;
    std::uint32_t acc = 0;
    int bits = 0;
    for (const char c : b64) {
        if (c == '=') break;
        acc = (acc << 6) | static_cast<std::uint32_t>(digits.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // Bits of earlier bytes may still stand above these eight; the cast drops them. After
            // two characters, 12 bits are held: the upper 8 go out and 4 wait for the next
            // character.
            bytes.push_back(static_cast<unsigned char>(acc >> bits));
        }
    }
    EXPECT_EQ(bytes.size() % 8, 0u);
    std::vector<double> v(bytes.size() / 8);
    for (std::size_t i = 0; i < v.size(); ++i) {
        std::uint64_t u = 0;
        // The arrays are little-endian, so the last byte is taken first and ends up on top.
        // Building the value by shifts makes the result independent of the byte order of the
        // machine running the test.
        for (int b = 7; b >= 0; --b) u = (u << 8) | bytes[i * 8 + static_cast<std::size_t>(b)];
        std::memcpy(&v[i], &u, 8);
    }
    return v;
}

// Every <binary> text with its encodedLength, in file order.
std::vector<std::pair<std::string, std::size_t>> binaries(const std::string& text) {
    std::vector<std::pair<std::string, std::size_t>> found;
    for (std::size_t at = 0; (at = text.find("encodedLength=\"", at)) != std::string::npos;) {
        // 15 is the length of the searched text, so the number starts right there and stoul stops
        // at the closing quote. The length is returned as the file states it, for the caller to
        // compare with the real one.
        const std::size_t len = std::stoul(text.substr(at + 15));
        const std::size_t b = text.find("<binary>", at) + 8;
        found.emplace_back(text.substr(b, text.find("</binary>", b) - b), len);
        // The search goes on from the data just read, which moves it past this attribute.
        at = b;
    }
    return found;
}

// Smallest input with a peak on both sides of each cutoff. Intensities are percentages of tmax, so
// a count of 8 is 100.
struct mzml_fixture {
    settings cfg;
    spectrum sp;
    normalisation norm;
    mzml_fixture() {
        // Holds characters that XML must escape, a control character and a byte that is not valid
        // UTF-8.
        cfg.fname = "a&b<\"c\x01\xff.res";
        cfg.mzml = mzml_spectra::exact;
        sp.mol = {{{1, 7}, {6, 7}}, false};
        norm.tmax = 8;
        sp.tmass[5] = 16;   // below mz_min
        sp.tmass[91] = 8;
        // Differs on purpose from the exact peak of 0.600000: 6.25 % here against 7.5 % there
        // shows which source a spectrum was made from.
        sp.tmass[92] = 0.5;
        exact("91.0542", "8.000000", "C7H7");
        exact("92.0576", "0.600000", "C7H7");
        // Just under a thousandth of tmax, which would be 0.008.
        exact("92.0600", "0.007999", "C7H7");   // below scale 1: not listed
    }
    // Both tables get the same key, which ties the formula to its value.
    void exact(const std::string& mass, const std::string& value, const std::string& formula) {
        sp.tdict.set(right16(mass), right16(value));
        sp.mdict.set(right16(mass), formula);
    }
    std::string text() const { return mzml_text(cfg, sp, norm, list_exact_masses(sp)); }
};

TEST(mzml, exact_mass_spectrum_as_accuratemass_lists_it) {
    const std::string t = mzml_fixture().text();
    EXPECT_EQ(t.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<mzML ", 0), 0u);
    EXPECT_EQ(t.substr(t.size() - 8), "</mzML>\n");
    // The pieces are searched for one by one, so this fixes their wording but not their order in
    // the file.
    for (const char* piece :
         {"<spectrumList count=\"1\"", "<spectrum index=\"0\" id=\"scan=1\" "
                                       "defaultArrayLength=\"2\">",
          "accession=\"MS:1000579\" name=\"MS1 spectrum\"",
          "accession=\"MS:1000127\" name=\"centroid spectrum\"",
          "accession=\"MS:1000511\" name=\"ms level\" value=\"1\"",
          "accession=\"MS:1000523\" name=\"64-bit float\"",
          "accession=\"MS:1000576\" name=\"no compression\"",
          "accession=\"MS:1000514\" name=\"m/z array\"",
          "accession=\"MS:1000515\" name=\"intensity array\"",
          "name=\"base peak m/z\" value=\"91.0542\"",
          // Escaped for XML; a control character and a byte that is not UTF-8 become '?'.
          "value=\"C7H7 in-silico EI spectrum (a&amp;b&lt;&quot;c??.res), exact-mass peaks\""})
        EXPECT_NE(t.find(piece), std::string::npos) << piece << "\n" << t;
    // With the exact setting the integer-mass spectrum must not be written.
    EXPECT_EQ(t.find("id=\"scan=2\""), std::string::npos);
    const auto arrays = binaries(t);
    ASSERT_EQ(arrays.size(), 2u) << t;
    // encodedLength has to count the base64 characters, not the decoded bytes.
    for (const auto& [data, len] : arrays) EXPECT_EQ(data.size(), len);
    // The m/z array comes first, the intensities second; 92.0600 is missing from both.
    EXPECT_EQ(decode_doubles(arrays[0].first), (std::vector<double>{91.0542, 92.0576}));
    EXPECT_EQ(decode_doubles(arrays[1].first), (std::vector<double>{100, 7.5}));
}

TEST(mzml, integer_mass_spectrum_on_request_and_empty_spectra) {
    mzml_fixture f;
    f.cfg.mzml = mzml_spectra::exact_and_integer;
    // Keeps the count at mass 5 out of the integer spectrum, where it would stand at 200 %.
    f.cfg.mz_min = 10;
    std::string t = f.text();
    EXPECT_NE(t.find("<spectrumList count=\"2\""), std::string::npos);
    EXPECT_NE(t.find("<spectrum index=\"1\" id=\"scan=2\" defaultArrayLength=\"2\">"),
              std::string::npos) << t;
    auto arrays = binaries(t);
    ASSERT_EQ(arrays.size(), 4u);
    // Arrays 2 and 3 belong to the second spectrum, which takes its values from tmass: 0.5 / 8 =
    // 6.25 %.
    EXPECT_EQ(decode_doubles(arrays[2].first), (std::vector<double>{91, 92}));
    EXPECT_EQ(decode_doubles(arrays[3].first), (std::vector<double>{100, 6.25}));

    // No exact masses (-i): an empty spectrum with empty arrays, no base peak.
    f.sp.tdict.init(1024);
    f.sp.mdict.init(1024);
    t = f.text();
    EXPECT_NE(t.find("id=\"scan=1\" defaultArrayLength=\"0\">"), std::string::npos);
    EXPECT_EQ(t.find("base peak m/z\" value=\"91.0542"), std::string::npos);
    arrays = binaries(t);
    // Still four arrays: the integer spectrum does not depend on the emptied tables, and the empty
    // one keeps its pair.
    ASSERT_EQ(arrays.size(), 4u);
    EXPECT_EQ(arrays[0], (std::pair<std::string, std::size_t>{"", 0}));
}

TEST(mzml, base64_of_little_endian_doubles) {
    mzml_fixture f;
    // Clears the fixture's masses so that the m/z array is exactly the three below. Three doubles
    // are 24 bytes, which encode to 32 characters without padding.
    f.sp.tdict.init(1024);
    f.sp.mdict.init(1024);
    f.exact("1.0000", "1.000000", "H1");
    f.exact("2.0000", "1.000000", "H2");
    f.exact("3.0000", "1.000000", "H3");
    const auto arrays = binaries(f.text());
    ASSERT_EQ(arrays.size(), 2u);
    // 1.0 is 00 00 00 00 00 00 f0 3f, 2.0 00 .. 00 40, 3.0 00 .. 08 40.
    EXPECT_EQ(arrays[0].first, "AAAAAAAA8D8AAAAAAAAAQAAAAAAAAAhA");
}

TEST(mzml, options_ask_for_it_and_the_other_tools_spelling_is_warned_of) {
    // Asking for both spectra is not undone by a later plain --export=mzML, and the spelling is
    // case-sensitive. In the last case 200 becomes the lower mass limit, since --mzML is taken as
    // -m.
    const struct {
        std::vector<const char*> args;
        mzml_spectra mzml;
        int mz_min;
        std::string err;
    } cases[] = {
        {{}, mzml_spectra::none, 10, ""},
        {{"--export=mzML"}, mzml_spectra::exact, 10, ""},
        {{"--export=mzML+integer"}, mzml_spectra::exact_and_integer, 10, ""},
        {{"--export=mzML+integer", "--export=mzML"}, mzml_spectra::exact_and_integer, 10, ""},
        {{"-m", "50", "--export=mzML"}, mzml_spectra::exact, 50, ""},
        {{"--export=mzml"},
         mzml_spectra::none,
         10,
         "vistra: warning: --export=mzml matches no option and is ignored (did you mean "
         "--export=mzML?)\n"},
        {{"--mzML", "200"},
         mzml_spectra::none,
         200,
         "vistra: warning: --mzML is read as -m (an option counts wherever it stands in an "
         "argument) and writes no result.mzML; write --export=mzML\n"},
    };
    for (const auto& c : cases) {
        // The program name comes first, as in a real argument list.
        std::vector<const char*> argv{"vistra"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::ostringstream out, err;
        console con(out, err);
        const settings cfg = read_command_line(static_cast<int>(argv.size()), argv.data(), con);
        const std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(cfg.mzml, c.mzml) << what;
        EXPECT_EQ(cfg.mz_min, c.mz_min) << what;
        // Compared in full, so the cases with an empty text also require that no warning is
        // printed.
        EXPECT_EQ(err.str(), c.err) << what;
    }
}

}  // namespace
}  // namespace vistra
