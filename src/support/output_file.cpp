// placeholder until the module lands
#include "support/output_file.hpp"
#include <utility>
#include "support/stop.hpp"
namespace vistra {
output_file::output_file(std::string name) : name_(std::move(name)) {}
output_file::~output_file() {}
void output_file::write(std::string_view) {}
void output_file::line(std::string_view) {}
void output_file::commit() {}
}  // namespace vistra
