// result.msp from a spectrum, listing and agreement filled in directly.
#include "output/msp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>

#include "scratch_dir.hpp"
#include "support/stop.hpp"

namespace fs = std::filesystem;

namespace vistra {
namespace {

using scratch::right16;

// Sorting puts the atoms in order of atomic number, so a test may list them in whatever order
// reads best. A number given twice would stay as two entries.
composition comp(std::vector<std::pair<int, long long>> atoms) {
    composition c;
    for (auto [z, n] : atoms) c.push_back({z, n});
    std::sort(c.begin(), c.end());
    return c;
}

// A complete input for msp_record with known answers: the tests below take it as it is or change
// one part of it. Intensities scale as count / tmax * 999, and a peak that rounds to 0 is left
// out.
struct msp_fixture {
    settings cfg;
    spectrum sp;
    normalisation norm;
    // The record shows the first figure as mad=8.159, the third as found=98.18 and the last as
    // match=0.779. The 55 does not appear in it.
    std::optional<agreement> agr = agreement{8.158576413707282, 55, 98.181816f, 0.7786};

    msp_fixture() {
        cfg.fname = "zurak.res";
        cfg.res_kind = record_layout::ei;
        sp.mol = {comp({{6, 12}, {1, 15}, {17, 1}, {7, 2}, {8, 2}}), false};
        sp.ncharged = 994;
        norm.tmax = 1000;
        sp.tmass[5] = 2000;       // below mz_min
        sp.tmass[12] = 0.5;       // 0.4995 on the 999 scale: not written
        sp.tmass[13] = 0.5006;    // 0.5001: 1
        sp.tmass[91] = 1000;      // the base peak, 999
        sp.tmass[92] = 77.3;      // 77.2227
        sp.tmass[96] = 10;        // 9.99
        sp.tmass[10000] = 500;    // 499.5, half away from zero
        exact("13.0000", "1.000000", "C1 H2");   // no sum formula: no note
        // Rounds to 91 like the next two, but 300 is weaker than their 700, so its formula must
        // not appear in the note.
        exact("90.9500", "300.000000", "O1N2");
        exact("91.0542", "700.000000", "C7H7");
        exact("91.4000", "700.000000", "H1");    // as strong as 91.0542: the lower mass wins
        // Mass 92 has two candidates, 91.5000 with 10 and 92.0576 with 5. The stronger one wins
        // although it lies further from 92.
        exact("91.5000", "10.000000", "C6H5");   // rounds to 92
        exact("92.0576", "5.000000", "C7H7");
        exact("96.0542", "3.000000", "C7H7[5]1");
        // Out of order and with a count of 1 written out; the record must show it as CH4.
        exact("10000.0000", "1.000000", "H4C1");
    }
    // Value and formula go in under the same key, one in each table, so that the listing can bring
    // them together for one mass.
    void exact(const std::string& mass, const std::string& value, const std::string& formula) {
        sp.tdict.set(right16(mass), right16(value));
        sp.mdict.set(right16(mass), formula);
    }
    // The listing is made anew from sp at each call, so changes to the fixture made before the
    // call reach the record.
    std::vector<std::string> record() const {
        return msp_record(cfg, sp, norm, list_exact_masses(sp), agr);
    }
};

TEST(msp, record_of_a_spectrum) {
    const msp_fixture f;
    // Five peaks remain of the seven counts: mass 5 lies below the limit and mass 12 rounds to 0.
    // MW adds up whole isotope masses: 12*12 + 15 + 35 + 2*14 + 2*16 = 254.
    EXPECT_EQ(f.record(),
              (std::vector<std::string>{
                  "Name: C12H15ClN2O2 in-silico EI spectrum (zurak.res)",
                  "Formula: C12H15ClN2O2",
                  "MW: 254",
                  "ExactMass: 254.0822",
                  "Comments: \"origin=vistra\" \"source=zurak.res\" \"fragments=994\" "
                  "\"threshold=0.001\" \"match=0.779\" \"found=98.18\" "
                  "\"mad=8.159\"",
                  "Num Peaks: 5",
                  "13 1",
                  "91 999 \"91.0542 C7H7\"",
                  "92 77 \"91.5000 C6H5\"",
                  "96 10 \"96.0542 C7H7[5]1\"",
                  "10000 500 \"10000.0000 CH4\"",
              }));
}

// The lines up to Num Peaks.
std::vector<std::string> header(const std::vector<std::string>& record) {
    // Without a Num Peaks line the whole record comes back, which the size check in the peak test
    // below turns into a failure.
    std::vector<std::string> h;
    for (const std::string& l : record) {
        if (l.rfind("Num Peaks: ", 0) == 0) break;
        h.push_back(l);
    }
    return h;
}

TEST(msp, header_variants) {
    const std::string base = "\"origin=vistra\" \"source=zurak.res\" ";
    // Each case alters a fresh fixture and compares the header lines alone, including their order
    // and which of them are absent.
    const struct {
        const char* what;
        std::function<void(msp_fixture&)> change;
        std::vector<std::string> expected;
    } cases[] = {
        {"without exp.dat, every fragment with weight 1",
         [](msp_fixture& f) {
             // Without an agreement the match, found and mad entries drop out of the comment line.
             f.agr.reset();
             f.cfg.chrg_thr = -1000;
         },
         {"Name: C12H15ClN2O2 in-silico EI spectrum (zurak.res)", "Formula: C12H15ClN2O2",
          "MW: 254", "ExactMass: 254.0822",
          "Comments: " + base + "\"fragments=994\" \"threshold=none\""}},
        {"one generation, CID, guessed, pseudo-elements",
         [](msp_fixture& f) {
             f.agr.reset();
             // Selecting generation 2 makes the fragment count come from jal[2], so 7 replaces the
             // 994 of ncharged.
             f.cfg.gen_sel = 2;
             f.sp.jal[2] = 7;
             f.cfg.chrg_thr = 0.25;
             // The colon, the quote and the newline each become '?', in the name as well as in the
             // quoted source entry.
             f.cfg.fname = "run:1\"b\n.res";
             f.cfg.res_kind = record_layout::cid;
             // Numbers above 100 are pseudo-elements whose mass is the number less 100: 2*12 + 5 +
             // 2*12 = 53. They count in MW and ExactMass but stay out of the formula and are
             // listed under pseudo.
             f.sp.mol = {comp({{6, 2}, {105, 1}, {112, 2}}), true};
         },
         {"Name: C2 in-silico CID spectrum (run?1?b?.res)", "Formula: C2", "MW: 53",
          "ExactMass: 53.0000",
          "Comments: \"origin=vistra\" \"source=run?1?b?.res\" \"fragments=7\" "
          "\"threshold=0.25\" \"molecule=guessed\" \"pseudo=[5]1[12]2\""}},
        {"a generation beyond the table, an element without isotope data",
         [](msp_fixture& f) {
             f.agr.reset();
             // No count is held for generation 11, so the record says fragments=0 rather than
             // reading past the table.
             f.cfg.gen_sel = 11;
             // With no isotope data for lithium, both mass lines are left out instead of giving a
             // partial sum; the formula is still written.
             f.sp.mol = {comp({{6, 1}, {3, 1}}), false};
         },
         {"Name: CLi in-silico EI spectrum (zurak.res)", "Formula: CLi",
          "Comments: " + base + "\"fragments=0\" \"threshold=0.001\""}},
        {"no atoms, and figures without value",
         [](msp_fixture& f) {
             const double nan = std::numeric_limits<double>::quiet_NaN();
             // Figures that are present but NaN are still written, as NaN, unlike the missing
             // agreement above, which leaves no entries.
             f.agr = agreement{nan, 0, std::numeric_limits<float>::quiet_NaN(), nan};
             // An empty molecule gives no Formula, MW or ExactMass line, and it counts as guessed.
             f.sp.mol = {};
         },
         {"Name: in-silico EI spectrum (zurak.res)",
          "Comments: " + base +
              "\"fragments=994\" \"threshold=0.001\" \"match=NaN\" \"found=NaN\" \"mad=NaN\" "
              "\"molecule=guessed\""}},
        {"the user's name, as written but for control characters, and InChIKey",
         [](msp_fixture& f) {
             f.agr.reset();
             // Comma, quotes and colon survive in a name given by the user; tab, DEL and carriage
             // return become '?'.
             f.cfg.record_name = "2-methyl-1-propanol, \"iso\": x\ty\x7fz\r";
             f.cfg.inchikey = "ZXEKIIBDNHEJCQ-UHFFFAOYSA-N";
         },
         {"Name: 2-methyl-1-propanol, \"iso\": x?y?z?", "InChIKey: ZXEKIIBDNHEJCQ-UHFFFAOYSA-N",
          "Formula: C12H15ClN2O2", "MW: 254", "ExactMass: 254.0822",
          "Comments: " + base + "\"fragments=994\" \"threshold=0.001\""}},
        {"pseudo-elements only",
         [](msp_fixture& f) { f.sp.mol = {comp({{110, 3}}), false}; },
         {"Name: in-silico EI spectrum (zurak.res)", "MW: 30", "ExactMass: 30.0000",
          "Comments: " + base +
              "\"fragments=994\" \"threshold=0.001\" \"match=0.779\" \"found=98.18\" "
              "\"mad=8.159\" \"pseudo=[10]3\""}},
    };
    for (const auto& c : cases) {
        msp_fixture f;
        c.change(f);
        EXPECT_EQ(header(f.record()), c.expected) << c.what;
    }
}

TEST(msp, peaks_from_the_lower_mass_limit_with_a_finite_scale) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Limits of 0 and -5 let in mass 5, whose 2000 gives 1998: intensities are not capped at 999.
    // With tmax 4000, mass 13 falls to 0.125 and disappears. A limit above the mass range, or a
    // tmax that is zero, NaN or negative, gives an empty peak list.
    const struct {
        int mz_min;
        double tmax;
        std::vector<std::string> peaks;   // m/z and intensity
    } cases[] = {
        {10, 1000, {"13 1", "91 999", "92 77", "96 10", "10000 500"}},
        {95, 1000, {"96 10", "10000 500"}},
        {0, 1000, {"5 1998", "13 1", "91 999", "92 77", "96 10", "10000 500"}},
        {-5, 4000, {"5 500", "91 250", "92 19", "96 2", "10000 125"}},
        {20000, 1000, {}},
        {10, 0, {}},
        {10, nan, {}},
        {10, -1000, {}},
    };
    for (const auto& c : cases) {
        msp_fixture f;
        f.cfg.mz_min = c.mz_min;
        f.norm.tmax = c.tmax;
        const std::vector<std::string> r = f.record();
        const std::size_t n = header(r).size();
        // Guards the reads of r[n] below: there must be a line after the header.
        ASSERT_LT(n, r.size());
        EXPECT_EQ(r[n], "Num Peaks: " + std::to_string(r.size() - n - 1));
        std::vector<std::string> peaks;
        for (std::size_t i = n + 1; i < r.size(); ++i) {
            const std::string& l = r[i];
            // Cuts at the second space, which drops the quoted note. A line without a note has no
            // second space, and substr then keeps it whole.
            peaks.push_back(l.substr(0, l.find(' ', l.find(' ') + 1)));
        }
        EXPECT_EQ(peaks, c.peaks) << "mz_min " << c.mz_min << ", tmax " << c.tmax;
    }
}

TEST(msp, strongest_exact_peak_of_a_mass_whatever_the_slicing_of_the_listing) {
    // 20000 exact masses a thousandth apart, 20 to an integer mass; the strongest two of mass
    // 105 stand on either side of the middle of the listing, as strong as each other.
    msp_fixture f;
    // Empties both tables, so the fixture's own exact masses do not mix with the generated ones.
    f.sp.tdict.init(1024);
    f.sp.mdict.init(1024);
    for (int i = 0; i < 20000; ++i) {
        std::string k = std::to_string(100 + i / 1000);
        k.push_back('.');
        // Adding 10000 and cutting off the leading 1 keeps the zeros: i = 5001 gives 10010, then
        // "0010", and so the key 105.0010.
        k += std::to_string(10000 + (i % 1000) * 10).substr(1);
        // Entries 4999 and 5001 are 104.9990 and 105.0010, both rounding to 105; 9999 and 10001 do
        // the same around 110. Of such an equal pair the lower mass must win, even if a slice
        // boundary falls between them.
        const bool strong = i == 4999 || i == 5001 || i == 9999 || i == 10001;
        f.exact(k, strong ? "7.000000" : "5.000000", i % 2 ? "C7H7" : "C6H6");
    }
    for (int m = 100; m <= 120; ++m) f.sp.tmass[static_cast<std::size_t>(m)] = 500;
    // The record from a single-threaded listing is the reference for the other thread counts.
    const std::vector<std::string> one = msp_record(f.cfg, f.sp, f.norm, list_exact_masses(f.sp, 1), f.agr);
    const auto line_of = [](const std::vector<std::string>& r, const std::string& start) {
        for (const std::string& l : r)
            if (l.rfind(start, 0) == 0) return l;
        // An empty string for a missing line makes the comparison fail with a readable message.
        return std::string();
    };
    EXPECT_EQ(line_of(one, "105 "), "105 500 \"104.9990 C7H7\"");
    EXPECT_EQ(line_of(one, "110 "), "110 500 \"109.9990 C7H7\"");
    for (int threads : {2, 3, 4, 8})
        EXPECT_EQ(msp_record(f.cfg, f.sp, f.norm, list_exact_masses(f.sp, threads), f.agr), one)
            << threads << " threads";
}

TEST(msp, written_with_the_other_files_and_never_over_a_directory) {
    scratch::dir work{"vistra-msp"};
    const msp_fixture f;
    const exact_listing listing = list_exact_masses(f.sp);
    {
        // The inner block ends the life of this set of outputs before the directory case starts
        // with a new one.
        pending_outputs files;
        write_msp(f.cfg, f.sp, f.norm, listing, f.agr, files);
        EXPECT_FALSE(fs::exists("result.msp"));   // not before the run commits its files
        files.commit_all();
    }
    // The file is the record with a newline after each line, the last one included.
    std::string expected;
    for (const std::string& l : f.record()) expected += l + "\n";
    EXPECT_EQ(scratch::slurp("result.msp"), expected);

    fs::remove("result.msp");
    // A directory now holds the output's name, so the write must throw stop and leave it in place.
    fs::create_directory("result.msp");
    pending_outputs files;
    EXPECT_THROW(write_msp(f.cfg, f.sp, f.norm, listing, f.agr, files), stop);
    EXPECT_TRUE(fs::is_directory("result.msp"));
    // The second set of outputs is still alive here, so this shows that the failed write left no
    // temporary file, without help from its destructor.
    for (const auto& e : fs::directory_iterator(".")) EXPECT_EQ(e.path().filename(), "result.msp");
}

}  // namespace
}  // namespace vistra
