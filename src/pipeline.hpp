#pragma once
// The phases of one run, in order, from the banner to the match score.
#include "driver/settings.hpp"
#include "support/console.hpp"

namespace vistra {

// Runs every phase and ends the process with status 0; a phase that stops the run throws (stop,
// std::bad_alloc) out of it. With cfg.times, each phase's wall time goes to standard error as
// "vistra: note: time PHASE SECONDS s", and the whole run's as "time total".
[[noreturn]] void run_phases(const settings& cfg, console& con);

}  // namespace vistra
