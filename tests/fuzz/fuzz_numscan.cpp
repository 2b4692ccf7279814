// readaa / readl on arbitrary text from an arbitrary start column. The first two bytes give the
// start column (a signed 16-bit value, so columns before 1 and past the end come up too), the
// rest is the text. The text is scanned as it is and as the 80-column field the callers pass.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "support/numscan.hpp"

namespace {

void check_readl(std::string_view text) {
    std::vector<double> values;
    int count = -1;
    vistra::readl(text, values, count);
    const int n = static_cast<int>(text.size());
    // A number needs a column of its own and a blank after it, or the end of the text.
    if (count < 0 || count > n / 2) fuzz::fail("readl count out of range");
    if (values.size() < static_cast<std::size_t>(count) + 1) fuzz::fail("readl array too short");
    if (values[static_cast<std::size_t>(count)] != 0.0) fuzz::fail("readl: no 0.0 after the numbers");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::int16_t start = 0;
    std::memcpy(&start, data, sizeof start);
    std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    const int n = static_cast<int>(text.size());

    int first = -7, last = -7;
    const double value = vistra::readaa(text, start, first, last);
    if (first == 0 || last == 0) {
        if (first != 0 || last != 0 || value != 0.0) fuzz::fail("readaa: half a miss");
    } else {
        // A number begins at or after the start column, never in the last column, and its scan
        // stops at or after its beginning, within the text.
        const int from = start < 1 ? 1 : start;
        if (first < from || first > n - 1) fuzz::fail("readaa: first out of range");
        if (last < first || last > n) fuzz::fail("readaa: last out of range");
    }

    check_readl(text);
    std::string field(text.substr(0, 80));
    field.resize(80, ' ');
    check_readl(field);
    return 0;
}
