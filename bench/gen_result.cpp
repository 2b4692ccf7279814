// vistra_gen: writes a synthetic fragmentation result file (and optionally a measured-looking
// exp.dat) for examples, tests and benchmarks. Same options, same bytes, on any machine.
//
// The shipped example (examples/zurak.res, examples/exp.dat) is made with
//   vistra_gen --trajectories 300 --records-per-trj 4 --parent C12H15N2O2Cl --seed 7
//              --out examples/zurak.res --exp examples/exp.dat     (one command line)
// The benchmark file of about 2500 trajectories and 10000 records with
//   vistra_gen --trajectories 2500 --records-per-trj 4 --parent C40H46N6O5S2ClBr --seed 11
//              --out zurak.res --exp exp.dat                       (one command line)
// and the many-composition file (about 6000 records, a third of the charged ones distinct) with
//   vistra_gen --trajectories 1500 --records-per-trj 4 --parent C38H40N6O6S2ClBr --seed 11
//              --variants --out zurak.res --exp exp.dat            (one command line)
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "generator.hpp"

namespace {

const char* const usage =
    "usage: vistra_gen [--trajectories N] [--records-per-trj M] [--parent FORMULA]\n"
    "                  [--seed S] [--cid] [--variants] --out FILE [--exp FILE]\n"
    "  --trajectories N     trajectories, 1..50000 (default 300)\n"
    "  --records-per-trj M  mean fragments per trajectory, 1..1000 (default 4)\n"
    "  --parent FORMULA     parent molecule, e.g. C12H15N2O2Cl (elements H C N O F Si P S Cl\n"
    "                       Br I; records list them in this order)\n"
    "  --seed S             seed of the generator (default 1)\n"
    "  --cid                CID layout (one more integer after the trajectory number)\n"
    "  --variants           hydrogen shifts of 1 to 3 H between the pieces of a breakup and\n"
    "                       varied small neutral losses: many distinct compositions\n"
    "  --out FILE           result file to write\n"
    "  --exp FILE           also write a measured-looking spectrum for it\n";

[[noreturn]] void fail(const std::string& msg) {
    std::fprintf(stderr, "vistra_gen: %s\n%s", msg.c_str(), usage);
    std::exit(2);
}

long long to_integer(const std::string& opt, const std::string& v) {
    errno = 0;
    char* end = nullptr;
    const long long x = std::strtoll(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || errno != 0) fail("bad value for " + opt + ": " + v);
    return x;
}

double to_real(const std::string& opt, const std::string& v) {
    errno = 0;
    char* end = nullptr;
    const double x = std::strtod(v.c_str(), &end);
    if (v.empty() || *end != '\0' || errno != 0) fail("bad value for " + opt + ": " + v);
    return x;
}

}  // namespace

int main(int argc, char** argv) {
    vistra::gen::gen_options opt;
    std::string out, exp;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (a == "--cid") {
            opt.cid = true;
            continue;
        }
        if (a == "--variants") {
            opt.variants = true;
            continue;
        }
        if (i + 1 >= args.size()) fail("missing value after " + a);
        const std::string& v = args[++i];
        if (a == "--trajectories") opt.trajectories = to_integer(a, v);
        else if (a == "--records-per-trj") opt.records_per_trj = to_real(a, v);
        else if (a == "--parent") opt.parent = v;
        else if (a == "--seed") opt.seed = static_cast<std::uint64_t>(to_integer(a, v));
        else if (a == "--out") out = v;
        else if (a == "--exp") exp = v;
        else fail("unknown option " + a);
    }
    if (out.empty()) fail("--out is required");

    try {
        vistra::gen::validate(opt);   // before any file is created
        std::ofstream res(out, std::ios::binary);
        if (!res) fail("cannot write " + out);
        std::ofstream ex;
        if (!exp.empty()) {
            ex.open(exp, std::ios::binary);
            if (!ex) fail("cannot write " + exp);
        }
        const auto sum = vistra::gen::generate(opt, res, exp.empty() ? nullptr : &ex);
        res.close();
        if (!res) fail("write error on " + out);
        if (!exp.empty()) {
            ex.close();
            if (!ex) fail("write error on " + exp);
        }
        std::printf("%s: %lld records of %lld trajectories, %lld distinct fragments; %lld records "
                    "above charge 0.001, %lld distinct among them\n",
                    out.c_str(), sum.records, sum.trajectories, sum.compositions, sum.charged,
                    sum.charged_compositions);
        if (!exp.empty()) std::printf("%s: %lld peaks\n", exp.c_str(), sum.exp_peaks);
    } catch (const std::invalid_argument& e) {
        fail(e.what());
    }
    return 0;
}
