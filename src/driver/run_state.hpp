#pragma once
// Every setting, buffer, accumulator and dictionary of one run. main owns the one instance and
// hands it to each phase by reference; nothing else holds run data.
#include <array>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/hashdict.hpp"
#include "support/output_file.hpp"
#include "support/quadtext.hpp"

namespace vistra {

constexpr int max_trj = 50000;    // trajectory numbers 1..max_trj
constexpr int max_gen = 10;       // generations 0..max_gen
constexpr int max_mz = 10000;     // integer masses 1..max_mz in tmass
constexpr int ndraw_default = 50000;

// One isotope pattern as the fast engine keeps it: the integer-mass peaks and, in the order of
// their first draw, every exact-mass key with the number of draws that produced it.
struct pattern_key {
    std::string key;   // 16 characters, 4 decimals
    int count = 0;     // draws with this key
};
struct cached_pattern {
    std::vector<int> mass;
    std::vector<double> mint;
    std::vector<pattern_key> keys;   // first-draw order
};

struct exp_peak {
    double mz = 0.0;
    double inten = 0.0;
};

struct run_state {
    // Console output (tests may point this elsewhere).
    std::ostream* out = &std::cout;

    // --- settings (command line and file choice) ---
    double chrg_thr = 0.001;
    double wdth = 0.0;
    int gen_sel = 0;
    int mz_min = 10;
    bool print_tab = false;
    bool noiso = false;
    std::string fname;                       // result file; empty until chosen
    int res_kind = 0;                        // 1 EI, 2 CID, 0 none
    std::string xname = "~/.mass_raw.agr";   // Grace template
    std::string fname1 = "zurak.res", fname2 = "zurak_cid.res",
                fname3 = "tmpzurak.res", fname4 = "tmpzurak_cid.res";

    // --- command-line buffers ---
    std::array<std::string, 11> arg;         // arg[1..9], each cut to 80 characters; arg[10] empty
    std::vector<double> xx = std::vector<double>(100, 0.0);

    // --- current record ---
    double chrg = 0.0;
    int trj = 0;
    int gen = 0;
    int nelem = 0;
    std::vector<int> iat, nat;               // entries 0..nelem-1 belong to the current record
    long long natoms = 0;
    long long record_no = 0;                 // 1-based number of the current record in the file
    long long record_line = 0;               // line on which the current record starts

    // --- current fragment ---
    double chrg_eff = 0.0;
    std::string formula;
    std::vector<int> idum;                   // atom list, one atomic number per atom
    std::vector<int> mass;                   // integer masses of the pattern, ascending
    std::vector<double> mint;                // their fractions
    int npeak = 0;
    dictionary_t dict;                       // exact-mass pattern of the fragment
    std::vector<std::string> key_list;

    // --- accumulated results ---
    std::vector<double> tmass = std::vector<double>(max_mz + 1, 0.0);   // index 1..max_mz
    dictionary_t tdict;                      // exact mass -> accumulated intensity text
    dictionary_t mdict;                      // exact mass -> formula
    std::vector<std::string> tkey_list, mkey_list;
    std::vector<double> checksum2 = std::vector<double>(max_trj + 1, 0.0);  // index 1..max_trj
    std::array<int, max_gen + 1> jal{};      // index 0..max_gen
    long long nfrag = 0;                     // records counted by the first pass
    long long nrecords = 0;                  // records the first pass read (filtered ones too);
                                             // the second pass reads exactly these
    long long maxatoms = 0;
    long long ncharged = 0;
    double chrg_sum = 0.0;
    long long nruns = 0;

    // --- random table ---
    int ndraw = ndraw_default;
    std::vector<double> rnd;                 // maxatoms x ndraw, row (atom) index fastest

    // --- isotope engine ---
    bool literal = false;                    // per-draw text path (tests and benchmarks only)
    std::unordered_map<std::string, cached_pattern> patterns;  // by element entries

    // --- experimental spectrum ---
    bool have_exp = false;
    std::vector<exp_peak> iexp;              // in reading order; nexp = iexp.size()
    double maxy = 1.0;
    long long mz_exp_max = 0;

    // --- derived output values ---
    double tmax = 0.0;
    int mz_last = 0;
    long long mz_hi = 0;
    quad amax = 0;

    // --- open files ---
    std::unique_ptr<output_file> agr;        // mass.agr, committed when the driver closes it
    // Complete output files in the order written; close_files renames them all over the older
    // files, so a run that stops before then leaves every older file as it was.
    std::vector<std::unique_ptr<output_file>> written;
};

// Phase 1: defaults, empty dictionaries with 1024 buckets.
void init_run_state(run_state& rs);
// Phase 5: tmass zeroed, tdict and mdict empty with 1024 buckets.
void reset_accumulators(run_state& rs);
// Phase 12: closes mass.agr and renames every written file over its older version.
void close_files(run_state& rs);

}  // namespace vistra
