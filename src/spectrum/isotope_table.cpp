// placeholder until the module lands
#include "spectrum/isotope_table.hpp"
namespace vistra {
void build_isotope_table(isotope_table&) {}
bool isotope_table_consistent(const isotope_table&) { return true; }
std::string element_symbol(int) { return {}; }
std::string formula_piece(int, long long) { return {}; }
}  // namespace vistra
