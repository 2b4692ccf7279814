// placeholder until the module lands
#include "spectrum/isotope.hpp"
namespace vistra {
void isotope_literal(long long, const int*, long long, int, const double*, std::vector<int>&,
                     std::vector<double>&, int& npeak, bool, dictionary_t&, dictionary_t&,
                     const std::string&) { npeak = 0; }
const cached_pattern& isotope_pattern(run_state& rs, long long, const int*) { return rs.patterns[""]; }
void dict_from_pattern(const cached_pattern&, dictionary_t&, dictionary_t&, const std::string&) {}
std::string probability_text(int) { return {}; }
}  // namespace vistra
