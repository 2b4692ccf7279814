#include "baseline_hashdict.hpp"

#include <algorithm>
#include <atomic>
#include <bit>

#include "support/threads.hpp"

namespace vistra::baseline {
namespace {

// Buckets up to this many entries are searched directly; a longer one gets its index.
constexpr int direct_limit = 8;

std::string_view trimmed(std::string_view t) {
    std::size_t n = t.size();
    while (n > 0 && t[n - 1] == ' ') --n;
    return t.substr(0, n);
}

// djb2 sum over the key without its trailing blanks, then over the blanks, in one pass: the
// first is the key's hash inside its bucket (comparisons ignore trailing blanks), the second
// picks the bucket (the bucket hash covers the key as passed).
struct sums {
    std::uint32_t trimmed;
    std::uint32_t full;
};
sums djb2_sums(std::string_view key, std::size_t trimmed_len) {
    std::uint32_t h = 5381;
    for (std::size_t i = 0; i < trimmed_len; ++i) h = h * 33u + static_cast<unsigned char>(key[i]);
    sums s{h, h};
    for (std::size_t i = trimmed_len; i < key.size(); ++i) s.full = s.full * 33u + static_cast<unsigned char>(key[i]);
    return s;
}

int bucket_number(std::uint32_t full, int dict_size) {
    // The sum wraps as a signed 32-bit integer; the bucket is its mathematical modulo.
    // For a power of two, which every caller uses, that is the low bits of the unsigned sum.
    if ((dict_size & (dict_size - 1)) == 0) return static_cast<int>(full & static_cast<std::uint32_t>(dict_size - 1));
    auto sum = static_cast<std::int64_t>(static_cast<std::int32_t>(full));
    std::int64_t r = sum % dict_size;
    return static_cast<int>(r < 0 ? r + dict_size : r);
}

// Keys of one bucket share their sum modulo the bucket count, so the sum is mixed before it
// picks a slot.
std::size_t slot_hash(std::uint32_t trimmed_sum) {
    return static_cast<std::size_t>((trimmed_sum * 0x9e3779b97f4a7c15ull) >> 32);
}
std::size_t slot_hash(std::string_view k) { return slot_hash(djb2_sums(k, k.size()).trimmed); }

// Places position pos (1-based) of a key into a free slot of index.
void index_put(std::vector<int>& index, std::size_t hash, int pos) {
    std::size_t mask = index.size() - 1;
    std::size_t s = hash & mask;
    while (index[s] != 0) s = (s + 1) & mask;
    index[s] = pos;
}

void index_rebuild(bucket_t& b, std::size_t slots) {
    b.index.assign(slots, 0);
    for (std::size_t i = 0; i < b.entries.size(); ++i)
        index_put(b.index, slot_hash(b.entries[i].key), static_cast<int>(i + 1));
}

// Position 1..entries.size() of the stored key equal to the trimmed key k, or 0.
int locate(const bucket_t& b, std::string_view k, std::size_t hash) {
    if (b.index.empty()) {
        for (std::size_t i = 0; i < b.entries.size(); ++i)
            if (b.entries[i].key == k) return static_cast<int>(i + 1);
        return 0;
    }
    std::size_t mask = b.index.size() - 1;
    for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
        int pos = b.index[s];
        if (pos == 0) return 0;
        if (b.entries[static_cast<std::size_t>(pos - 1)].key == k) return pos;
    }
}

}  // namespace

int dictionary_t::djb2(std::string_view key) const {
    if (dict_size < 1) return 0;
    return bucket_number(djb2_sums(key, key.size()).full, dict_size);
}

namespace {

// Sets trimmed key k (sums h) to v in bucket b, which holds entries or is about to.
void bucket_set(bucket_t& b, std::string_view k, const sums& h, std::string_view value) {
    std::string_view v = trimmed(value);
    std::size_t hash = slot_hash(h.trimmed);
    if (!b.entries.empty()) {
        int pos = locate(b, k, hash);
        if (pos > 0) {
            b.entries[static_cast<std::size_t>(pos - 1)].value.assign(v);
            return;
        }
    }
    b.entries.push_back(entry_t{std::string(k), std::string(v)});
    const std::size_t n = b.entries.size();
    if (!b.index.empty()) {
        if (2 * n > b.index.size())
            index_rebuild(b, 2 * b.index.size());
        else
            index_put(b.index, hash, static_cast<int>(n));
    } else if (n > static_cast<std::size_t>(direct_limit)) {
        index_rebuild(b, 4 * static_cast<std::size_t>(direct_limit));
    }
}

}  // namespace

void dictionary_t::set(std::string_view key, std::string_view value) {
    if (dict_size < 1 || buckets.empty()) init(1);
    std::string_view k = trimmed(key);
    sums h = djb2_sums(key, k.size());
    int bno = bucket_number(h.full, dict_size);
    bucket_t& b = buckets[static_cast<std::size_t>(bno)];
    if (b.entries.empty()) filled.push_back(bno);
    bucket_set(b, k, h, value);
}

