// placeholder until the module lands
#include "support/numscan.hpp"
namespace vistra {
double readaa(std::string_view, int, int& first, int& last) { first = last = 0; return 0; }
void readl(std::string_view, std::vector<double>& v, int& count) { count = 0; if (v.empty()) v.resize(1); v[0] = 0; }
}  // namespace vistra
