#pragma once
// readaa / readl: decimal numbers pulled out of free text (the run's own names: readaa reads the
// next number at or after a column, readl every number of a line). Columns are numbered from 1; the text
// is a fixed-length field whose every column counts, trailing blanks included.
#include <string_view>
#include <vector>

namespace vistra {

// First number at or after column start. first/last receive the column where the number begins
// and where its scan stopped (both 0 when none was found); the value, or 0.0 when none.
double readaa(std::string_view text, int start, int& first, int& last);

// Every number of line, in order: values[0..count-1] hold them and values[count] holds 0.0.
// values is grown as needed and never shrunk below its size on entry.
void readl(std::string_view line, std::vector<double>& values, int& count);

}  // namespace vistra
