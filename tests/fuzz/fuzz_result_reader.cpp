// The result-file record reader in both layouts, and the first pass over the same file. The
// first byte picks the layout (its lowest bit: EI or CID) and the charge threshold mode (bit 1:
// every fragment counts), the rest is the file.
#include <climits>
#include <cstdint>
#include <string>

#include "driver/first_pass.hpp"
#include "driver/result_reader.hpp"
#include "fuzz_support.hpp"
#include "support/console.hpp"
#include "support/stop.hpp"

namespace {

fuzz::null_stream sink;
vistra::console con(sink, sink);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool is_cid = data[0] & 1;
    const vistra::record_layout kind = is_cid ? vistra::record_layout::cid : vistra::record_layout::ei;
    const std::string path = fuzz::scratch_dir() + (is_cid ? "/zurak_cid.res" : "/zurak.res");
    fuzz::write_file(path, data + 1, size - 1);

    vistra::settings cfg;
    cfg.fname = path;
    cfg.res_kind = kind;
    cfg.chrg_thr = (data[0] & 2) ? -1000.0 : 0.001;

    long long records = 0;
    bool stopped = false;
    std::string message;
    try {
        vistra::result_reader reader(path, kind);
        while (const vistra::fragment_record* r = reader.next()) {
            ++records;
            // Every record takes at least one byte of the file.
            if (records > static_cast<long long>(size)) fuzz::fail("reader does not advance");
            if (r->trj < 1 || r->trj > vistra::max_trj) fuzz::fail("trajectory out of range");
            if (r->gen < 0 || r->gen > vistra::max_gen) fuzz::fail("generation out of range");
            if (r->nelem < 0) fuzz::fail("negative number of entries passed");
            const auto n = static_cast<std::size_t>(r->nelem);
            if (r->iat.size() < n || r->nat.size() < n) fuzz::fail("entries not stored");
            long long natoms = 0;
            for (std::size_t k = 0; k < n; ++k) {
                if (r->nat[k] < 0) fuzz::fail("negative atom count passed");
                natoms = natoms > LLONG_MAX - r->nat[k] ? LLONG_MAX : natoms + r->nat[k];
            }
            if (r->natoms != natoms) fuzz::fail("atom sum differs from the entries");
            if (r->record_no != records) fuzz::fail("record number out of step");
            if (r->record_line < 1) fuzz::fail("record line before the first line");
        }
    } catch (const vistra::stop& s) {
        // A clear stop is a fine answer to a damaged file; it names the record after the last
        // good one.
        stopped = true;
        message = s.what();
        if (message.find(path + " record " + std::to_string(records + 1) + " (line ") ==
            std::string::npos)
            fuzz::fail("stop without the file, record and line");
    }

    // The first pass reads the same records: it must agree with the loop above, or stop the same.
    vistra::first_pass_counts counts;
    try {
        counts = vistra::first_pass(cfg, con);
    } catch (const vistra::stop& s) {
        if (!stopped) fuzz::fail("first pass stops on a file the reader reads to its end");
        if (message != s.what()) fuzz::fail("first pass stops with another message");
        return 0;
    }
    if (stopped) fuzz::fail("first pass accepts a file the reader stops on");
    if (counts.nrecords != records) fuzz::fail("first pass and reader disagree on the records");
    if (counts.nfrag < 0 || counts.nfrag > counts.nrecords) fuzz::fail("fragments out of range");
    if (counts.maxatoms < 0) fuzz::fail("negative maxatoms");
    return 0;
}
