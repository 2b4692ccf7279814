// dictionary_t: djb2 buckets, replace-in-place, listing order, trailing-blank rules, big buckets.
#include "support/hashdict.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using vistra::dictionary_t;

namespace {

// djb2 worked out independently in 64-bit arithmetic: reduce to 32 bits after every step,
// read the result as two's complement, then take the mathematical modulo.
long long signed_sum(const std::string& key) {
    long long h = 5381;
    for (unsigned char c : key) h = (h * 33 + c) % 4294967296LL;
    return h >= 2147483648LL ? h - 4294967296LL : h;
}
int bucket_of(const std::string& key, int size) {
    long long r = signed_sum(key) % size;
    return static_cast<int>(r < 0 ? r + size : r);
}

std::string mass_key(double m) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%16.4f", m);
    return buf;
}

std::string pad16(std::string s) {
    s.resize(16, ' ');
    return s;
}

TEST(Djb2, BucketNumbers) {
    dictionary_t d;
    d.init(1024);
    EXPECT_EQ(d.djb2(""), 261);
    EXPECT_EQ(d.djb2("a"), 518);
    ASSERT_LT(signed_sum("        123.4567"), 0) << "this key is meant to wrap negative";

    const std::vector<std::string> keys = {
        "", "a", "        123.4567", "       1234.5678", "zzzzzzzz", "abcdefgh",
        "\xff", "\x80\x81\xfe\xff\xff\xff\xff", "a  ", std::string(200, 'q')};
    for (int size : {1024, 1000, 7, 1}) {
        d.init(size);
        for (const auto& k : keys) {
            SCOPED_TRACE("size " + std::to_string(size) + " key '" + k + "'");
            int b = d.djb2(k);
            EXPECT_EQ(b, bucket_of(k, size));
            EXPECT_GE(b, 0);
            EXPECT_LT(b, size);
        }
    }
}

TEST(Djb2, TrailingBlanksCountInTheHash) {
    dictionary_t d;
    d.init(1024);
    EXPECT_NE(d.djb2("a"), d.djb2("a "));
}

TEST(Dictionary, SetGetReplaceAndAbsentKeys) {
    dictionary_t d;
    d.init(1024);
    EXPECT_EQ(d.get("        100.0000"), "");
    EXPECT_FALSE(d.value_of("        100.0000"));

    d.set("        100.0000", "        0.500000");
    d.set("        101.0000", "C6H6    ");
    EXPECT_EQ(d.get("        100.0000"), "        0.500000");
    EXPECT_EQ(d.get("        101.0000"), "C6H6");   // value stored without trailing blanks
    d.set("        100.0000", "        0.750000");
    EXPECT_EQ(d.get("        100.0000"), "        0.750000");
    ASSERT_TRUE(d.value_of("        100.0000"));
    EXPECT_EQ(*d.value_of("        100.0000"), "        0.750000");

    std::vector<std::string> keys;
    d.show(keys);
    EXPECT_EQ(keys.size(), 2u);
}

TEST(Dictionary, TrailingBlanksOfKeysDoNotCountLeadingBlanksDo) {
    // One bucket, so that keys of different lengths meet in the same bucket.
    dictionary_t d;
    d.init(1);
    EXPECT_FALSE(d.value_of("x"));   // nothing in the bucket yet
    d.set("ab", "1");
    d.set("ab   ", "2");   // same key: trailing blanks do not matter
    d.set(" ab", "3");     // a different key: leading blanks do
    EXPECT_EQ(d.get("ab"), "2");
    EXPECT_EQ(d.get("ab      "), "2");
    EXPECT_EQ(d.get(" ab"), "3");
    EXPECT_EQ(d.get(" ab  "), "3");
    for (const char* absent : {"abc", "a", "b", "  ab", ""}) EXPECT_FALSE(d.value_of(absent)) << absent;

    std::vector<std::string> keys;
    d.show(keys);
    EXPECT_EQ(keys, (std::vector<std::string>{pad16("ab"), pad16(" ab")}));
}

// "v12" and the like, appended (gcc 12 warns falsely of overlap on "v" + std::string).
std::string tagged(char c, int n) {
    std::string s(1, c);
    s += std::to_string(n);
    return s;
}

TEST(Dictionary, LookupsHoldWhileABucketGrows) {
    // One bucket filled key by key past the sizes where a short bucket gets its lookup index and
    // where the index grows; every key stays findable with its latest value, each replacement
    // (given with trailing blanks) stays one entry, and the listing stays in insertion order.
    dictionary_t d;
    d.init(1);
    std::vector<std::string> inserted;
    for (int n = 1; n <= 70; ++n) {
        const std::string key = mass_key(50.0 + n);
        d.set(key, tagged('v', n));
        inserted.push_back(key);
        if (n % 4 == 0) d.set(inserted[static_cast<std::size_t>(n / 2)] + "   ", tagged('r', n));
        SCOPED_TRACE(n);
        for (int i = 1; i <= n; ++i) {
            // The latest value of key i: replaced at the last n' <= n with n' / 2 == i - 1.
            std::string want = tagged('v', i);
            for (int r = 4; r <= n; r += 4)
                if (r / 2 == i - 1) want = tagged('r', r);
            const auto got = d.value_of(inserted[static_cast<std::size_t>(i - 1)]);
            ASSERT_TRUE(got) << i;
            EXPECT_EQ(*got, want) << i;
        }
        EXPECT_FALSE(d.value_of(mass_key(50.0 + n + 1)));
        EXPECT_FALSE(d.value_of(mass_key(50.0)));
        std::vector<std::string> listed;
        d.show(listed);
        ASSERT_EQ(listed, inserted);
    }
}

