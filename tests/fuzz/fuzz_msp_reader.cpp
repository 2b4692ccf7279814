// An MSP library as the search reads one: every record of the file, then its peaks prepared and
// every score of each record against the one before it.
#include <cmath>
#include <cstdint>
#include <string>

#include "compare/msp_reader.hpp"
#include "compare/scores.hpp"
#include "fuzz_support.hpp"
#include "support/stop.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::scratch_dir() + "/lib.msp";
    fuzz::write_file(path, data, size);

    std::size_t warnings = 0, last_line = 0;
    try {
        vistra::msp_reader reader(path, [&](const vistra::msp_warning& w) {
            ++warnings;
            if (w.line == 0 || w.reason.empty()) fuzz::fail("warning without line or reason");
        });
        vistra::msp_record rec;
        vistra::unit_spectrum prev;
        std::size_t n = 0;
        while (reader.next(rec)) {
            ++n;
            if (rec.line <= last_line) fuzz::fail("records out of file order");
            last_line = rec.line;
            if (rec.peaks.empty()) fuzz::fail("a record without peaks returned");
            // Every peak takes at least two characters and a separator.
            if (rec.peaks.size() > size / 3 + 1) fuzz::fail("more peaks than the file can hold");

            const vistra::unit_spectrum s = vistra::prepare_peaks(rec.peaks);
            for (std::size_t i = 0; i < s.mz.size(); ++i) {
                if (i > 0 && !(s.mz[i - 1] < s.mz[i])) fuzz::fail("masses not ascending");
                if (s.mz[i] < 1 || s.mz[i] > vistra::max_unit_mass) fuzz::fail("mass out of range");
                const double x = s.intensity[i];
                if (!(x > 0.0 && x <= 100.0)) fuzz::fail("intensity out of range");
            }
            const int mf = vistra::match_factor(vistra::forward_match(s, prev));
            const int rmf = vistra::match_factor(vistra::reverse_match(s, prev));
            if (mf < 0 || mf > 999 || rmf < 0 || rmf > 999) fuzz::fail("match factor out of range");
            const double e = vistra::entropy_similarity(s, prev);
            if (!std::isnan(e) && !(e >= 0.0 && e <= 1.0)) fuzz::fail("entropy out of range");
            const int m = vistra::matched_peaks(s, prev);
            if (m < 0 || static_cast<std::size_t>(m) > s.mz.size()) fuzz::fail("matched count");
            // The composite walks vistra's whole mass range, slowly under the checkers: one pair
            // per input.
            if (n == 2) (void)vistra::composite_score(s, prev);
            prev = s;
        }
        if (n != reader.records_read() || warnings != reader.records_skipped())
            fuzz::fail("counts disagree");
    } catch (const vistra::stop&) {
    }
    return 0;
}
