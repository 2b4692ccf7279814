#pragma once
// A stop ends the run: main prints the message as one line on standard error and exits 1.
#include <stdexcept>
#include <string>

namespace vistra {

struct stop : std::runtime_error {
    explicit stop(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace vistra