TEST(Dictionary, ValuesOfAnyLengthReplaceEachOther) {
    // One key given values longer and shorter in turn, between two neighbours in its bucket; a
    // copy of the dictionary holds the value of its own.
    dictionary_t d;
    d.init(1);
    d.set("before", "b");
    const std::string key = mass_key(123.4567);
    d.set(key, "1");
    d.set("after", "a");
    for (const std::string& v : {std::string("12"), std::string("1"), std::string(40, 'x'),
                                 std::string(), std::string("abc   "), std::string(41, 'y'),
                                 std::string(100, 'z'), std::string("q")}) {
        SCOPED_TRACE(v);
        d.set(key, v);
        const std::string want = v.substr(0, v.find_last_not_of(' ') + 1);
        EXPECT_EQ(d.get(key), want);
        EXPECT_EQ(d.value_of(key), std::optional<std::string_view>(want));
        EXPECT_EQ(d.get("before"), "b");
        EXPECT_EQ(d.get("after"), "a");
        const dictionary_t copy = d;
        EXPECT_EQ(copy.value_of(key), std::optional<std::string_view>(want));
    }
    std::vector<std::string> listed;
    d.show(listed);
    EXPECT_EQ(listed, (std::vector<std::string>{pad16("before"), key, pad16("after")}));
    EXPECT_EQ(d.value_of("absent"), std::nullopt);
}

TEST(Dictionary, ShowCutsAndPadsKeysTo16) {
    dictionary_t d;
    d.init(1);
    d.set("short", "v");
    d.set("a key longer than sixteen", "v");
    std::vector<std::string> keys = {"stale"};
    d.show(keys);
    EXPECT_EQ(keys, (std::vector<std::string>{"short           ", "a key longer tha"}));
}

TEST(Dictionary, ShowListsBucketByBucketThenFirstInsertion) {
    // Exact-mass keys inserted in a shuffled order, some replaced later; the listing must follow
    // the independently computed bucket, and within a bucket the order of first insertion.
    std::vector<std::string> keys;
    for (int i = 0; i < 6000; ++i) keys.push_back(mass_key(12.0 + 0.0013 * i));
    std::mt19937 gen(5);
    std::shuffle(keys.begin(), keys.end(), gen);

    dictionary_t d;
    d.init(1024);
    for (const auto& k : keys) d.set(k, "1");
    for (std::size_t i = 0; i < keys.size(); i += 3) d.set(keys[i], "2");   // replace: no move

    std::vector<std::size_t> order(keys.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return bucket_of(keys[a], 1024) < bucket_of(keys[b], 1024);
    });
    std::vector<std::string> expected;
    for (std::size_t i : order) expected.push_back(keys[i]);

    std::vector<std::string> listed;
    d.show(listed);
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(d.get(keys[3]), "2");
    EXPECT_EQ(d.get(keys[4]), "1");
}

TEST(Dictionary, InitEmptiesAFilledDictionary) {
    dictionary_t d;
    d.init(1024);
    std::vector<std::string> keys;
    d.show(keys);
    EXPECT_TRUE(keys.empty());

    for (int i = 0; i < 5000; ++i) d.set(mass_key(i * 0.37), "x");
    d.init(1024);
    d.show(keys);
    EXPECT_TRUE(keys.empty());
    for (int i = 0; i < 5000; i += 7) EXPECT_FALSE(d.value_of(mass_key(i * 0.37))) << i;

    // Usable again: keys set before the init are new entries, listed as if never seen.
    d.set(mass_key(2 * 0.37), "y");
    d.set(mass_key(1 * 0.37), "z");
    d.set(mass_key(2 * 0.37), "w");
    EXPECT_EQ(d.get(mass_key(2 * 0.37)), "w");
    EXPECT_EQ(d.get(mass_key(1 * 0.37)), "z");
    EXPECT_FALSE(d.value_of(mass_key(3 * 0.37)));
    d.show(keys);
    EXPECT_EQ(keys.size(), 2u);

    // The same for one bucket that held thousands of keys (with its lookup index).
    dictionary_t one;
    one.init(1);
    for (int i = 0; i < 5000; ++i) one.set(mass_key(i * 0.37), "x");
    one.init(1);
    for (int i : {4999, 17, 2500}) one.set(mass_key(i * 0.37), std::to_string(i));
    one.show(keys);
    EXPECT_EQ(keys, (std::vector<std::string>{mass_key(4999 * 0.37), mass_key(17 * 0.37),
                                              mass_key(2500 * 0.37)}));
    EXPECT_EQ(one.get(mass_key(17 * 0.37)), "17");
    EXPECT_FALSE(one.value_of(mass_key(18 * 0.37)));

    // A new size takes effect: bucket numbers and the listing follow 7 buckets.
    d.init(7);
    EXPECT_EQ(d.get(mass_key(2 * 0.37)), "");
    std::vector<std::string> seven;
    for (int i = 0; i < 40; ++i) seven.push_back(mass_key(3.0 + 1.1 * i));
    for (const auto& k : seven) {
        d.set(k, "s");
        EXPECT_EQ(d.djb2(k), bucket_of(k, 7)) << k;
    }
    std::stable_sort(seven.begin(), seven.end(), [](const std::string& a, const std::string& b) {
        return bucket_of(a, 7) < bucket_of(b, 7);
    });
    d.show(keys);
    EXPECT_EQ(keys, seven);
}

