// placeholder until the module lands
#include "support/fields.hpp"
namespace vistra {
namespace fields {
std::string int_field(long long, int w) { return std::string(w, ' '); }
std::string int_field_full(long long, int w) { return std::string(w, ' '); }
std::string fixed_field(double, int w, int) { return std::string(w, ' '); }
std::string fixed_field_full(double, int w, int) { return std::string(w, ' '); }
std::string text_field(std::string_view t, int w) { std::string s(t.substr(0, w)); s.resize(w, ' '); return s; }
std::string_view trim_right(std::string_view t) { while (!t.empty() && t.back() == ' ') t.remove_suffix(1); return t; }
void free_line::start() { if (line_.empty()) line_ = " "; }
free_line& free_line::text(std::string_view t) { start(); line_ += t; return *this; }
free_line& free_line::num(long long v) { start(); line_ += " " + std::to_string(v); return *this; }
free_line& free_line::num(double v) { start(); line_ += " " + std::to_string(v); return *this; }
free_line& free_line::num(float v) { start(); line_ += " " + std::to_string(v); return *this; }
std::string compact(double v) { return std::to_string(v); }
std::string compact(float v) { return std::to_string(v); }
}
}  // namespace vistra
