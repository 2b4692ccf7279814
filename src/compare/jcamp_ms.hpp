#pragma once
// Mass spectra in JCAMP-DX (NIST WebBook, instrument software): the first (XY..XY) peak table or
// point table of a mass spectrum, with ##XFACTOR= and ##YFACTOR= applied, in a single-block file
// or in the blocks of a ##BLOCKS= file.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "compare/exp_reader.hpp"

namespace vistra {

struct jcamp_ms {
    // A label that only JCAMP-DX files carry: ##JCAMP-DX=, ##BLOCKS=, ##XYPOINTS=, ##XFACTOR=,
    // ##YFACTOR=.
    bool jcamp = false;
    // A line holding "##MAXY=" or "##PEAK TABLE", the labels an exp.dat reading looks for.
    bool exp_labels = false;
    // A table was found: peaks holds it, in file order, factors applied.
    bool found = false;
    std::vector<exp_peak> peaks;
    std::size_t table_line = 0;   // the line of its label, from 1
    // Reading the file as exp.dat gives the same peaks, and its "##MAXY=" states their scale:
    // the table is the file's first "##PEAK TABLE", of (x, y) pairs without factors, after a
    // "##MAXY=" line, closed by "##END" or the end of the file, every line of it giving the exp.dat
    // reading the same numbers; no ##BLOCKS=.
    bool exp_dat_reads_it = false;
    // Why a table could not be read ("line 14: \"4x\" is not a number"); empty when none was bad.
    std::string problem;
};

// Scans the lines that next_line gives (each as read, without its '\n': a '\r' before it is
// part of the line) up to the end of the first mass-spectrum table, and for the labels of the
// exp.dat reading up to the end of the file. A table is taken when its block has no
// ##DATA TYPE= or one that names a mass spectrum. Stops at the first bad table line, with
// problem set.
jcamp_ms scan_jcamp_ms(const std::function<bool(std::string&)>& next_line);

}  // namespace vistra
