// result.json from a spectrum, listing and agreement filled in directly.
#include "output/result_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "scratch_dir.hpp"

namespace vistra {
namespace {

using scratch::right16;

// Holds a complete set of inputs for result_json with values small enough to check by hand. Tests
// change the public members first and then call text(), which builds the JSON from their current
// state.
struct json_fixture {
    settings cfg;
    first_pass_counts counts{5, 6, 3};
    spectrum sp;
    normalisation norm;
    measured_spectrum exp;
    std::optional<agreement> agr = agreement{8.158576413707282, 55, 98.181816f, 0.7786};

    json_fixture() {
        cfg.fname = "zurak.res";
        cfg.res_kind = record_layout::ei;
        sp.mol = {{{1, 7}, {6, 7}}, false};
        sp.ncharged = 3;
        // With 3 charged, the counts 2 and 1 become shares of 66.67 and 33.33 percent.
        sp.jal[1] = 2;
        sp.jal[2] = 1;
        // The index is the run number in the output. Run 1 with 1.0 is complete and run 4 is
        // listed as the checksum error [4, 0.9], which gives 2 successful runs, 1 of them
        // complete.
        sp.checksum2[1] = 1.0;
        sp.checksum2[4] = 0.9;
        sp.checksum2[9] = 1e-7;   // absent
        // The 100 percent mark for the integer masses: 8 at mass 91 gives 100 and 0.5 at mass 92
        // gives 6.25.
        norm.tmax = 8;
        sp.tmass[5] = 16;    // below mz_min
        sp.tmass[91] = 8;
        sp.tmass[92] = 0.5;
        // The largest exact-mass value, so the others are relative to it: 0.6 / 8 gives 7.5
        // percent and 1 / 8 gives 12.5, while 0.007999 / 8 falls just short of a thousandth.
        exact("91.0542", "8.000000", "C7H7");
        exact("92.0576", "0.600000", "C6H7[5]1");   // the 13C peak of C7H7 would be 92.0576
        exact("92.0600", "0.007999", "C7H7");       // below scale 1: not listed
        exact("93.0000", "1.000000", "C 7");        // no sum formula
        exp.have_exp = true;
        // Measured intensities are divided by this scale, so 9999 / 99.99 comes out as 100.
        exp.maxy = 99.99;
        exp.iexp = {{91, 9999}, {92.5, 0}};
    }
    // Value and formula sit in two tables joined only by the key, so both entries must use the
    // same padded mass text.
    void exact(const std::string& mass, const std::string& value, const std::string& formula) {
        sp.tdict.set(right16(mass), right16(value));
        sp.mdict.set(right16(mass), formula);
    }
    // The exact-mass list is derived anew on each call, so changes a test makes to sp reach it as
    // well.
    std::string text() const {
        return result_json(cfg, counts, sp, norm, list_exact_masses(sp), exp, "exp.dat", agr);
    }
};

// Finds a piece anywhere in the text. Order is checked only within a piece, which is why some
// pieces span several lines.
bool has(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

TEST(result_json, one_object_with_every_part_of_the_run) {
    const std::string t = json_fixture().text();
    EXPECT_EQ(t.substr(0, 2), "{\n");
    EXPECT_EQ(t.substr(t.size() - 3), "\n}\n");
    for (const char* piece : {
             "\"program\": {\"name\": \"vistra\", \"version\": \"5.2.0\"},",
             "\"result_file\": {\"name\": \"zurak.res\", \"layout\": \"EI\"},",
             "\"charge_threshold\": 0.001,", "\"all_fragments\": false,", "\"seed\": null,",
             "\"mzml\": null\n",
             "\"formula\": \"C7H7\",", "\"mw\": 91,", "\"exact_mass\": 91.054775,",
             "\"guessed\": false\n",
             "\"records\": 6,", "\"in_generation\": 5,", "\"charged\": 3,", "\"used\": 3,",
             "\"max_atoms\": 3,",
             "\"successful_runs\": 2,", "\"complete\": 1,",
             "\"checksum_errors\": [\n      [4, 0.9]\n    ]",
             "\"counts\": [0, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0],",
             "\"shares\": [0, 66.666664, 33.333332, 0, 0, 0, 0, 0, 0, 0, 0]",
             // From mz_min up, in percent of tmax.
             "\"counts_of_100_percent\": 8,", "\"peaks\": [\n      [91, 100],\n      [92, 6.25]\n    ]",
             // As accuratemass.jdx lists them; the shift of the pseudo-element formula's peak
             // from its own monoisotopic mass (C6H7 + 5 = 84.0578) is 8.
             "\"largest\": 8,",
             "      [91.0542, 100, \"C7H7\", 0],\n      [92.0576, 7.5, \"C6H7[5]1\", 8],\n"
             "      [93, 12.5, null, null]\n",
             "\"file\": \"exp.dat\",", "\"scale\": 99.99,",
             "\"peaks\": [\n      [91, 100],\n      [92.5, 0]\n    ]",
             "\"mad\": 8.158576413707282,", "\"above_5_percent\": 55,", "\"found\": 98.181816,",
             "\"score\": 0.7786\n"})
        EXPECT_TRUE(has(t, piece)) << piece << "\n" << t;
    // The peak at 92.0600 would be written without trailing zeros, so this shorter text catches it
    // and does not match 92.0576.
    EXPECT_FALSE(has(t, "92.06"));
}

TEST(result_json, values_without_a_value_are_null) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    json_fixture f;
    f.agr = agreement{nan, 0, std::numeric_limits<float>::quiet_NaN(), nan};
    // The counts in jal stay, but there is no total to divide by, so every share becomes null.
    f.sp.ncharged = 0;
    f.sp.mol = {};
    f.norm.tmax = 0;
    f.cfg.wdth = std::numeric_limits<double>::infinity();
    f.cfg.chrg_thr = -1000;
    // The largest 64-bit value. A double cannot hold it exactly, so passing through one would
    // change the digits.
    f.cfg.seed = 18446744073709551615ULL;
    f.cfg.mzml = mzml_spectra::exact_and_integer;
    // Only the mass is without a value: it becomes null, while the intensity is still written as 5
    // / 99.99.
    f.exp.iexp = {{nan, 5}};
    const std::string t = f.text();
    for (const char* piece :
         {"\"mad\": null,", "\"found\": null,", "\"score\": null\n", "\"formula\": null,",
          "\"mw\": null,", "\"exact_mass\": null,", "\"guessed\": true\n",
          "\"shares\": [null, null, null, null, null, null, null, null, null, null, null]",
          "\"broadening_width\": null,", "\"charge_threshold\": -1000,",
          "\"all_fragments\": true,", "\"seed\": 18446744073709551615,",
          "\"mzml\": \"exact_and_integer\"", "[null, 0.05000500050005001]"})
        EXPECT_TRUE(has(t, piece)) << piece << "\n" << t;
    // A percent without value (tmax 0) stays a peak, with null.
    EXPECT_TRUE(has(t, "\"counts_of_100_percent\": 0,\n    \"peaks\": [\n      [91, null],")) << t;
    // JSON has no literal for NaN or infinity. Searching the whole text also covers numbers not
    // named in the pieces above.
    for (const char* word : {"NaN", "nan", "Inf", "inf"}) EXPECT_FALSE(has(t, word)) << word;
}

TEST(result_json, measured_spectrum_and_agreement_absent_the_file_named) {
    json_fixture f;
    f.exp = {};
    f.agr.reset();
    // The quotes and the backslash must be escaped. The byte 0xff is never valid in UTF-8 and is
    // expected back as U+FFFD, the bytes ef bf bd.
    f.cfg.fname = "run \"1\"\\\xff.res";
    f.cfg.res_kind = record_layout::cid;
    const std::string t = f.text();
    EXPECT_TRUE(has(t, "\"measured\": null,\n  \"agreement\": null\n}")) << t;
    EXPECT_TRUE(has(t, "{\"name\": \"run \\\"1\\\"\\\\\xef\xbf\xbd.res\", \"layout\": \"CID\"}"))
        << t;
    // A measured spectrum that is present but has no peaks gives an object with an empty list,
    // unlike the null for an absent one.
    const std::string other =
        result_json(f.cfg, f.counts, f.sp, f.norm, list_exact_masses(f.sp),
                    measured_spectrum{true, {}, 1.0, 0}, "library.msp", std::nullopt);
    EXPECT_TRUE(has(other, "\"measured\": {\n    \"file\": \"library.msp\",\n    \"scale\": 1,\n"
                           "    \"peaks\": []\n  },"))
        << other;
}

}  // namespace
}  // namespace vistra
