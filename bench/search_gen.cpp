// search_gen: the inputs of the library-search benchmarks, made from real EI spectra.
//
//   search_gen --source MSP --library OUT --entries N [--queries OUT --count Q --truth OUT]
//              [--seed S]
//       a library of N generated spectra (about 70 peaks each) and Q queries, every other one
//       (the 1st, 3rd, ...) a perturbed copy of a library entry bearing its name, the rest
//       generated like the library but from a stream of their own; the truth file says which
//       entry each copy came from.
//   search_gen --source MSP --copies Q --level mild|strong --queries OUT [--seed S]
//       Q perturbed copies of distinct source records, keeping their Name, InChIKey and Formula,
//       for the identification rates against the source library itself.
//
// Every entry is made from its own stream of the written-out generator below, seeded by the
// seed and the entry's number, so the files are the same bytes for any thread count, machine or
// standard library, and a query copy re-makes its library entry without keeping the library.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

// splitmix64 (Steele, Lea and Flood 2014): one 64-bit state, every output a full-period mix.
struct splitmix64 {
    std::uint64_t s;
    std::uint64_t next() {
        std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1p-53; }  // [0, 1)
    std::uint64_t below(std::uint64_t n) { return next() % n; }              // n small: bias < 1e-16
    double normal() {  // Box-Muller, one value per call so that every draw costs the same
        const double u = 1.0 - uniform();  // (0, 1]
        const double v = uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    }
};

// The stream of item `index` of a kind (library, queries, copies) under one seed.
splitmix64 stream(std::uint64_t seed, std::uint64_t kind, std::uint64_t index) {
    splitmix64 m{seed * 0x2545f4914f6cdd1dULL + (kind << 56) + index};
    return splitmix64{m.next()};
}
constexpr std::uint64_t kind_library = 1, kind_query = 2, kind_generated = 3, kind_copy = 4;

struct peak {
    int mz;
    double in;
};

struct source_record {
    std::string name, inchikey, formula;
    std::vector<peak> peaks;  // integer masses, ascending, unique; largest 999
};

std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return r;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Masses rounded half up, the largest intensity kept per mass, scaled to 999 at the top.
void prepare(std::vector<peak>& p) {
    std::sort(p.begin(), p.end(), [](const peak& a, const peak& b) { return a.mz < b.mz; });
    std::size_t w = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (!(p[i].in > 0.0) || !std::isfinite(p[i].in) || p[i].mz < 1) continue;
        if (w > 0 && p[w - 1].mz == p[i].mz)
            p[w - 1].in = std::max(p[w - 1].in, p[i].in);
        else
            p[w++] = p[i];
    }
    p.resize(w);
    double top = 0.0;
    for (const peak& q : p) top = std::max(top, q.in);
    for (peak& q : p) q.in = q.in / top * 999.0;
}

// The shared real spectra: a plain reader of their NIST layout (one "m/z intensity" per line).
std::vector<source_record> read_source(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::vector<source_record> out;
    source_record cur;
    bool open = false;
    auto close = [&] {
        if (open) {
            prepare(cur.peaks);
            if (!cur.peaks.empty()) out.push_back(std::move(cur));
        }
        cur = source_record{};
        open = false;
    };
    std::string line;
    while (std::getline(in, line)) {
        const std::string_view t = trim(line);
        if (t.empty()) {
            close();
            continue;
        }
        if (t.front() >= '0' && t.front() <= '9') {
            char* end = nullptr;
            const double mz = std::strtod(t.data(), &end);
            const double inten = std::strtod(end, nullptr);
            if (std::isfinite(mz) && mz > 0.5 && mz < 100000.0)
                cur.peaks.push_back({static_cast<int>(std::floor(mz + 0.5)), inten});
            open = true;
            continue;
        }
        const std::size_t colon = t.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string key = lower(trim(t.substr(0, colon)));
        const std::string_view value = trim(t.substr(colon + 1));
        if (key == "name") {
            close();
            cur.name = value;
            open = true;
        } else if (key == "inchikey") {
            cur.inchikey = value;
        } else if (key == "formula") {
            cur.formula = value;
        }
    }
    close();
    if (out.empty()) throw std::runtime_error(path + ": no spectrum read");
    return out;
}

