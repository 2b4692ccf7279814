// --help (or -h) and --version answer without touching a file, wherever they stand among the
// arguments; only the exact words count. The stop without a result file points to them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.hpp"

namespace fs = std::filesystem;
using clitest::lines_of;
using clitest::run_result;
using clitest::run_vistra;
using clitest::temp_dir;

namespace {

// Every file under the temp dir (work/ and home/) with its bytes and modification time.
std::map<std::string, std::string> state_of(const temp_dir& dir) {
    std::map<std::string, std::string> m;
    for (const auto& e : fs::recursive_directory_iterator(dir.root())) {
        // Zeroed first, so that the entry has defined values even if stat fails.
        struct stat st {};
        ::stat(e.path().c_str(), &st);
        // The nanosecond time shows a file rewritten with the same bytes. Directories get an entry
        // too, so a file created and removed again shows in the time of its directory. Access
        // times are left out, so plain reading does not show.
        std::string entry = std::to_string(st.st_mtim.tv_sec) + "." +
                            std::to_string(st.st_mtim.tv_nsec) + " " +
                            std::to_string(st.st_mode);
        if (e.is_regular_file()) {
            std::ifstream f(e.path(), std::ios::binary);
            std::ostringstream s;
            s << f.rdbuf();
            entry += ' ';
            entry += s.str();
        }
        // The map is ordered by relative path, so two states compare equal whatever order the
        // directory was walked in.
        m[fs::relative(e.path(), dir.root()).string()] = entry;
    }
    return m;
}

// A directory where a normal run would read and write: result file, exp.dat, template and the
// outputs of an earlier run.
void full_directory(const temp_dir& dir) {
    dir.write("zurak.res", "0.6 1 1 0 1 6 1\n0.4 1 2 0 2 6 1 1 4\n");
    dir.write("exp.dat", "##MAXY=100\n##PEAK TABLE=(XY..XY)\n12,100 16,50\n##END=\n");
    // These are names a normal run writes to, so a run that went on by mistake would replace the
    // older text and change the state.
    for (const char* out : {"result.jdx", "accuratemass.jdx", "formula.txt", "mass.agr"})
        dir.write(out, std::string("older ") + out + "\n");
    std::ifstream t(clitest::source_path("examples/mass_raw.agr"), std::ios::binary);
    std::ofstream(dir.home() / ".mass_raw.agr", std::ios::binary) << t.rdbuf();
}

// The version in the banner a run prints ("*     v. 5.2 Aug 2021        *").
std::string banner_version() {
    // A result file is needed here: without one the run stops with nothing on standard output, and
    // so without a banner.
    temp_dir dir;
    dir.write("zurak.res", "1 1 1 0 1 6 1\n");
    run_result r = run_vistra(dir, {});
    std::smatch m;
    std::regex_search(r.out, m, std::regex(R"(\* +v\. ([0-9.]+) )"));
    // After a failed search m is empty and the result is "", which the caller checks for. In the
    // sample line above, the group takes 5.2, up to the blank.
    return m.size() > 1 ? m[1].str() : "";
}

TEST(UsageCli, HelpAndVersionTouchNoFile) {
    // In the long list --help is the tenth argument, past the nine that are read as ordinary
    // options, and it must still be answered.
    const std::vector<std::vector<std::string>> arg_lists = {
        {"--help"}, {"--version"}, {"-p", "--help"}, {"-f", "zurak.res", "--version"},
        {"-a", "-t", "0.5", "-w", "0.1", "-s", "1", "-m", "20", "--help"},
        {"--version", "--help"},   // the first one counts
        {"-h"}, {"-a", "-h", "--version"},
    };
    for (bool full : {false, true}) {
        for (const auto& args : arg_lists) {
            std::string shown = full ? "full dir:" : "empty dir:";
            for (const auto& a : args) shown += " " + a;
            temp_dir dir;
            if (full) full_directory(dir);
            // Taken after the directory is filled and right before the run, so that a difference
            // can come from the run alone.
            const auto before = state_of(dir);
            run_result r = run_vistra(dir, args);
            EXPECT_EQ(r.status, 0) << shown;
            EXPECT_EQ(r.err, "") << shown;
            EXPECT_EQ(state_of(dir), before) << shown;
            // The expected answer follows the first of the three words: {"-a", "-h", "--version"}
            // must give the usage text, {"--version", "--help"} the version line.
            std::string first;
            for (const auto& a : args)
                if (a == "--help" || a == "--version" || a == "-h") {
                    first = a;
                    break;
                }
            // regex_match covers the whole output, so one line with a three-part number is all
            // that may be printed; the help is checked by its beginning alone.
            if (first == "--version")
                EXPECT_TRUE(std::regex_match(r.out, std::regex("vistra [0-9]+\\.[0-9]+\\.[0-9]+\n")))
                    << shown << ": " << r.out;
            else
                EXPECT_EQ(r.out.rfind("usage: vistra ", 0), 0u) << shown;
        }
    }
}

TEST(UsageCli, VersionIsTheBannersVersion) {
    temp_dir dir;
    run_result r = run_vistra(dir, {"--version"});
    const std::string banner = banner_version();
    // Stops here when the banner could not be read, as the comparison below would then say nothing
    // about the version.
    ASSERT_FALSE(banner.empty());
    // The dot after the banner's version closes its last number: with banner 5.2, "vistra 5.2.0"
    // passes and "vistra 5.21.0" does not.
    EXPECT_EQ(r.out.rfind("vistra " + banner + ".", 0), 0u) << r.out << " banner " << banner;
}

TEST(UsageCli, HelpNamesOptionsFilesAndEnvironment) {
    temp_dir dir;
    run_result r = run_vistra(dir, {"--help"});
    const auto lines = lines_of(r.out);
    // Options must open a line, with their indent and a following blank or value name, so a
    // mention in running text does not count.
    auto has_line_starting = [&](const std::string& prefix) {
        for (const auto& l : lines)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    };
    for (const char* opt : {"  -a ", "  -p ", "  -f NAME ", "  -i ", "  -t X ", "  -w X ",
                            "  -s N ", "  -m N ", "  -h, --help ", "  --version "})
        EXPECT_TRUE(has_line_starting(opt)) << opt;
    // These words may stand anywhere in the text, unlike the options above.
    for (const char* word :
         {"zurak.res", "zurak_cid.res", "tmpzurak.res", "tmpzurak_cid.res", "exp.dat",
          "~/.mass_raw.agr", "result.jdx", "accuratemass.jdx", "formula.txt", "mass.agr",
          "result.msp", "result.svg", "VISTRA_THREADS", "VISTRA_SEED", "VISTRA_NAME",
          "VISTRA_INCHIKEY", "README.md", "man vistra"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
    for (const auto& l : lines) EXPECT_LE(l.size(), 80u) << l;   // fits a terminal
}

// "-help" begins with "-h" and "x--help" contains "--help", so matching by prefix or by substring
// would fail here.
TEST(UsageCli, OnlyTheExactWordsAnswer) {
    // Near misses are ordinary arguments: the run goes on and writes its files.
    for (const std::string arg : {"--helpx", "-help", "--Version", "x--help"}) {
        // A new directory for each word, so result.jdx can only come from this run.
        temp_dir dir;
        dir.write("zurak.res", "1 1 1 0 1 6 1\n");
        run_result r = run_vistra(dir, {arg});
        EXPECT_EQ(r.status, 0) << arg << r.err;
        EXPECT_NE(r.out.find("Zurak output reader VISTRA"), std::string::npos) << arg;
        EXPECT_TRUE(dir.exists("result.jdx")) << arg;
    }
}

TEST(UsageCli, MissingResultFileNamesTheFourFilesAndHelp) {
    temp_dir dir;
    run_result r = run_vistra(dir, {});
    EXPECT_EQ(r.status, 1);
    // The stop comes before the banner, so the message on standard error is all the user sees.
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(lines_of(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("! res file does not exist !", 0), 0u) << r.err;
    // The leading blank keeps the names apart: " zurak.res" is not found inside " tmpzurak.res".
    for (const char* word :
         {" zurak.res", " zurak_cid.res", " tmpzurak.res", " tmpzurak_cid.res", "vistra --help"})
        EXPECT_NE(r.err.find(word), std::string::npos) << word;
}

}  // namespace
