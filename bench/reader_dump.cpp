// Everything the result-file reader yields for a file, as text, so that two builds of the reader
// can be compared byte for byte (bench/reader_ab.sh does that for an old and a new reader):
//
//   reader_dump FILE [ei|cid]            every record, then the stop message or "end"
//   reader_dump --fuzz-input FILE...     the same for fuzz inputs (the first byte's lowest bit
//                                        picks the layout, the rest is the file), one line each
//   reader_dump --random N SEED DIR      N random files written into DIR and read in both
//                                        layouts, one line each
//
// A record prints as its charge in hexadecimal floating point (every bit shows), trajectory,
// generation, nelem, the pairs, the atom sum, its number and its line. The per-file lines give
// the record count, a hash of all records and the stop message with the file name replaced by
// FILE. The random files are mostly well-formed records with rare faults: real values of every
// form (signs, leading zeros, up to 25 digits, points anywhere, exponents E/e/D/d), integers near
// the 32-bit limits, blanks, tabs, CR, blank lines, commas, junk, NUL bytes, cut-off ends, and
// now and then a file of more than one read window, so that values fall on its edges.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "driver/result_reader.hpp"
#include "support/normdraw.hpp"
#include "support/stop.hpp"

namespace {

using vistra::record_layout;

struct fnv {
    std::uint64_t h = 1469598103934665603ull;
    void add(const std::string& s) {
        for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    }
};

std::string replaced(std::string msg, const std::string& name) {
    for (std::size_t at; !name.empty() && (at = msg.find(name)) != std::string::npos;)
        msg.replace(at, name.size(), "FILE");
    return msg;
}

std::string record_text(const vistra::fragment_record& r) {
    char head[160];
    std::snprintf(head, sizeof head, "%a %d %d %d", r.chrg, r.trj, r.gen, r.nelem);
    std::string s = head;
    for (int k = 0; k < r.nelem; ++k) {
        std::snprintf(head, sizeof head, " %d:%d", r.iat[static_cast<std::size_t>(k)],
                      r.nat[static_cast<std::size_t>(k)]);
        s += head;
    }
    std::snprintf(head, sizeof head, " atoms %lld no %lld line %lld", r.natoms, r.record_no,
                  r.record_line);
    return s + head;
}

// Reads the whole file; each record goes to each_record, the result is the stop message or "end".
template <class F>
std::string read_file(const std::string& path, record_layout kind, F each_record) {
    try {
        vistra::result_reader rd(path, kind);
        while (const vistra::fragment_record* r = rd.next()) each_record(record_text(*r));
        return "end";
    } catch (const vistra::stop& s) {
        return "stop: " + replaced(s.what(), path);
    }
}

std::string summary(const std::string& path, record_layout kind) {
    fnv h;
    long long n = 0;
    const std::string last = read_file(path, kind, [&](const std::string& r) {
        h.add(r);
        h.add("\n");
        ++n;
    });
    char buf[64];
    std::snprintf(buf, sizeof buf, "%lld records %016" PRIx64 " ", n, h.h);
    return buf + last;
}

// --- random files ---

struct random_text {
    vistra::xoshiro256ss g;
    explicit random_text(std::uint64_t seed) : g(vistra::xoshiro256ss::seeded(seed)) {}

    std::uint64_t below(std::uint64_t n) { return g.next() % n; }
    bool one_in(std::uint64_t n) { return below(n) == 0; }
    char digit() { return static_cast<char>('0' + below(10)); }
    std::string digits(std::uint64_t n) {
        std::string s;
        for (std::uint64_t i = 0; i < n; ++i) s += digit();
        return s;
    }
    // Mostly short, now and then long digit strings.
    std::uint64_t length(std::uint64_t common, std::uint64_t rare) {
        return one_in(6) ? below(rare + 1) : below(common + 1);
    }

