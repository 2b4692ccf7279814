// placeholder until the module lands
#include "support/quadtext.hpp"
namespace vistra {
quad read_quad(std::string_view, bool& ok) { ok = false; return 0; }
std::string quad_fixed(quad, int w, int) { return std::string(w, ' '); }
std::string quad_fixed_field(quad, int w, int) { return std::string(w, ' '); }
}  // namespace vistra