// Substituents and losses that move the heavy part of a spectrum: CH2, C2H4, O, Cl for H, TMS for
// H, Br for H, and so on.
constexpr int shifts[] = {14, 28, 42, 56, 16, 32, 18, 34, 36, 78, 72, 2, 15, 26, 44, 58,
                          -14, -28, -16, -18, -2, -15};

void drop_random(std::vector<peak>& p, double share, splitmix64& g) {
    std::size_t top = 0;
    for (std::size_t i = 1; i < p.size(); ++i)
        if (p[i].in > p[top].in) top = i;
    std::size_t w = 0;
    for (std::size_t i = 0; i < p.size(); ++i)
        if (i == top || g.uniform() >= share) p[w++] = p[i];
    p.resize(w);
}

// Adds n peaks at free masses near the spectrum's range, intensities up to `height` of the top.
void add_random(std::vector<peak>& p, std::size_t n, double height, splitmix64& g) {
    if (p.empty()) return;
    double top = 0.0;
    for (const peak& q : p) top = std::max(top, q.in);
    const int lo = std::max(1, p.front().mz - 10);
    const int hi = p.back().mz + 10;
    for (std::size_t added = 0, tries = 0; added < n && tries < 20 * n; ++tries) {
        const int mz = lo + static_cast<int>(g.below(static_cast<std::uint64_t>(hi - lo + 1)));
        const auto at = std::lower_bound(p.begin(), p.end(), mz,
                                         [](const peak& a, int m) { return a.mz < m; });
        if (at != p.end() && at->mz == mz) continue;
        const double u = g.uniform();
        p.insert(at, peak{mz, top * height * (0.002 + u * u * u)});
        ++added;
    }
}

// A library spectrum: part of a real spectrum shifted by a substituent's mass, its intensities
// bent and scattered, some peaks dropped, then cut or filled to about 70 peaks.
std::vector<peak> make_spectrum(const std::vector<source_record>& src, splitmix64& g,
                                std::size_t* base_index) {
    const std::size_t b = g.below(src.size());
    if (base_index) *base_index = b;
    std::vector<peak> p = src[b].peaks;
    if (g.uniform() < 0.8) {
        const int s = shifts[g.below(std::size(shifts))];
        const int lo = p.front().mz, hi = p.back().mz;
        const double cut = lo + (hi - lo) * (0.3 + 0.7 * g.uniform());
        std::vector<peak> moved = p;
        for (peak& q : moved)
            if (q.mz >= cut) q.mz += s;
        prepare(moved);
        if (!moved.empty()) p = std::move(moved);
    }
    const double gamma = 0.7 + 0.6 * g.uniform();
    for (peak& q : p) q.in = std::pow(q.in, gamma) * std::exp(0.35 * g.normal());
    drop_random(p, 0.1, g);
    const long target = std::clamp(std::lround(70.0 + 12.0 * g.normal()), 30L, 120L);
    if (static_cast<long>(p.size()) > target) {
        std::vector<peak> keep = p;
        std::nth_element(keep.begin(), keep.begin() + (target - 1), keep.end(),
                         [](const peak& a, const peak& c) {
                             return a.in != c.in ? a.in > c.in : a.mz < c.mz;
                         });
        keep.resize(static_cast<std::size_t>(target));
        std::sort(keep.begin(), keep.end(), [](const peak& a, const peak& c) { return a.mz < c.mz; });
        p = std::move(keep);
    } else {
        add_random(p, static_cast<std::size_t>(target) - p.size(), 0.3, g);
    }
    prepare(p);
    return p;
}

// How strongly a query copy differs from its origin.
struct perturbation {
    double scatter;     // sd of the log-normal factor on each intensity
    double gamma_span;  // intensities raised to a power in 1 +- gamma_span
    double drop;        // share of peaks dropped (never the largest)
    std::size_t add_min, add_spread;  // foreign peaks added: add_min + 0..add_spread-1
    double add_height;  // their largest intensity relative to the top
};
constexpr perturbation query_copy{0.2, 0.0, 0.1, 3, 6, 0.05};
constexpr perturbation mild{0.25, 0.1, 0.1, 3, 6, 0.05};
constexpr perturbation strong{0.5, 0.25, 0.3, 10, 11, 0.15};

