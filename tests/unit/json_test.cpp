// JSON pieces: strings a strict reader takes whatever the bytes, numbers that read back exactly.
#include "support/json.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <regex>

namespace vistra {
namespace {

TEST(json, strings_escape_what_json_does_not_allow_and_keep_utf8) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"zurak.res", "\"zurak.res\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line\nnext\ttab", "\"line\\nnext\\ttab\""},
        {std::string("\x01\x1f\x7f", 3) + std::string(1, '\0'), "\"\\u0001\\u001f\\u007f\\u0000\""},
        {"\xc2\xb5g \xe2\x82\xac \xf0\x9f\x98\x80", "\"\xc2\xb5g \xe2\x82\xac \xf0\x9f\x98\x80\""},
        // Not UTF-8: a Latin-1 byte, a cut sequence at the end, an overlong slash, a surrogate,
        // a code point above U+10FFFF. Each bad byte becomes U+FFFD.
        {"caf\xe9.res", "\"caf\xef\xbf\xbd.res\""},
        {"x\xc3", "\"x\xef\xbf\xbd\""},
        {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
    };
    for (const auto& c : cases) EXPECT_EQ(json::string(c.in), c.out) << c.in;
}

TEST(json, numbers_read_back_exactly_and_have_no_form_for_the_special_values) {
    const std::regex grammar(R"(-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?)");
    for (const double v : {0.0, -0.0, 254.0, 0.001, 0.1, 1.0 / 3.0, 299.9426399999998, 1e-7,
                           1e21, 5e-324, DBL_MAX, -DBL_MIN, 8.158576413707282}) {
        const std::string t = json::number(v);
        EXPECT_TRUE(std::regex_match(t, grammar)) << t;
        const double back = std::strtod(t.c_str(), nullptr);
        EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << t;
    }
    EXPECT_EQ(json::number(254.0), "254");
    for (const float v : {98.181816f, 48.792755f, 1e-30f, FLT_MAX}) {
        const std::string t = json::number(v);
        EXPECT_TRUE(std::regex_match(t, grammar)) << t;
        EXPECT_EQ(std::strtof(t.c_str(), nullptr), v) << t;
    }
    EXPECT_EQ(json::number(98.181816f), "98.181816");   // as the console shows it
    const double inf = std::numeric_limits<double>::infinity();
    for (const double v : {std::nan(""), inf, -inf}) EXPECT_EQ(json::number(v), "null");
    EXPECT_EQ(json::number(std::numeric_limits<float>::quiet_NaN()), "null");
    EXPECT_EQ(json::number(-9223372036854775807LL - 1), "-9223372036854775808");
}

}  // namespace
}  // namespace vistra
