#pragma once
// Opening an input file without ever blocking: a FIFO or device under an input's name would hang
// the run (open waits for a writer) or be consumed by the first of two passes, so only regular
// files are read.
#include <cstdio>
#include <memory>
#include <string>

namespace vistra {

// File descriptor of the regular file name, opened for reading; -1 with why set ("it is a
// directory", "not a regular file", or the system's reason) when it cannot be read.
int open_regular_input(const std::string& name, std::string& why);

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using input_stream = std::unique_ptr<std::FILE, file_closer>;

// Same as a stdio stream ("rb"), closed when it goes; empty with why set.
input_stream fopen_regular_input(const std::string& name, std::string& why);

}  // namespace vistra
