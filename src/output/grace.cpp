// placeholder until the module lands
#include "output/grace.hpp"
namespace vistra {
std::string template_path(const std::string& x) { return x; }
void write_grace(run_state&) {}
}  // namespace vistra