void perturb(std::vector<peak>& p, const perturbation& how, splitmix64& g) {
    const double gamma = 1.0 + how.gamma_span * (2.0 * g.uniform() - 1.0);
    for (peak& q : p) q.in = std::pow(q.in, gamma) * std::exp(how.scatter * g.normal());
    drop_random(p, how.drop, g);
    add_random(p, how.add_min + g.below(how.add_spread), how.add_height, g);
    prepare(p);
}

void append_int(std::string& out, long v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Seven digits with leading zeros.
void append_number(std::string& out, std::size_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%07zu", v);
    out += buf;
}

void append_record(std::string& out, const std::string& name, const std::string& inchikey,
                   const std::string& formula, const std::string& id, const std::vector<peak>& p) {
    out += "Name: ";
    out += name;
    out += '\n';
    if (!inchikey.empty()) out += "InChIKey: " + inchikey + '\n';
    if (!formula.empty()) out += "Formula: " + formula + '\n';
    if (!id.empty()) out += "DB#: " + id + '\n';
    out += "Num Peaks: ";
    append_int(out, static_cast<long>(p.size()));
    out += '\n';
    for (const peak& q : p) {
        append_int(out, q.mz);
        out += ' ';
        append_int(out, std::max(1L, std::lround(q.in)));
        out += '\n';
    }
    out += '\n';
}

std::string entry_name(std::size_t number, const source_record& base) {
    std::string s = "SYN";
    append_number(s, number);
    return s + " " + base.name;
}

struct library_entry {
    std::string name, id;
    std::vector<peak> peaks;
};

library_entry make_entry(const std::vector<source_record>& src, std::uint64_t seed,
                         std::size_t number) {
    splitmix64 g = stream(seed, kind_library, number);
    std::size_t b = 0;
    library_entry e;
    e.peaks = make_spectrum(src, g, &b);
    e.name = entry_name(number, src[b]);
    e.id = "SYN";
    append_number(e.id, number);
    return e;
}

class writer {
public:
    explicit writer(const std::string& path) : f_(std::fopen(path.c_str(), "wb")), path_(path) {
        if (!f_) throw std::runtime_error("cannot write " + path);
    }
    ~writer() {
        if (f_) std::fclose(f_);
    }
    void put(const std::string& s) {
        if (std::fwrite(s.data(), 1, s.size(), f_) != s.size())
            throw std::runtime_error("write error on " + path_);
        bytes_ += s.size();
    }
    void close() {
        const bool bad = std::fclose(f_) != 0;
        f_ = nullptr;
        if (bad) throw std::runtime_error("write error on " + path_);
    }
    std::size_t bytes() const { return bytes_; }

private:
    std::FILE* f_;
    std::string path_;
    std::size_t bytes_ = 0;
};

// The library in blocks made on all threads, written in entry order.
void write_library(const std::vector<source_record>& src, std::uint64_t seed, std::size_t entries,
                   const std::string& path) {
    constexpr std::size_t block = 8192;
    const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    writer w(path);
    std::size_t peaks = 0;
    std::vector<std::string> text(threads);
    std::vector<std::size_t> counts(threads);
    for (std::size_t first = 0; first < entries; first += block * threads) {
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                text[t].clear();
                counts[t] = 0;
                const std::size_t lo = first + t * block;
                const std::size_t hi = std::min(entries, lo + block);
                for (std::size_t i = lo; i < hi; ++i) {
                    const library_entry e = make_entry(src, seed, i + 1);
                    counts[t] += e.peaks.size();
                    append_record(text[t], e.name, "", "", e.id, e.peaks);
                }
            });
        for (auto& th : pool) th.join();
        for (unsigned t = 0; t < threads; ++t) {
            w.put(text[t]);
            peaks += counts[t];
        }
    }
    w.close();
    std::printf("library: %zu entries, %zu peaks (%.1f per entry), %zu bytes, %s\n", entries,
                peaks, static_cast<double>(peaks) / static_cast<double>(entries), w.bytes(),
                path.c_str());
}

