#pragma once
// A run stopped by SIGINT, SIGTERM or SIGHUP removes the temporary files of its outputs, leaves
// the older output files as they were, and then dies of the signal as it would have without
// handlers, so the caller sees the usual status (130, 143, 129 in a shell).
//
// The handler may only make async-signal-safe calls, so the temporary names live in a fixed
// table allocated with the program; output_file enters each name before it creates the file and
// takes it out once the file is renamed or removed.
#include <string>

namespace vistra {

// Installs the handlers. A signal that is ignored when the program starts (nohup, a background
// job of a script) stays ignored.
void install_interrupt_handlers();

// Enters a temporary file's name; returns its slot, or -1 when the table is full or the name
// longer than any path the system accepts.
int register_temp_file(const std::string& path);
// Takes a name out again (slot -1 is ignored).
void unregister_temp_file(int slot) noexcept;
// Unlinks every file whose name is entered: what the handler does before the signal ends the
// process. Async-signal-safe. The slots stay claimed, so it is meant to run once, at the end.
void remove_temp_files() noexcept;

}  // namespace vistra
