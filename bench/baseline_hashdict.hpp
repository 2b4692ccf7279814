#pragma once
// A dictionary that holds each text in a string of its own, timed beside the program's, whose
// buckets hold their texts in one arena each.
// dictionary_t: text keys to text values in a fixed number of buckets chosen by djb2. The order
// that show() lists is bucket by bucket, and within a bucket the order of first insertion.
// Keys and values are compared and stored without trailing blanks; the hash covers the key as
// passed, trailing blanks included.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vistra::baseline {

struct entry_t {
    std::string key;
    std::string value;
};

struct bucket_t {
    std::vector<entry_t> entries;   // insertion order
    // Lookup index over entries, built once the bucket holds more than a few entries (a short
    // bucket is searched directly; a long one can hold thousands of keys): open addressing, each
    // slot 0 (free) or a position 1..entries.size(). Its size is 0 or a power of two, at least
    // twice the number of entries.
    std::vector<int> index;
};

struct dictionary_t {
    std::vector<bucket_t> buckets;
    int dict_size = 0;

    // Bucket number 0..dict_size-1 (mathematical modulo of the wrapped 32-bit djb2 sum).
    int djb2(std::string_view key) const;
    void set(std::string_view key, std::string_view value);
    // set(keys[i], values[i]) for i = 0, 1, ... in turn, with the buckets shared out among up to
    // `threads` threads: the same dictionary as the calls one by one, at a fraction of the time.
    void set_all(std::span<const std::string_view> keys, std::span<const std::string_view> values,
                 int threads);
    // Copy of the stored value, or an empty text when the key is absent.
    std::string get(std::string_view key) const;
    // Empties the dictionary and gives it size buckets (a size below 1 is taken as 1).
    void init(int size);
    // Every key, cut or blank-filled to 16 characters, bucket by bucket.
    void show(std::vector<std::string>& keys) const;
    // f(key, value) for every entry as stored, in the order of show().
    template <class F>
    void for_each(F&& f) const {
        for (const bucket_t& b : buckets)
            for (const entry_t& e : b.entries) f(e.key, e.value);
    }

    // Pointer to the stored value, or nullptr when the key is absent (no copy; for hot paths).
    const std::string* lookup(std::string_view key) const;

    // Numbers 0..dict_size-1 of the buckets that hold entries, so that init only has to clear
    // those (dict is emptied once per fragment).
    std::vector<int> filled;
};

}  // namespace vistra::baseline
