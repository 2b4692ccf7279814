// result.json and result.mzML of whole runs: result.json beside result.msp on every run,
// result.mzML only when asked for; neither adds to the console, and both keep the rules of the
// other outputs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli_support.hpp"

namespace fs = std::filesystem;
using clitest::run_vistra;
using clitest::temp_dir;

namespace {

TEST(JsonMzmlCli, JsonOnEveryRunMzmlOnRequestConsoleUnchanged) {
    temp_dir dir;
    dir.write("zurak.res", clitest::example_file("zurak.res"));
    dir.write("exp.dat", clitest::example_file("exp.dat"));
    const auto plain = run_vistra(dir, {});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(clitest::without_notes(plain.err), "");
    EXPECT_FALSE(dir.exists("result.mzML"));
    const std::string json = dir.read("result.json");
    EXPECT_EQ(json.rfind("{\n  \"program\": {\"name\": \"vistra\"", 0), 0u) << json;

    const auto asked = run_vistra(dir, {"--export=mzML"});
    ASSERT_EQ(asked.status, 0) << asked.err;
    EXPECT_EQ(asked.out, plain.out);
    EXPECT_EQ(clitest::without_notes(asked.err), "");
    const std::string mzml = dir.read("result.mzML");
    EXPECT_EQ(mzml.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<mzML ", 0), 0u);
    EXPECT_EQ(mzml.find("id=\"scan=2\""), std::string::npos);
    // The settings as read are part of result.json; nothing else changes.
    std::string expect = json;
    const std::string from = "\"mzml\": null", to = "\"mzml\": \"exact\"";
    expect.replace(expect.find(from), from.size(), to);
    EXPECT_EQ(dir.read("result.json"), expect);

    // A run that does not ask leaves the file of an earlier run as it was.
    dir.write("zurak.res", "1.0 1 1 0 1 15 2\n");
    ASSERT_EQ(run_vistra(dir, {}).status, 0);
    EXPECT_EQ(dir.read("result.mzML"), mzml);
    ASSERT_EQ(run_vistra(dir, {"--export=mzML+integer"}).status, 0);
    EXPECT_NE(dir.read("result.mzML").find("id=\"scan=2\""), std::string::npos);
}

TEST(JsonMzmlCli, StopLeavesOlderFilesAndNoTemporary) {
    temp_dir dir;
    dir.write("zurak.res", clitest::example_file("zurak.res"));
    ASSERT_EQ(run_vistra(dir, {"--export=mzML"}).status, 0);
    const std::string json = dir.read("result.json"), mzml = dir.read("result.mzML");
    dir.write("zurak.res", "1.0 1 1 0 1 15 2\n");
    // result.mzML cannot be created: the run stops before any file is renamed.
    fs::remove(dir.path() / "result.mzML");
    fs::create_directory(dir.path() / "result.mzML");
    const auto r = run_vistra(dir, {"--export=mzML"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cannot create file result.mzML: it is a directory\n");
    EXPECT_EQ(dir.read("result.json"), json);
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
}

}  // namespace
