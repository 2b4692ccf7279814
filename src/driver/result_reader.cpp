// placeholder until the module lands
#include "driver/result_reader.hpp"
namespace vistra {
result_reader::result_reader(const std::string&, int) {}
result_reader::~result_reader() {}
read_outcome result_reader::next(run_state&) { return read_outcome::end_of_file; }
bool result_reader::fill() { return false; }
void first_pass(run_state&) {}
}  // namespace vistra
