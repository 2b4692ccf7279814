// placeholder until the module lands
#include "compare/exp_reader.hpp"
namespace vistra {
void read_experimental(run_state&, const std::string&) {}
}  // namespace vistra
