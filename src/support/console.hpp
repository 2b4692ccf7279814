#pragma once
// The run's console: progress and results as lines on standard output, warnings on standard
// error. Every phase writes through it; tests point it at streams of their own.
#include <iostream>
#include <string_view>

#include "support/fields.hpp"

namespace vistra {

class console {
public:
    console() = default;
    console(std::ostream& out, std::ostream& err) : out_(&out), err_(&err) {}

    void line(std::string_view text) { *out_ << text << '\n'; }
    void line(const fields::free_line& l) { line(l.str()); }
    // One line on standard error, after "vistra: warning: ".
    void warn(std::string_view text) { *err_ << "vistra: warning: " << text << '\n'; }
    // One line on standard error, after "vistra: note: ".
    void note(std::string_view text) { *err_ << "vistra: note: " << text << '\n'; }
    void flush() {
        out_->flush();
        err_->flush();
    }

private:
    std::ostream* out_ = &std::cout;
    std::ostream* err_ = &std::cerr;
};

}  // namespace vistra