TEST(Dictionary, SizeBelowOneIsTakenAsOne) {
    for (int size : {0, -5}) {
        SCOPED_TRACE(size);
        dictionary_t d;
        d.init(size);
        // One bucket: every key in bucket 0, the listing in plain insertion order.
        const std::vector<std::string> keys = {"zz", "anything", "k", "        123.4567", "a"};
        for (const auto& k : keys) {
            EXPECT_EQ(d.djb2(k), 0) << k;
            d.set(k, k + "!");
        }
        for (const auto& k : keys) EXPECT_EQ(d.get(k), k + "!");
        std::vector<std::string> listed;
        d.show(listed);
        std::vector<std::string> want;
        for (const auto& k : keys) want.push_back(pad16(k));
        EXPECT_EQ(listed, want);
    }
}

TEST(Dictionary, ThousandsOfKeysInOneBucket) {
    // Through the bucket's lookup index; a linear search would take billions of comparisons.
    const int n = 50000;
    std::vector<std::string> keys;
    for (int i = 0; i < n; ++i) keys.push_back(mass_key(100.0 + 0.0001 * i));
    dictionary_t d;
    d.init(1);
    for (const auto& k : keys) d.set(k, "        1.000000");
    for (const auto& k : keys) d.set(k, "        2.000000");
    int found = 0;
    for (const auto& k : keys) found += d.get(k) == "        2.000000";
    found += d.get("        99.99999") == "";
    EXPECT_EQ(found, n + 1);

    std::vector<std::string> listed;
    d.show(listed);
    EXPECT_EQ(listed, keys);   // one bucket: plain insertion order, every key once
}

}  // namespace

TEST(Dictionary, SetAllEqualsSettingOneByOne) {
    // Repeated keys (the later value wins), keys that differ only in trailing blanks, a key
    // that is all blanks, and enough keys to grow bucket indexes; into an empty dictionary and
    // into one that already holds some of the keys.
    std::vector<std::string> keys, values;
    std::mt19937_64 g(5);
    for (int i = 0; i < 20000; ++i) {
        std::string k = mass_key(static_cast<double>(g() % 30000) / 7.0);
        if (i % 97 == 0) k += "  ";
        keys.push_back(k);
        values.push_back(std::to_string(i) + (i % 5 == 0 ? "   " : ""));
    }
    keys.push_back("    ");
    values.push_back("blank");
    const std::vector<std::string_view> kv(keys.begin(), keys.end());
    const std::vector<std::string_view> vv(values.begin(), values.end());
    for (int size : {1, 7, 1024}) {
        for (bool prefilled : {false, true}) {
            dictionary_t one, all;
            one.init(size);
            all.init(size);
            if (prefilled)
                for (int i = 0; i < 300; i += 3) {
                    one.set(keys[static_cast<std::size_t>(i)], "old");
                    all.set(keys[static_cast<std::size_t>(i)], "old");
                }
            for (std::size_t i = 0; i < keys.size(); ++i) one.set(keys[i], values[i]);
            for (int threads : {1, 3, 16}) {
                SCOPED_TRACE(std::to_string(size) + " buckets, " + std::to_string(threads) +
                             " threads" + (prefilled ? ", prefilled" : ""));
                dictionary_t d = all;
                d.set_all(kv, vv, threads);
                std::vector<std::pair<std::string, std::string>> a, b;
                auto list = [](auto& out) {
                    return [&out](std::string_view k, std::string_view v) { out.emplace_back(k, v); };
                };
                one.for_each(list(a));
                d.for_each(list(b));
                EXPECT_EQ(a, b);
                EXPECT_EQ(one.filled, d.filled);
                for (const std::string& k : {keys[0], keys[100], keys[19999]})
                    EXPECT_EQ(d.get(k), one.get(k));
            }
        }
    }
}
