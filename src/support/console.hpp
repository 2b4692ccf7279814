#pragma once
// The run's console: progress and results as lines on standard output, warnings and notes on
// standard error. Every phase writes through it; tests point it at streams of their own.
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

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
    // Something a complete run left out on purpose, kept for end_run: a run that stops says only
    // why it stopped.
    void note(std::string_view text) { notes_.emplace_back(text); }
    // The notes, each as one line on standard error after "vistra: note: ", then flush.
    void end_run() {
        for (const std::string& n : notes_) *err_ << "vistra: note: " << n << '\n';
        notes_.clear();
        flush();
    }
    void flush() {
        out_->flush();
        err_->flush();
    }

private:
    std::vector<std::string> notes_;
    std::ostream* out_ = &std::cout;
    std::ostream* err_ = &std::cerr;
};

}  // namespace vistra
