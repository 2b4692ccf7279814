// The result-file record reader in both layouts, and the first pass over the same file. The
// first byte picks the layout (its lowest bit: EI or CID) and the charge threshold mode (bit 1:
// every fragment counts), the rest is the file.
#include <cstdint>
#include <string>

#include "driver/result_reader.hpp"
#include "driver/run_state.hpp"
#include "fuzz_support.hpp"
#include "support/stop.hpp"

namespace {

fuzz::null_stream sink;
// One state for all inputs: building a run state (its large arrays) for each input would cost
// more than reading it. The reader writes only the current-record fields.
vistra::run_state rs, fp;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const int kind = (data[0] & 1) ? 2 : 1;
    const std::string path = fuzz::scratch_dir() + (kind == 2 ? "/zurak_cid.res" : "/zurak.res");
    fuzz::write_file(path, data + 1, size - 1);

    rs.out = &sink;
    rs.fname = path;
    rs.res_kind = kind;
    rs.chrg_thr = (data[0] & 2) ? -1000.0 : 0.001;

    long long records = 0;
    bool bad = false;
    try {
        vistra::result_reader reader(path, kind);
        for (;;) {
            const vistra::read_outcome r = reader.next(rs);
            if (r == vistra::read_outcome::end_of_file) break;
            if (r == vistra::read_outcome::bad_value) {
                if (reader.error().empty()) fuzz::fail("bad value without a description");
                bad = true;
                break;
            }
            ++records;
            // Every record takes at least one byte of the file.
            if (records > static_cast<long long>(size)) fuzz::fail("reader does not advance");
            if (rs.trj < 1 || rs.trj > vistra::max_trj) fuzz::fail("trajectory out of range");
            if (rs.gen < 0 || rs.gen > vistra::max_gen) fuzz::fail("generation out of range");
            if (rs.nelem > 0) {
                const auto n = static_cast<std::size_t>(rs.nelem);
                if (rs.iat.size() < n || rs.nat.size() < n) fuzz::fail("entries not stored");
                for (std::size_t k = 0; k < n; ++k)
                    if (rs.nat[k] < 0) fuzz::fail("negative atom count passed");
            }
            if (rs.record_no != records) fuzz::fail("record number out of step");
        }
    } catch (const vistra::stop&) {
        return 0;   // a clear stop is a fine answer to a damaged file
    }

    // The first pass reads the same records: it must agree with the loop above, or stop.
    fp.out = &sink;
    fp.fname = path;
    fp.res_kind = kind;
    fp.chrg_thr = rs.chrg_thr;
    try {
        vistra::first_pass(fp);
    } catch (const vistra::stop&) {
        if (!bad) fuzz::fail("first pass stops on a file the reader reads to its end");
        return 0;
    }
    if (bad) fuzz::fail("first pass accepts a file with a bad value");
    if (fp.nrecords != records) fuzz::fail("first pass and reader disagree on the records");
    if (fp.maxatoms < 0) fuzz::fail("negative maxatoms");
    return 0;
}