// Odd-numbered queries are perturbed copies of library entries (same name), even ones generated.
void write_queries(const std::vector<source_record>& src, std::uint64_t seed, std::size_t entries,
                   std::size_t count, const std::string& path, const std::string& truth_path) {
    std::string text, truth = "query\tquery_name\tentry\tentry_name\n";
    std::size_t peaks = 0;
    for (std::size_t q = 1; q <= count; ++q) {
        std::string name;
        std::vector<peak> p;
        std::string entry;
        if (q % 2 == 1) {
            splitmix64 g = stream(seed, kind_query, q);
            const std::size_t number = 1 + g.below(entries);
            library_entry e = make_entry(src, seed, number);
            perturb(e.peaks, query_copy, g);
            name = e.name;
            p = std::move(e.peaks);
            append_int(entry, static_cast<long>(number));
        } else {
            splitmix64 g = stream(seed, kind_generated, q);
            std::size_t b = 0;
            p = make_spectrum(src, g, &b);
            name = "QRY";
            append_number(name, q);
            name += " " + src[b].name;
        }
        peaks += p.size();
        append_record(text, name, "", "", "", p);
        truth += std::to_string(q) + '\t' + name + '\t' + entry + '\t' + (entry.empty() ? "" : name) + '\n';
    }
    writer w(path);
    w.put(text);
    w.close();
    if (!truth_path.empty()) {
        writer t(truth_path);
        t.put(truth);
        t.close();
    }
    std::printf("queries: %zu (%zu copies of library entries), %zu peaks, %s\n", count,
                (count + 1) / 2, peaks, path.c_str());
}

void write_copies(const std::vector<source_record>& src, std::uint64_t seed, std::size_t count,
                  const perturbation& how, const std::string& path) {
    count = std::min(count, src.size());
    std::vector<std::size_t> order(src.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    splitmix64 pick = stream(seed, kind_copy, 0);
    std::string text;
    for (std::size_t q = 0; q < count; ++q) {
        std::swap(order[q], order[q + pick.below(order.size() - q)]);
        const source_record& r = src[order[q]];
        splitmix64 g = stream(seed, kind_copy, q + 1);
        std::vector<peak> p = r.peaks;
        perturb(p, how, g);
        append_record(text, r.name, r.inchikey, r.formula, "", p);
    }
    writer w(path);
    w.put(text);
    w.close();
    std::printf("copies: %zu of %zu source records, %s\n", count, src.size(), path.c_str());
}

[[noreturn]] void usage() {
    std::fputs("usage: search_gen --source MSP --library OUT --entries N [--queries OUT --count Q "
               "[--truth OUT]] [--seed S]\n"
               "       search_gen --source MSP --copies Q --level mild|strong --queries OUT "
               "[--seed S]\n",
               stderr);
    std::exit(2);
}

std::uint64_t number_arg(const char* s) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(s, &end, 10);
    if (end == s || *end != '\0') usage();
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    std::string source, library, queries, truth, level;
    std::uint64_t seed = 1, entries = 0, count = 0, copies = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) usage();
        const char* v = argv[++i];
        if (a == "--source") source = v;
        else if (a == "--library") library = v;
        else if (a == "--queries") queries = v;
        else if (a == "--truth") truth = v;
        else if (a == "--level") level = v;
        else if (a == "--seed") seed = number_arg(v);
        else if (a == "--entries") entries = number_arg(v);
        else if (a == "--count") count = number_arg(v);
        else if (a == "--copies") copies = number_arg(v);
        else usage();
    }
    if (source.empty()) usage();
    try {
        const std::vector<source_record> src = read_source(source);
        if (copies > 0) {
            if (queries.empty() || (level != "mild" && level != "strong")) usage();
            write_copies(src, seed, copies, level == "mild" ? mild : strong, queries);
            return 0;
        }
        if (library.empty() || entries == 0) usage();
        write_library(src, seed, entries, library);
        if (!queries.empty()) write_queries(src, seed, entries, count, queries, truth);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "search_gen: %s\n", e.what());
        return 1;
    }
    return 0;
}