    std::string real() {
        if (one_in(3)) return "0." + digits(6);                 // the files' usual form
        std::string s;
        const auto sign = below(8);
        if (sign == 0) s += '-';
        if (sign == 1) s += '+';
        if (one_in(4)) s += std::string(below(6), '0');
        s += digits(length(3, 20));
        if (!one_in(5)) s += '.';
        s += digits(length(8, 25));
        if (one_in(5)) {
            s += "EeDd"[below(4)];
            const auto esign = below(3);
            if (esign == 0) s += '-';
            if (esign == 1) s += '+';
            s += digits(length(2, 4));
        }
        return s;
    }
    // An integer of [lo, hi], or about once in `odd` values one near the limits or of no form.
    std::string integer(long long lo, long long hi, std::uint64_t odd) {
        if (one_in(odd)) {
            static const char* const odd[] = {"2147483647", "2147483648", "-2147483648",
                                              "-2147483649", "+7", "-0", "007", "0000000000012",
                                              "99999999999", "+", "-", "1.", "1e2", "x"};
            return odd[below(std::size(odd))];
        }
        return std::to_string(lo + static_cast<long long>(below(static_cast<std::uint64_t>(hi - lo + 1))));
    }
    // Blanks and line ends with at most one comma, or about once in `odd` two commas.
    std::string separator(std::uint64_t odd) {
        if (one_in(odd)) return one_in(2) ? ",," : ", ,";
        if (!one_in(6)) return " ";
        static const char* const seps[] = {"  ", "\t", " \t ", "\r\n", "\n", "\n\n", ",",
                                           ", ", " , ", ",\n", "\r", " \r\n\n "};
        return seps[below(std::size(seps))];
    }
    std::string junk() {
        static const char* const bits[] = {"x", "*", "/", "abc", "..", "E", "d", "+-", "e+", "."};
        if (one_in(4)) return std::string(1, '\0');
        return bits[below(std::size(bits))];
    }

    // One record; faults (a junk value, an out-of-range value) about once in `fault` values.
    std::string record(bool cid, std::uint64_t fault) {
        std::string s;
        const std::uint64_t odd = fault / 2 + 1;
        auto value = [&](std::string v) {
            if (one_in(fault)) v = one_in(2) ? junk() : v + junk();
            s += v;
            s += separator(odd);
        };
        value(real());
        value(integer(1, 50000, odd));
        if (cid) value(integer(-5, 99, odd));
        value(integer(0, 10, odd));
        value(integer(0, 20, odd));
        const long long nelem = one_in(30) ? static_cast<long long>(below(12)) - 3
                                           : static_cast<long long>(below(7));
        value(std::to_string(nelem));
        for (long long k = 0; k < nelem; ++k) {
            value(integer(1, 60, odd));
            value(integer(0, one_in(10) ? 2000000000 : 60, odd));
        }
        if (one_in(8)) s += digits(below(4)) + " " + junk() + " tail";
        s += one_in(5) ? "\r\n" : "\n";
        return s;
    }

    std::string file(bool cid) {
        const bool large = one_in(40);
        // Large files carry few faults, so that the reader gets to the window's edge.
        const std::uint64_t fault = large ? 400000 : (one_in(3) ? 100000 : 300);
        const std::size_t target =
            large ? (std::size_t{1} << 20) + below(std::size_t{1} << 20) : below(4000);
        std::string s;
        while (s.size() < target) s += record(cid, fault);
        if (one_in(3)) s.resize(below(s.size() + 1));     // cut off anywhere
        return s;
    }
};

int usage() {
    std::fprintf(stderr,
                 "usage: reader_dump FILE [ei|cid]\n"
                 "       reader_dump --fuzz-input FILE...\n"
                 "       reader_dump --random N SEED DIR\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string first = argv[1];
    if (first == "--fuzz-input") {
        for (int i = 2; i < argc; ++i) {
            std::ifstream in(argv[i], std::ios::binary);
            const std::string data{std::istreambuf_iterator<char>(in), {}};
            if (data.empty()) continue;
            const std::string path = (std::filesystem::temp_directory_path() /
                                      ("reader_dump_" + std::to_string(::getpid()) + ".res"))
                                         .string();
            {
                std::ofstream out(path, std::ios::binary);
                out.write(data.data() + 1, static_cast<std::streamsize>(data.size() - 1));
            }
            const record_layout kind = (data[0] & 1) ? record_layout::cid : record_layout::ei;
            std::printf("%s: %s\n", argv[i], summary(path, kind).c_str());
            std::remove(path.c_str());
        }
        return 0;
    }
    if (first == "--random") {
        if (argc != 5) return usage();
        const long long n = std::atoll(argv[2]);
        random_text rt(std::strtoull(argv[3], nullptr, 10));
        const std::string path = std::string(argv[4]) + "/random.res";
        for (long long i = 0; i < n; ++i) {
            const bool cid = rt.one_in(3);
            {
                std::ofstream out(path, std::ios::binary);
                out << rt.file(cid);
            }
            std::printf("%lld ei: %s\n", i, summary(path, record_layout::ei).c_str());
            std::printf("%lld cid: %s\n", i, summary(path, record_layout::cid).c_str());
        }
        std::remove(path.c_str());
        return 0;
    }
    const record_layout kind =
        (argc > 2 && std::string(argv[2]) == "cid") ? record_layout::cid : record_layout::ei;
    const std::string last =
        read_file(first, kind, [](const std::string& r) { std::printf("%s\n", r.c_str()); });
    std::printf("%s\n", last.c_str());
    return 0;
}
