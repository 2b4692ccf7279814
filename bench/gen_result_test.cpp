// The generator's files as vistra reads them: every record readable, charges of each trajectory
// summing to one, atoms conserved within a trajectory, fragments recurring (or, with variants,
// coming in many hydrogen-shifted forms), and an exp.dat whose peaks land on integer masses under
// a 9999 scale.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "compare/exp_reader.hpp"
#include "driver/result_reader.hpp"
#include "support/console.hpp"
#include "support/stop.hpp"
#include "generator.hpp"

namespace {

namespace fs = std::filesystem;
using vistra::gen::gen_options;

// The process id in the name keeps test processes running at the same time apart, and the suffix
// separates files within one test. The destructor deletes the file on every way out of the test,
// including the early return of a failed ASSERT. Removing a path that was never created is not an
// error.
struct temp_file {
    fs::path path;
    explicit temp_file(const std::string& name)
        : path(fs::temp_directory_path() /
               ("vistra_gen_test_" + std::to_string(::getpid()) + "_" + name)) {}
    ~temp_file() { fs::remove(path); }
};

// One line of the result file copied out of the reader, with entries as pairs of atomic number and
// atom count in file order.
struct record {
    double chrg;
    int trj, gen;
    std::vector<std::pair<int, int>> entries;
};

// Reads until the reader returns a null pointer. An unreadable record becomes a test failure
// instead of ending the run, and the records before it are still returned, so the later size
// checks fail as well.
std::vector<record> read_all(const fs::path& file, vistra::record_layout layout) {
    vistra::result_reader rd(file.string(), layout);
    std::vector<record> out;
    try {
        while (const vistra::fragment_record* r = rd.next()) {
            record x{r->chrg, r->trj, r->gen, {}};
            for (int k = 0; k < r->nelem; ++k)
                x.entries.emplace_back(r->iat[static_cast<std::size_t>(k)],
                                       r->nat[static_cast<std::size_t>(k)]);
            out.push_back(x);
        }
    } catch (const vistra::stop& s) {
        // The records read so far plus one gives the number of the bad record, counted from 1.
        ADD_FAILURE() << "unreadable record " << out.size() + 1 << ": " << s.what();
    }
    return out;
}

// The streams are local, so both files are flushed and closed by the time the summary is returned
// and the caller can read them at once. A null exp means no spectrum is asked for.
vistra::gen::gen_summary write(const gen_options& opt, const fs::path& res, const fs::path* exp) {
    std::ofstream r(res, std::ios::binary);
    std::ofstream e;
    if (exp) e.open(*exp, std::ios::binary);
    return vistra::gen::generate(opt, r, exp ? &e : nullptr);
}

// What every file must satisfy: each record readable, entries in the parent's element order and
// within its counts, the charges of every trajectory adding up to 1 and its fragments to the
// parent, several generations, and the charge mostly on one or two fragments.
struct file_facts {
    long long charged = 0;                                   // above vistra's default threshold
    std::map<std::vector<std::pair<int, int>>, int> seen;    // composition -> records
    std::set<std::vector<std::pair<int, int>>> charged_seen;
};

// Recounts from the file what the generator reports in its summary and compares the two. The
// thresholds of 0.001 here must stay equal to the 1000 millionths used by generate, or the charged
// counts drift apart.
file_facts check_consistent(const gen_options& opt, const vistra::gen::gen_summary& sum,
                            const std::vector<record>& recs) {
    file_facts f;
    EXPECT_EQ(static_cast<long long>(recs.size()), sum.records);
    const auto parent_entries = vistra::gen::parse_formula(opt.parent);
    std::map<int, double> charge;
    std::map<int, std::map<int, int>> atoms;   // trj -> Z -> atoms
    std::set<int> gens;
    int near_zero = 0, major = 0;
    for (const auto& r : recs) {
        charge[r.trj] += r.chrg;
        gens.insert(r.gen);
        EXPECT_GE(r.gen, 1);
        EXPECT_LE(r.gen, 10);
        EXPECT_GE(r.chrg, 0.0);
        // The comparisons add 0 or 1, so these are plain counters.
        near_zero += r.chrg < 0.001;
        major += r.chrg > 0.5;
        // entries follow the parent's element order, never repeat, never exceed it
        std::size_t pos = 0;
        // pos only moves forward through the parent's elements. With a parent of C H N O Cl, the
        // entries C, N, Cl match at 0, 2 and 4; a repeated or swapped element finds no match in
        // the rest and runs to the end.
        for (const auto& [z, n] : r.entries) {
            while (pos < parent_entries.size() && parent_entries[pos].first != z) ++pos;
            if (pos == parent_entries.size()) {
                ADD_FAILURE() << "element " << z << " out of order";
                // Leaves with partial facts, since pos no longer means anything for this record.
                return f;
            }
            EXPECT_GE(n, 1);
            EXPECT_LE(n, parent_entries[pos].second);
            atoms[r.trj][z] += n;
            ++pos;
        }
        ++f.seen[r.entries];
        if (r.chrg > 0.001) {
            ++f.charged;
            f.charged_seen.insert(r.entries);
        }
    }
    // One key per trajectory number, so this also shows that each trajectory wrote at least one
    // record.
    EXPECT_EQ(static_cast<long long>(charge.size()), opt.trajectories);
    // Charges are written with six decimals that add up exactly, so the tolerance only covers the
    // rounding of summing doubles.
    for (const auto& [t, q] : charge) EXPECT_NEAR(q, 1.0, 1e-9) << "trajectory " << t;
    // Atom counts are summed over all fragments of a trajectory; an element that none of them
    // carries counts as 0 and fails against the parent.
    for (const auto& [t, by_z] : atoms)
        for (const auto& [z, n] : parent_entries)
            EXPECT_EQ(by_z.count(z) ? by_z.at(z) : 0, n) << "trajectory " << t << " Z " << z;
    EXPECT_GE(gens.size(), 3u);
    EXPECT_GT(near_zero, sum.records / 10);
    EXPECT_GT(major, opt.trajectories / 2);
    EXPECT_EQ(static_cast<long long>(f.seen.size()), sum.compositions);
    EXPECT_EQ(f.charged, sum.charged);
    EXPECT_EQ(static_cast<long long>(f.charged_seen.size()), sum.charged_compositions);
    return f;
}

// With a mean of 4 fragments, 400 trajectories must give between 1200 and 2000 records. The larger
// parent checks that fragments also recur when far more compositions are possible.
TEST(GenResult, RecordsAreConsistentRunsOfTheParent) {
    for (const char* parent : {"C12H15N2O2Cl", "C40H46N6O5S2ClBr"}) {
        SCOPED_TRACE(parent);
        gen_options opt;
        opt.trajectories = 400;
        opt.parent = parent;
        opt.seed = 3;
        temp_file res("res");
        const auto sum = write(opt, res.path, nullptr);
        EXPECT_GT(sum.records, 3 * opt.trajectories);
        EXPECT_LT(sum.records, 5 * opt.trajectories);
        const file_facts f =
            check_consistent(opt, sum, read_all(res.path, vistra::record_layout::ei));
        // the same fragments come back: far fewer compositions than records, and some of them
        // in dozens of trajectories
        EXPECT_LT(sum.compositions, sum.records / 3);
        int common = 0;
        for (const auto& [c, n] : f.seen) common += n >= 20;
        EXPECT_GE(common, 10);
    }
}

// The share is distinct charged compositions over charged records. Both bounds matter: too low and
// the file no longer exercises many compositions, too high and fragments hardly recur.
TEST(GenResult, VariantsMakeAboutAThirdOfTheChargedRecordsDistinct) {
    gen_options opt;
    opt.trajectories = 1500;
    opt.parent = "C38H40N6O6S2ClBr";
    opt.seed = 11;
    opt.variants = true;
    temp_file res("res");
    const auto sum = write(opt, res.path, nullptr);
    const file_facts f = check_consistent(opt, sum, read_all(res.path, vistra::record_layout::ei));
    const double share = static_cast<double>(f.charged_seen.size()) / static_cast<double>(f.charged);
    EXPECT_GT(share, 0.25);
    EXPECT_LT(share, 0.45);

    // Without variants the same options give far fewer compositions.
    opt.variants = false;
    std::ostringstream plain;
    const auto base = vistra::gen::generate(opt, plain, nullptr);
    EXPECT_GT(sum.charged_compositions, 3 * base.charged_compositions);
}

// Any change in the number or order of random draws shows up here as a byte difference, even if
// the new file is just as plausible. The example files then have to be written again with the same
// options.
TEST(GenResult, TheShippedExampleIsWhatTheGeneratorStillWrites) {
    // The variants draw from a stream of their own: without them files stay byte for byte.
    gen_options opt;
    opt.trajectories = 300;
    opt.records_per_trj = 4;
    opt.parent = "C12H15N2O2Cl";
    opt.seed = 7;
    std::ostringstream res, exp;
    vistra::gen::generate(opt, res, &exp);
    // A file that cannot be opened yields an empty string, so a missing example fails the
    // comparison. Binary mode keeps line ends as they are.
    const auto slurp = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(res.str(), slurp(fs::path(VISTRA_SOURCE_DIR) / "examples" / "zurak.res"));
    EXPECT_EQ(exp.str(), slurp(fs::path(VISTRA_SOURCE_DIR) / "examples" / "exp.dat"));
}

// The layout option must affect formatting only and draw nothing from the generator, so both
// layouts read back to equal records.
TEST(GenResult, SameOptionsSameBytesAndCidLayoutCarriesTheSameRecords) {
    gen_options opt;
    opt.trajectories = 50;
    std::ostringstream a, b, c;
    vistra::gen::generate(opt, a, nullptr);
    vistra::gen::generate(opt, b, nullptr);
    EXPECT_EQ(a.str(), b.str());
    opt.seed = 2;
    vistra::gen::generate(opt, c, nullptr);
    EXPECT_NE(a.str(), c.str());

    // Back to the seed used for a and b; both files below must share it.
    opt.seed = 1;
    temp_file ei("ei"), cid("cid");
    write(opt, ei.path, nullptr);
    opt.cid = true;
    write(opt, cid.path, nullptr);
    const auto x = read_all(ei.path, vistra::record_layout::ei);
    const auto y = read_all(cid.path, vistra::record_layout::cid);
    // Has to stop the test on a mismatch, because the loop indexes y by the size of x.
    ASSERT_EQ(x.size(), y.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        EXPECT_EQ(x[i].chrg, y[i].chrg);
        EXPECT_EQ(x[i].trj, y[i].trj);
        EXPECT_EQ(x[i].gen, y[i].gen);
        EXPECT_EQ(x[i].entries, y[i].entries);
    }
}

TEST(GenResult, ExpDatIsAReadablePeakTableNearTheFragmentMasses) {
    gen_options opt;
    opt.trajectories = 300;
    opt.seed = 7;
    temp_file res("res"), exp("exp");
    const auto sum = write(opt, res.path, &exp.path);

    std::ifstream in(exp.path);
    std::string line;
    while (std::getline(in, line)) EXPECT_LE(line.size(), 80u) << line;

    std::ostringstream out, warnings;
    vistra::console con(out, warnings);
    const vistra::measured_spectrum rs = vistra::read_experimental(con, exp.path.string());
    ASSERT_TRUE(rs.have_exp);
    EXPECT_EQ(warnings.str(), "");
    // The header says MAXY=9999 and the reader is expected to give 99.99 for it, while the
    // intensities keep the 9999 scale checked below.
    EXPECT_DOUBLE_EQ(rs.maxy, 99.99);
    ASSERT_EQ(static_cast<long long>(rs.iexp.size()), sum.exp_peaks);
    ASSERT_GT(rs.iexp.size(), 20u);
    double top = 0.0;
    std::set<long long> masses;
    for (const auto& p : rs.iexp) {
        EXPECT_EQ(p.mz, static_cast<double>(static_cast<long long>(p.mz)));
        EXPECT_GE(p.inten, 50.0);
        // insert reports false for a mass already in the set, which would mean two peaks at one
        // m/z.
        EXPECT_TRUE(masses.insert(static_cast<long long>(p.mz)).second) << "repeated m/z";
        top = std::max(top, p.inten);
    }
    EXPECT_EQ(top, 9999.0);

    // Most strong measured peaks sit on the nominal mass (or the Cl isotope partner) of a charged
    // fragment of the file. C=12, H=1, N=14, O=16, Cl=35/37.
    std::set<long long> fragment_masses;
    for (const auto& r : read_all(res.path, vistra::record_layout::ei)) {
        if (r.chrg <= 0.001) continue;
        long long m = 0;
        bool cl = false;
        for (const auto& [z, n] : r.entries) {
            // Whatever is not C, H, N or O counts as 35, so this only fits parents made of those
            // elements and chlorine.
            const int nominal = z == 6 ? 12 : z == 1 ? 1 : z == 7 ? 14 : z == 8 ? 16 : 35;
            m += static_cast<long long>(nominal) * n;
            cl = cl || z == 17;
        }
        // Allows for one heavier isotope, or up to three mass units with chlorine: CH3Cl has
        // nominal mass 50 and accepts 50 to 53.
        for (long long d = 0; d <= (cl ? 3 : 1); ++d) fragment_masses.insert(m + d);
    }
    int strong = 0, placed = 0;
    for (const auto& p : rs.iexp)
        if (p.inten > 1000.0) {
            ++strong;
            placed += fragment_masses.count(static_cast<long long>(p.mz)) > 0;
        }
    // Without a few strong peaks the share below would hold trivially.
    EXPECT_GE(strong, 3);
    // At least 70 per cent in integer arithmetic: of 4 strong peaks 3 must be placed, since 30 >=
    // 28 but 20 is not.
    EXPECT_GE(placed * 10, strong * 7);
}

TEST(GenResult, RejectsWhatItCannotMake) {
    const auto f = vistra::gen::parse_formula("C12H15N2O2Cl");
    const std::vector<std::pair<int, int>> want{{6, 12}, {1, 15}, {7, 2}, {8, 2}, {17, 1}};
    EXPECT_EQ(f, want);
    // In turn: empty, lower case first, unknown element, carbon given twice, a count before its
    // element, and a trailing space.
    for (const char* bad : {"", "c12", "C12Xx2", "C2H4C1", "12C", "C12H15N2O2Cl "}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(vistra::gen::parse_formula(bad), std::invalid_argument);
    }
    // trajectory numbers beyond what vistra indexes, fewer than one fragment per trajectory
    for (auto [trj, per] : {std::pair{0LL, 4.0}, {50001LL, 4.0}, {10LL, 0.5}}) {
        gen_options opt;
        opt.trajectories = trj;
        opt.records_per_trj = per;
        std::ostringstream out;
        EXPECT_THROW(vistra::gen::generate(opt, out, nullptr), std::invalid_argument);
        // The options are checked before the first write, so a rejected call leaves the stream
        // untouched.
        EXPECT_TRUE(out.str().empty());
    }
}

}  // namespace
