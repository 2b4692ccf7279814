// A saved index as vistra-search opens it, then searched. Most inputs get their checksums made
// right first, so that the fuzzer reaches the checks of the arrays behind them and the search
// over whatever they let through; the rest go in as they are.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "search/index.hpp"
#include "search/search.hpp"
#include "support/stop.hpp"

namespace {

std::vector<vistra::unit_spectrum> queries;

// The arrays' block checksums at the end (as many as the rest holds blocks of 64 KiB), their
// combination at 64, the header's own at 72 (over its 128 bytes with that field 0).
void reseal(std::string& s) {
    if (s.size() < 128) return;
    std::size_t blocks = 0;
    while (8 * blocks <= s.size() - 128 && (blocks << 16) < s.size() - 128 - 8 * blocks) ++blocks;
    if (8 * blocks > s.size() - 128) return;
    const std::size_t arrays_size = s.size() - 128 - 8 * blocks;
    const std::vector<std::uint64_t> sums = vistra::index_block_sums(s.data() + 128, arrays_size, 1);
    if (!sums.empty()) std::memcpy(s.data() + 128 + arrays_size, sums.data(), 8 * sums.size());
    const std::uint64_t arrays = vistra::index_checksum(s.data() + 128, arrays_size, 1);
    std::memcpy(s.data() + 64, &arrays, 8);
    std::memset(s.data() + 72, 0, 8);
    const std::uint64_t head = vistra::index_checksum(s.data(), 128, 1);
    std::memcpy(s.data() + 72, &head, 8);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    queries.push_back(vistra::prepare_peaks({{41, 20}, {43, 100}, {57, 30}, {1200, 5}}));
    queries.push_back(vistra::prepare_peaks({{1, 1}}));
    queries.push_back({});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (size == 0 || (data[size - 1] & 7) != 1) reseal(bytes);
    const std::string path = fuzz::scratch_dir() + "/lib.idx";
    fuzz::write_file(path, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    vistra::library_index lib;
    try {
        lib = vistra::open_index(path, 1);
        for (std::size_t e = 0; e < lib.size(); ++e) lib.spectrum(e), lib.name(e);
        for (std::size_t k = 0; k < lib.view().n_masses; ++k) lib.check_postings(k);
    } catch (const vistra::stop& s) {
        if (std::strchr(s.what(), '\n')) fuzz::fail("message of more than one line");
        return 0;
    }
    std::size_t text = 0;
    for (std::size_t e = 0; e < lib.size(); ++e)
        text += lib.name(e).size() + lib.inchikey(e).size() + lib.formula(e).size() + lib.id(e).size();
    if (text != lib.view().text_bytes) fuzz::fail("texts do not add up");
    // A posting that names no entry is found by the search that reads it.
    try {
        for (vistra::rank_by by : {vistra::rank_by::mf, vistra::rank_by::rmf, vistra::rank_by::entropy})
            for (const vistra::unit_spectrum& q : queries) {
                const vistra::query_result r = vistra::search_one(lib, q, {by, 3}, {0, 1, 2});
                for (const vistra::search_hit& h : r.hits)
                    if (h.entry >= lib.size()) fuzz::fail("hit beyond the library");
            }
    } catch (const vistra::stop& s) {
        if (std::strchr(s.what(), '\n')) fuzz::fail("message of more than one line");
    }
    return 0;
}
