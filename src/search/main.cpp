// vistra-search: reads the libraries and the queries, searches every query, then writes the hit
// lists (or TSV lines), the rank of truth and the mirror plots, in this order.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "search/index.hpp"
#include "search/options.hpp"
#include "search/report.hpp"
#include "search/search.hpp"
#include "search/sources.hpp"
#include "support/fields.hpp"
#include "support/stop.hpp"

namespace {

// Throws stop on a short write, so a full disk or closed output ends the run through the handler
// in main. Success only means the bytes reached stdio's buffer; main's last fflush finds what
// fails later.
void write_out(const std::string& s) {
    if (!s.empty() && std::fwrite(s.data(), 1, s.size(), stdout) != s.size())
        throw vistra::stop(std::string("vistra-search: cannot write standard output: ") +
                           std::strerror(errno));
}

// Error lines all begin with the program's name.
std::string named(const std::string& message) {
    // rfind with position 0 tests the start of the message alone. "PATH: damaged" gains the
    // prefix, while a usage error that already carries it stays as it is.
    return message.rfind("vistra-search: ", 0) == 0 ? message : "vistra-search: " + message;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vistra;
    // Reading options, files and writing output all report failure by throwing stop, which ends
    // here as one line on standard error and exit status 1.
    try {
        const search_options opt = read_search_options(argc, argv);
        if (opt.help || opt.version) {
            write_out(opt.help ? search_usage_text() : search_version_text());
            if (std::fflush(stdout) != 0) throw stop("vistra-search: cannot write standard output");
            return 0;
        }
        const int threads = search_threads();
        skip_log log;
        const library_index lib = read_library(opt.libraries, threads, log);
        // Saved before any query is read, so the index is on disk even if a query file then fails.
        if (!opt.save_index.empty()) lib.save(opt.save_index, threads);
        // Reached only with --save-index, since read_search_options refuses a command line with
        // neither queries nor an index to save.
        if (opt.queries.empty()) {
            log.finish();
            return 0;
        }
        const std::vector<search_spectrum> queries = read_queries(opt.queries, log);
        log.finish();

        // Stays empty without --rank-of-truth, so truths[i] below may be read only behind a test
        // of that option.
        const std::vector<std::vector<std::uint32_t>> truths =
            opt.rank_of_truth ? truth_entries(lib, queries) : std::vector<std::vector<std::uint32_t>>{};
        search_request req;
        req.by = opt.by;
        req.top = opt.top;
        progress_meter meter;
        const std::string total = fields::compact(static_cast<long long>(queries.size()));
        const auto results = search_all(lib, queries, req, truths, threads, [&](std::size_t done) {
            if (done % 16 == 0)
                meter.show("vistra-search: query " + fields::compact(static_cast<long long>(done)) +
                           " of " + total);
        });
        meter.done();

        std::string out = opt.tsv ? tsv_header() : std::string();
        for (std::size_t i = 0; i < queries.size(); ++i) {
            // A query without hits gets a warning but still goes through the output below, under
            // its own number.
            if (results[i].hits.empty())
                search_warning("query " + fields::compact(static_cast<long long>(i + 1)) +
                               (queries[i].name.empty() ? std::string() : " (" + tsv_field(queries[i].name) + ")") +
                               ": no library entry gets a score; no hit");
            if (opt.tsv)
                append_tsv(out, i + 1, queries[i], lib, results[i]);
            else
                append_hit_list(out, i + 1, queries[i], lib, results[i], opt.rank_of_truth,
                                opt.rank_of_truth && !truths[i].empty());
            // Keeps memory bounded with many queries: once the text passes 1 MiB (1048576 bytes)
            // it is written and the buffer reused.
            if (out.size() > (1u << 20)) {
                write_out(out);
                out.clear();
            }
        }
        if (opt.rank_of_truth) {
            const std::string summary = truth_summary(queries, truths, results);
            if (opt.tsv) {
                // With --tsv the summary goes to standard error to keep standard output a pure
                // table. The rows are written and flushed first, so they come before the summary
                // when both streams share a terminal.
                write_out(out);
                out.clear();
                std::fflush(stdout);
                std::fputs(summary.c_str(), stderr);
            } else {
                out += summary;
            }
        }
        write_out(out);
        if (!opt.svg_dir.empty()) write_mirror_plots(opt.svg_dir, lib, queries, results);
        // Buffered output may fail only now, so status 0 is returned only after this flush
        // succeeds.
        if (std::fflush(stdout) != 0)
            throw stop(std::string("vistra-search: cannot write standard output: ") + std::strerror(errno));
        return 0;
    } catch (const stop& s) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", named(s.what()).c_str());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        // A fixed text, unlike the handler above, because building a string could run out of
        // memory again.
        std::fprintf(stderr, "vistra-search: out of memory\n");
        return 1;
    }
}