void dictionary_t::set_all(std::span<const std::string_view> keys,
                           std::span<const std::string_view> values, int threads) {
    if (dict_size < 1 || buckets.empty()) init(1);
    const std::size_t n = std::min(keys.size(), values.size());
    const auto nb = static_cast<std::size_t>(dict_size);
    // Every bucket takes its keys in the order given, so each one ends as it would one by one;
    // the buckets that were empty join `filled` in the order of their first key, as with set().
    const std::size_t nt = std::clamp<std::size_t>(static_cast<std::size_t>(threads), 1,
                                                   std::max<std::size_t>(n / 2048, 1));
    std::vector<int> bno(n);
    run_on_threads(nt, [&](std::size_t t) {
        for (std::size_t i = n * t / nt; i < n * (t + 1) / nt; ++i) {
            const std::string_view k = trimmed(keys[i]);
            bno[i] = bucket_number(djb2_sums(keys[i], k.size()).full, dict_size);
        }
    });
    std::vector<std::size_t> from(nb + 1, 0);
    for (std::size_t i = 0; i < n; ++i) ++from[static_cast<std::size_t>(bno[i]) + 1];
    for (std::size_t b = 0; b < nb; ++b) from[b + 1] += from[b];
    std::vector<std::size_t> in_bucket(n);   // the keys' numbers, bucket by bucket
    {
        std::vector<std::size_t> at(from.begin(), from.end() - 1);
        for (std::size_t i = 0; i < n; ++i) in_bucket[at[static_cast<std::size_t>(bno[i])]++] = i;
    }
    {
        std::vector<char> was_empty(nb);
        for (std::size_t b = 0; b < nb; ++b) was_empty[b] = buckets[b].entries.empty();
        for (int b : bno)
            if (was_empty[static_cast<std::size_t>(b)]) {
                filled.push_back(b);
                was_empty[static_cast<std::size_t>(b)] = 0;
            }
    }
    // Buckets in chunks to whichever thread is free.
    constexpr std::size_t chunk = 16;
    std::atomic<std::size_t> next{0};
    run_on_threads(nt, [&](std::size_t) {
        for (std::size_t c; (c = next.fetch_add(chunk, std::memory_order_relaxed)) < nb;)
            for (std::size_t b = c; b < std::min(c + chunk, nb); ++b) {
                bucket_t& bucket = buckets[b];
                // Room for every key at once (fewer if some repeat), and an index of the size the
                // bucket will need, so that neither grows step by step.
                const std::size_t most = bucket.entries.size() + (from[b + 1] - from[b]);
                bucket.entries.reserve(most);
                const auto limit = static_cast<std::size_t>(direct_limit);
                if (most > limit && bucket.index.size() < 2 * most)
                    index_rebuild(bucket, std::max(4 * limit, std::bit_ceil(2 * most)));
                for (std::size_t j = from[b]; j < from[b + 1]; ++j) {
                    const std::size_t i = in_bucket[j];
                    const std::string_view k = trimmed(keys[i]);
                    bucket_set(bucket, k, djb2_sums(keys[i], k.size()), values[i]);
                }
            }
    });
}

const std::string* dictionary_t::lookup(std::string_view key) const {
    if (dict_size < 1 || buckets.empty()) return nullptr;
    std::string_view k = trimmed(key);
    sums h = djb2_sums(key, k.size());
    const bucket_t& b = buckets[static_cast<std::size_t>(bucket_number(h.full, dict_size))];
    if (b.entries.empty()) return nullptr;
    int pos = locate(b, k, slot_hash(h.trimmed));
    return pos > 0 ? &b.entries[static_cast<std::size_t>(pos - 1)].value : nullptr;
}

std::string dictionary_t::get(std::string_view key) const {
    const std::string* v = lookup(key);
    return v ? *v : std::string();
}

void dictionary_t::init(int size) {
    if (size < 1) size = 1;
    if (dict_size == size && buckets.size() == static_cast<std::size_t>(size)) {
        // Same shape: only the buckets that were filled need releasing.
        for (int bno : filled) buckets[static_cast<std::size_t>(bno)] = bucket_t{};
    } else {
        std::vector<bucket_t>().swap(buckets);
        buckets.resize(static_cast<std::size_t>(size));
        dict_size = size;
    }
    filled.clear();
}

void dictionary_t::show(std::vector<std::string>& keys) const {
    std::size_t total = 0;
    for (int bno : filled) total += buckets[static_cast<std::size_t>(bno)].entries.size();
    std::vector<std::string> list;
    list.reserve(total);
    for (const bucket_t& b : buckets) {
        for (const entry_t& e : b.entries) {
            std::string k = e.key.substr(0, 16);
            k.resize(16, ' ');
            list.push_back(std::move(k));
        }
    }
    keys.swap(list);
}

}  // namespace vistra::baseline
