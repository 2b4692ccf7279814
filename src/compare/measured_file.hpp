#pragma once
// The measured spectrum of a run: the file named with --exp, in whichever form it is, or else
// exp.dat in the working directory.
#include <string>

#include "compare/exp_reader.hpp"
#include "driver/settings.hpp"
#include "support/console.hpp"

namespace vistra {

// The spectrum of arg, recognised by content: an exp.dat-like peak table, read as exp.dat is;
// an MSP library, its first record or the one that a suffix "#N" (the Nth record) or "#NAME"
// (name, InChIKey or DB#, any case) chooses; a JCAMP-DX mass spectrum. A name that exists as it
// stands is a file name whole, '#' and all; otherwise the longest part before a '#' that exists
// is. The MSP and JCAMP-DX intensities are put in
// percent of their largest. Throws stop for a file that cannot be read, a record that is not
// there and a form that is not one of these.
measured_spectrum read_measured_file(const std::string& arg, console& con);

// The --exp file when one is named, else exp.dat when it exists.
measured_spectrum read_measured(const settings& cfg, console& con);

// Reads the --exp file once, quietly, so that a run whose file is missing or unreadable stops
// before it starts rather than after the spectrum is built.
void check_measured_file(const settings& cfg);

}  // namespace vistra
