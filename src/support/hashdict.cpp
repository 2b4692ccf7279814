// placeholder until the module lands
#include "support/hashdict.hpp"
namespace vistra {
int bucket_t::find(std::string_view) const { return -2; }
int dictionary_t::djb2(std::string_view) const { return 0; }
void dictionary_t::set(std::string_view, std::string_view) {}
std::string dictionary_t::get(std::string_view) const { return {}; }
void dictionary_t::init(int size) { buckets.assign(size, {}); dict_size = size; }
void dictionary_t::show(std::vector<std::string>& keys) const { keys.clear(); }
const std::string* dictionary_t::lookup(std::string_view) const { return nullptr; }
}  // namespace vistra
