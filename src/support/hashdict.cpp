#include "support/hashdict.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "support/threads.hpp"

namespace vistra {
namespace {

// Buckets up to this many entries are searched directly; a longer one gets its index.
constexpr std::size_t direct_limit = 8;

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

// Places position pos (1-based) of a key into a free slot of index.
void index_put(std::vector<std::uint32_t>& index, std::uint32_t hash, std::uint32_t pos) {
    const std::size_t mask = index.size() - 1;
    std::size_t s = slot_hash(hash) & mask;
    while (index[s] != 0) s = (s + 1) & mask;
    index[s] = pos;
}

void index_rebuild(bucket_t& b, std::size_t slots) {
    b.index.assign(slots, 0);
    for (std::size_t i = 0; i < b.entries.size(); ++i)
        index_put(b.index, b.entries[i].hash, static_cast<std::uint32_t>(i + 1));
}

bool same_key(const bucket_t& b, const entry_t& e, std::string_view k, std::uint32_t hash) {
    return e.hash == hash && e.key_size == k.size() &&
           (k.empty() || std::memcmp(b.texts.data() + e.key_at, k.data(), k.size()) == 0);
}

// Position 1..count of the key equal to the trimmed key k (sum hash) among the first count
// entries, or 0. An index covers exactly those.
std::size_t locate(const bucket_t& b, std::string_view k, std::uint32_t hash, std::size_t count) {
    if (b.index.empty()) {
        for (std::size_t i = 0; i < count; ++i)
            if (same_key(b, b.entries[i], k, hash)) return i + 1;
        return 0;
    }
    const std::size_t mask = b.index.size() - 1;
    for (std::size_t s = slot_hash(hash) & mask;; s = (s + 1) & mask) {
        const std::uint32_t pos = b.index[s];
        if (pos == 0) return 0;
        if (same_key(b, b.entries[pos - 1], k, hash)) return pos;
    }
}

// Offsets and sizes are 32-bit: a bucket holds less than 4 GB of text. A larger one throws.
std::uint32_t bucket_offset(std::size_t n) {
    if (n > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("dictionary bucket over 4 GB");
    return static_cast<std::uint32_t>(n);
}
void check_bucket_size(std::size_t n) { bucket_offset(n); }

std::uint32_t append_text(bucket_t& b, std::string_view t) {
    const std::uint32_t at = bucket_offset(b.texts.size());
    check_bucket_size(b.texts.size() + t.size());
    if (!t.empty()) b.texts.append(t);
    return at;
}

// Sets trimmed key k (sum hash) to value in bucket b.
void bucket_set(bucket_t& b, std::string_view k, std::uint32_t hash, std::string_view value) {
    const std::string_view v = trimmed(value);
    if (!b.entries.empty()) {
        if (const std::size_t pos = locate(b, k, hash, b.entries.size()); pos > 0) {
            entry_t& e = b.entries[pos - 1];
            if (v.size() <= e.value_room) {
                if (!v.empty()) std::memcpy(b.texts.data() + e.value_at, v.data(), v.size());
            } else {
                // Twice the room, so that a value growing step by step moves a few times only.
                const std::size_t room = std::max(v.size(), 2 * std::size_t{e.value_room});
                e.value_at = append_text(b, v);
                b.texts.append(room - v.size(), ' ');
                e.value_room = bucket_offset(room);
            }
            e.value_size = static_cast<std::uint32_t>(v.size());
            return;
        }
    }
    entry_t e;
    e.hash = hash;
    e.key_size = bucket_offset(k.size());
    e.value_size = e.value_room = bucket_offset(v.size());
    e.key_at = append_text(b, k);
    e.value_at = append_text(b, v);
    b.entries.push_back(e);
    const std::size_t n = b.entries.size();
    if (!b.index.empty()) {
        if (2 * n > b.index.size())
            index_rebuild(b, 2 * b.index.size());
        else
            index_put(b.index, hash, static_cast<std::uint32_t>(n));
    } else if (n > direct_limit) {
        index_rebuild(b, 4 * direct_limit);
    }
}

}  // namespace

int dictionary_t::djb2(std::string_view key) const {
    if (dict_size < 1) return 0;
    return bucket_number(djb2_sums(key, key.size()).full, dict_size);
}

int dictionary_t::home_bucket(const entry_t& e) const {
    // A stored key ends in no blank, so its sum is the sum of the key as looked up.
    return dict_size < 1 ? 0 : bucket_number(e.hash, dict_size);
}

void dictionary_t::set(std::string_view key, std::string_view value) {
    if (dict_size < 1 || buckets.empty()) init(1);
    const std::string_view k = trimmed(key);
    const sums h = djb2_sums(key, k.size());
    const int bno = bucket_number(h.full, dict_size);
    bucket_t& b = buckets[static_cast<std::size_t>(bno)];
    if (b.entries.empty()) filled.push_back(bno);
    bucket_set(b, k, h.trimmed, value);
}

void dictionary_t::set_all(std::span<const std::string_view> keys,
                           std::span<const std::string_view> values, int threads) {
    if (dict_size < 1 || buckets.empty()) init(1);
    const std::size_t n = std::min(keys.size(), values.size());
    if (n == 0) return;
    const auto nb = static_cast<std::size_t>(dict_size);
    const std::size_t nt = std::clamp<std::size_t>(static_cast<std::size_t>(threads), 1,
                                                   std::max<std::size_t>(n / 2048, 1));
    const auto input_begin = [&](std::size_t t) { return n * t / nt; };
    const auto bucket_begin = [&](std::size_t t) { return nb * t / nt; };
    // The keys are read in the order given, a slice per thread, twice: once for each key's
    // bucket, in-bucket sum and the room its texts take in every bucket, then to copy the texts
    // to the ends of their buckets as new entries. Each bucket then goes through its new entries
    // in order, dropping those whose key it holds already (the later value replaces the value),
    // so that every bucket ends as it would with set() key by key.
    struct placed {
        std::uint32_t bucket, hash;
    };
    std::vector<placed> at_key(n);
    // Per slice t and bucket b (at t * nb + b): its keys and the size of their texts, then where
    // its entries and texts go.
    std::vector<std::size_t> count(nt * nb, 0), text(nt * nb, 0);
    run_on_threads(nt, [&](std::size_t t) {
        std::size_t* c = &count[t * nb];
        std::size_t* x = &text[t * nb];
        for (std::size_t i = input_begin(t); i < input_begin(t + 1); ++i) {
            const std::string_view k = trimmed(keys[i]);
            const sums h = djb2_sums(keys[i], k.size());
            const auto b = static_cast<std::uint32_t>(bucket_number(h.full, dict_size));
            at_key[i] = {b, h.trimmed};
            ++c[b];
            x[b] += k.size() + trimmed(values[i]).size();
        }
    });
    // The buckets that were empty join `filled` in the order of their first key, as with set().
    {
        std::vector<char> was_empty(nb);
        for (std::size_t b = 0; b < nb; ++b) was_empty[b] = buckets[b].entries.empty();
        for (std::size_t i = 0; i < n; ++i)
            if (const std::uint32_t b = at_key[i].bucket; was_empty[b]) {
                filled.push_back(static_cast<int>(b));
                was_empty[b] = 0;
            }
    }
    std::vector<std::size_t> old_size(nb);   // each bucket's entries before the new ones
    run_on_threads(nt, [&](std::size_t t) {
        for (std::size_t b = bucket_begin(t); b < bucket_begin(t + 1); ++b) {
            bucket_t& bucket = buckets[b];
            old_size[b] = bucket.entries.size();
            std::size_t e = bucket.entries.size(), x = bucket.texts.size();
            for (std::size_t s = 0; s < nt; ++s) {
                e += std::exchange(count[s * nb + b], e);
                x += std::exchange(text[s * nb + b], x);
            }
            if (e == old_size[b]) continue;
            check_bucket_size(x);
            bucket.entries.resize(e);
            bucket.texts.resize(x);
        }
    });
    run_on_threads(nt, [&](std::size_t t) {
        std::size_t* c = &count[t * nb];
        std::size_t* x = &text[t * nb];
        for (std::size_t i = input_begin(t); i < input_begin(t + 1); ++i) {
            const std::uint32_t b = at_key[i].bucket;
            bucket_t& bucket = buckets[b];
            const std::string_view k = trimmed(keys[i]), v = trimmed(values[i]);
            entry_t& e = bucket.entries[c[b]++];
            char* to = bucket.texts.data() + x[b];
            e.hash = at_key[i].hash;
            e.key_at = static_cast<std::uint32_t>(x[b]);
            e.key_size = static_cast<std::uint32_t>(k.size());
            e.value_at = static_cast<std::uint32_t>(x[b] + k.size());
            e.value_size = e.value_room = static_cast<std::uint32_t>(v.size());
            if (!k.empty()) std::memcpy(to, k.data(), k.size());
            if (!v.empty()) std::memcpy(to + k.size(), v.data(), v.size());
            x[b] += k.size() + v.size();
        }
    });
    run_on_threads(nt, [&](std::size_t t) {
        for (std::size_t b = bucket_begin(t); b < bucket_begin(t + 1); ++b) {
            bucket_t& bucket = buckets[b];
            const std::size_t most = bucket.entries.size();
            std::size_t kept = old_size[b];
            if (most == kept) continue;
            // An index of the size the bucket may need, so that it does not grow step by step;
            // it covers the entries kept so far.
            if (most > direct_limit && bucket.index.size() < 2 * most) {
                bucket.index.assign(std::max(4 * direct_limit, std::bit_ceil(2 * most)), 0);
                for (std::size_t j = 0; j < kept; ++j)
                    index_put(bucket.index, bucket.entries[j].hash, static_cast<std::uint32_t>(j + 1));
            }
            for (std::size_t j = kept; j < most; ++j) {
                const entry_t e = bucket.entries[j];
                const std::size_t pos = locate(bucket, bucket.key(e), e.hash, kept);
                if (pos > 0) {
                    entry_t& old = bucket.entries[pos - 1];
                    old.value_at = e.value_at;
                    old.value_size = old.value_room = e.value_size;
                    continue;
                }
                bucket.entries[kept++] = e;
                if (!bucket.index.empty()) index_put(bucket.index, e.hash, static_cast<std::uint32_t>(kept));
            }
            bucket.entries.resize(kept);
        }
    });
}

const entry_t* dictionary_t::find(std::string_view key, const bucket_t*& bucket) const {
    bucket = nullptr;
    if (dict_size < 1 || buckets.empty()) return nullptr;
    const std::string_view k = trimmed(key);
    const sums h = djb2_sums(key, k.size());
    const bucket_t& b = buckets[static_cast<std::size_t>(bucket_number(h.full, dict_size))];
    if (b.entries.empty()) return nullptr;
    const std::size_t pos = locate(b, k, h.trimmed, b.entries.size());
    if (pos == 0) return nullptr;
    bucket = &b;
    return &b.entries[pos - 1];
}

std::optional<std::string_view> dictionary_t::value_of(std::string_view key) const {
    const bucket_t* b = nullptr;
    const entry_t* e = find(key, b);
    if (!e) return std::nullopt;
    return b->value(*e);
}

std::string dictionary_t::get(std::string_view key) const {
    const std::optional<std::string_view> v = value_of(key);
    return v ? std::string(*v) : std::string();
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
            std::string k(b.key(e).substr(0, 16));
            k.resize(16, ' ');
            list.push_back(std::move(k));
        }
    }
    keys.swap(list);
}

}  // namespace vistra
