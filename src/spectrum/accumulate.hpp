#pragma once
// The second pass: checksums, weights, the isotope pattern of every used fragment, and its
// accumulation into the spectrum at integer and at exact mass.
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include "driver/first_pass.hpp"
#include "driver/settings.hpp"
#include "spectrum/isotope.hpp"
#include "spectrum/molecule.hpp"
#include "spectrum/random_table.hpp"
#include "support/console.hpp"
#include "support/hashdict.hpp"
#include "support/quadtext.hpp"

namespace vistra {

// The theoretical spectrum and what the second pass counted on the way. The fields keep the run's
// own names: tmass and tdict the theoretical intensities (at integer and at exact mass), mdict
// the formulas, checksum2 the charge checksums that the second pass adds up, jal the fragments
// above the threshold by generation.
struct spectrum {
    std::vector<double> tmass = std::vector<double>(max_mz + 1, 0.0);   // index 1..max_mz
    dictionary_t tdict;   // exact-mass key -> accumulated intensity, 6 decimals
    dictionary_t mdict;   // exact-mass key -> formula of the last fragment that gave it
    std::vector<double> checksum2 = std::vector<double>(max_trj + 1, 0.0);   // by trajectory
    std::array<int, max_gen + 1> jal{};   // fragments above the threshold, by generation
    long long ncharged = 0;               // records above the threshold
    double chrg_sum = 0.0;                // weights of the fragments used, before broadening
    long long nruns = 0;                  // trajectories whose charges do not add up to 0
    molecule mol;                         // what most trajectories add up to, over every record

    spectrum() {
        tdict.init(1024);
        mdict.init(1024);
    }
};

// Reads exactly counts.nrecords records of cfg.fname again, then prints the summary, checksums,
// run count and generation shares. The random table is handed over: it is most of the run's
// memory, and it is released as soon as the last pattern is sampled, before the exact-mass sums
// are written into tdict and mdict.
spectrum second_pass(const settings& cfg, const first_pass_counts& counts, random_table table,
                     console& con);

// The exact-mass spectrum while the second pass adds it up: per key the 128-bit value that its
// 6-decimal text reads back as, and the formula of the last fragment that gave it. Every sum is
// the one that writing and reading the text after each addition gives, to the bit, without the
// text; tdict and mdict are filled once, at the end.
class exact_accumulator {
public:
    // A pattern to add, with its weight and formula (formula_id), in the order of its record.
    struct addition {
        const pattern* pat = nullptr;
        double weight = 0.0;
        std::uint32_t formula = 0;
    };
    std::uint32_t formula_id(std::string_view formula);
    // weight x 0.00002 per draw onto every key of each pattern in turn, each sum rounded to 6
    // decimals; the formula becomes the key's formula. The keys fall into shards by their hash,
    // the shards shared out among up to threads threads; each key still takes its additions in
    // order, so every sum is the same. The patterns must not change during the call.
    void add_all(const std::vector<addition>& adds, int threads);
    // Every key's text into tdict and its formula into mdict, shard by shard, each shard's keys in
    // the order they came.
    void store(dictionary_t& tdict, dictionary_t& mdict, int threads = 1) const;

private:
    // A key's last sum is kept as the count of millionths its text shows, which is all that the
    // next sum and the text depend on; a sum that is negative or too large for that is kept
    // whole among the shard's sums.
    struct slot {
        std::uint64_t n = 0;        // while spill is 0: the millionths of the last sum's text
        std::uint32_t spill = 0;    // 0, or 1 + the place of the last sum in the shard's sums
        std::uint32_t formula = 0;
        std::uint32_t key_at = 0, key_len = 0;   // the key's text in the shard's keys
    };
    struct shard {
        std::vector<slot> slots;
        // Open addressing on the hash's low 32 bits (which also grow the index): 0 free, else
        // those bits above the slot + 1.
        std::vector<std::uint64_t> index;
        std::vector<quad> sums;
        std::string keys;   // the slots' key texts, one after the other
        std::string_view key(const slot& s) const { return {keys.data() + s.key_at, s.key_len}; }
        // The slot of key (fresh: just made, no sum yet).
        std::uint32_t find(std::string_view key, std::uint64_t h, bool& fresh);
        // Room for more keys without growing.
        void reserve(std::size_t more);
        // The addition that only the quad operators can do.
        void add_exact(slot& s, bool fresh, std::uint64_t c, double w);
    };
    static constexpr int shard_bits = 8;
    std::vector<shard> shards_ = std::vector<shard>(std::size_t{1} << shard_bits);
    std::vector<std::string> formulas_;
    std::unordered_map<std::string, std::uint32_t> formula_ids_;
};

// weight x each share of the pattern into tmass.
void add_to_tmass(spectrum& sp, const pattern& pat, double weight);

}  // namespace vistra
