/*
 * Turns search results into text and pictures: TSV lines, console hit lists, a summary of how well
 * each query's own compound ranked, and SVG mirror plots. The text functions append to or return
 * strings and leave the output to their caller; write_mirror_plots alone touches the disk.
 * Queries, truths and results are parallel vectors joined by index, so they must have the same
 * length and order. truth_entries runs before the search, which takes its lists, and truth_summary
 * needs them again together with the results. Entries and hits count from 0 in memory and from 1
 * in what is shown.
 */
#include "search/report.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <system_error>

#include "output/svg.hpp"
#include "support/fields.hpp"
#include "support/output_file.hpp"
#include "support/stop.hpp"

namespace vistra {

namespace {

// Six decimals; an empty field where the score has no value, and no minus sign on a zero.
std::string six(double v) {
    if (std::isnan(v)) return "";
    // The sign is judged on the finished text, not on v, because a small negative value such as
    // -0.0000001 also rounds to "-0.000000".
    std::string s = fields::fixed_field_full(v, 1, 6);
    if (s == "-0.000000") s.erase(0, 1);
    return s;
}

// Strips both ends, so that key14 counts from the first real character and a key made of blanks
// alone becomes empty, which truth_entries takes as no key.
std::string trimmed(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    return std::string(fields::trim_right(t));
}

// A name for one line of the console: control characters shown as blanks.
std::string shown(std::string_view t) {
    std::string s(t);
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would be
    // negative, pass the < 0x20 test and be blanked.
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return s;
}

// The first block of an InChIKey stands for the connectivity, so stereoisomers fall under one key.
// A shorter key is kept whole.
std::string key14(std::string_view key) { return std::string(key.substr(0, 14)); }

}  // namespace

// The twelve columns here must stay in step with the order in which append_tsv writes its fields.
std::string tsv_header() {
    return "query\tquery_name\trank\tentry\tentry_name\tformula\tinchikey\tmf\trmf\tcomposite\t"
           "entropy\tmatched\n";
}

// Each such character is replaced one for one, so a name can neither add a column nor break a line
// in two.
std::string tsv_field(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return s;
}

// Appends to out without clearing it, so the caller can gather several queries in one string. A
// query without hits adds no line at all.
void append_tsv(std::string& out, std::size_t number, const search_spectrum& q,
                const library_index& lib, const query_result& r) {
    const std::string qn = tsv_field(q.name);
    for (std::size_t i = 0; i < r.hits.size(); ++i) {
        const search_hit& h = r.hits[i];
        out += fields::compact(static_cast<long long>(number));
        out += '\t';
        out += qn;
        out += '\t';
        out += fields::compact(static_cast<long long>(i + 1));
        out += '\t';
        // Widened before the 1 is added, so that the largest 32-bit entry number cannot wrap to 0.
        out += fields::compact(static_cast<long long>(h.entry) + 1);
        out += '\t';
        out += tsv_field(lib.name(h.entry));
        out += '\t';
        out += tsv_field(lib.formula(h.entry));
        out += '\t';
        out += tsv_field(lib.inchikey(h.entry));
        out += '\t';
        out += fields::compact(static_cast<long long>(match_factor(h.forward)));
        out += '\t';
        out += fields::compact(static_cast<long long>(match_factor(h.reverse)));
        out += '\t';
        // A score without a value leaves the field empty, but its tabs are still written, so the
        // later columns keep their places.
        out += six(h.composite);
        out += '\t';
        out += six(h.entropy);
        out += '\t';
        out += fields::compact(static_cast<long long>(h.matched));
        out += '\n';
    }
}

// Appends one block: the query line, the table or a no-hit line, the rank of truth if asked for,
// and a closing blank line. r.truth may name a rank beyond the hits listed, as it is counted over
// all hits.
void append_hit_list(std::string& out, std::size_t number, const search_spectrum& q,
                     const library_index& lib, const query_result& r, bool truth_line,
                     bool in_library) {
    out += "Query " + fields::compact(static_cast<long long>(number)) + ": " +
           (q.name.empty() ? std::string("(no name)") : shown(q.name)) + " (" +
           fields::compact(static_cast<long long>(q.peaks.mz.size())) +
           (q.peaks.mz.size() == 1 ? " peak)\n" : " peaks)\n");
    if (r.hits.empty()) {
        out += "  no hit: no library entry shares a mass with this query\n";
    } else {
        // The widths below (4 after two blanks, then 5, 5, 9, 9 and 10) put each number flush
        // right under its heading; change the two together.
        out += "  Rank   MF  RMF  Entropy  Matched     Entry  Name\n";
        for (std::size_t i = 0; i < r.hits.size(); ++i) {
            const search_hit& h = r.hits[i];
            std::string l = "  " + fields::int_field_full(static_cast<long long>(i + 1), 4);
            l += fields::int_field(match_factor(h.forward), 5);
            l += fields::int_field(match_factor(h.reverse), 5);
            l += fields::fixed_field(h.entropy, 9, 4);
            l += fields::int_field_full(h.matched, 9);
            l += fields::int_field_full(static_cast<long long>(h.entry) + 1, 10);
            l += "  ";
            l += lib.name(h.entry).empty() ? std::string("(no name)") : shown(lib.name(h.entry));
            if (!lib.formula(h.entry).empty()) l += "  " + shown(lib.formula(h.entry));
            // One identifier per line: the library's own id if there is one, else the InChIKey.
            if (!lib.id(h.entry).empty())
                l += "  DB#: " + shown(lib.id(h.entry));
            else if (!lib.inchikey(h.entry).empty())
                l += "  InChIKey: " + shown(lib.inchikey(h.entry));
            out += l + "\n";
        }
    }
    if (truth_line) {
        // A rank settles the matter, so in_library is looked at only without one: it tells a
        // compound that is missing from one whose entries were not hits.
        if (r.truth)
            out += "  rank of truth: " + fields::compact(static_cast<long long>(r.truth->rank)) +
                   " (entry " + fields::compact(static_cast<long long>(r.truth->entry) + 1) + ")\n";
        else if (in_library)
            out += "  rank of truth: none (its entries share no mass with the query)\n";
        else
            out += "  rank of truth: compound not in the library\n";
    }
    out += "\n";
}

// Leading and trailing blanks vanish too: "  Acetic   ACID " gives "acetic acid". Only A to Z are
// lowered, whatever the locale, and other bytes pass unchanged. A name of blanks alone gives an
// empty key, which truth_entries does not look up.
std::string compound_name_key(std::string_view name) {
    std::string k;
    bool blank = false;
    for (char c : name) {
        if (c == ' ' || c == '\t') {
            blank = true;
            continue;
        }
        // A run of blanks is written as one space once a further character follows, which is why
        // none appears at either end.
        if (blank && !k.empty()) k += ' ';
        blank = false;
        k += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return k;
}

// Indexes the library once in maps and then looks up each query, instead of comparing every query
// with every entry. A query that matches nothing keeps an empty list, which truth_summary reads as
// "not in the library".
std::vector<std::vector<std::uint32_t>> truth_entries(const library_index& lib,
                                                      const std::vector<search_spectrum>& queries) {
    // Entries by InChIKey (first 14 characters) and by name, split by whether they have a key.
    std::map<std::string, std::vector<std::uint32_t>> by_key, by_name_keyed, by_name_unkeyed;
    for (std::size_t e = 0; e < lib.size(); ++e) {
        const std::string key = trimmed(lib.inchikey(e));
        const std::string name = compound_name_key(lib.name(e));
        const auto n = static_cast<std::uint32_t>(e);
        if (!key.empty()) by_key[key14(key)].push_back(n);
        // Kept apart because a query with a key must not match by name an entry that has a key of
        // its own: there the keys decide, even if the names agree.
        if (!name.empty()) (key.empty() ? by_name_unkeyed : by_name_keyed)[name].push_back(n);
    }
    // Uses find, so an unknown key adds nothing and leaves the map as it is.
    auto add = [](std::vector<std::uint32_t>& to, const auto& map, const std::string& k) {
        const auto it = map.find(k);
        if (it != map.end()) to.insert(to.end(), it->second.begin(), it->second.end());
    };
    std::vector<std::vector<std::uint32_t>> out(queries.size());
    for (std::size_t i = 0; i < queries.size(); ++i) {
        const std::string key = trimmed(queries[i].inchikey);
        const std::string name = compound_name_key(queries[i].name);
        std::vector<std::uint32_t>& t = out[i];
        if (!key.empty()) add(t, by_key, key14(key));
        if (!name.empty()) {
            add(t, by_name_unkeyed, name);
            // Without a key on the query's side the name is all there is to compare, so entries
            // with a key count as well.
            if (key.empty()) add(t, by_name_keyed, name);
        }
        // Lists from two maps are joined, say 5, 9 and then 2, so the order must be restored. No
        // entry comes twice: the two name maps are disjoint, and so are by_key and
        // by_name_unkeyed.
        std::sort(t.begin(), t.end());
    }
    return out;
}

std::string truth_summary(const std::vector<search_spectrum>& queries,
                          const std::vector<std::vector<std::uint32_t>>& truths,
                          const std::vector<query_result>& results) {
    std::size_t known = 0, top1 = 0, top5 = 0, top10 = 0;
    std::vector<double> ranks;   // of the known queries; infinite without a hit
    std::string absent, unranked;
    for (std::size_t i = 0; i < queries.size(); ++i) {
        const std::string line = "  query " + fields::compact(static_cast<long long>(i + 1)) +
                                 ": " + (queries[i].name.empty() ? "(no name)" : shown(queries[i].name)) +
                                 "\n";
        // Such a query stays out of known, and so out of the percentages and the median.
        if (truths[i].empty()) {
            absent += line;
            continue;
        }
        ++known;
        // The compound is in the library but was not a hit. It counts in known and enters the
        // median as an infinite rank, so that misses make the result worse instead of
        // disappearing.
        if (!results[i].truth) {
            unranked += line;
            ranks.push_back(INFINITY);
            continue;
        }
        const std::size_t r = results[i].truth->rank;
        ranks.push_back(static_cast<double>(r));
        // The comparisons add 0 or 1 and the classes nest: rank 3 counts in top-5 and top-10.
        top1 += r <= 1;
        top5 += r <= 5;
        top10 += r <= 10;
    }
    const std::string of = fields::compact(static_cast<long long>(known));
    auto top = [&](const char* label, std::size_t n) {
        std::string l = std::string(label) + fields::compact(static_cast<long long>(n)) + " of " + of;
        // Without known queries the share would be 0/0, so it is left out; 3 of 8 shows as 37.5 %.
        if (known > 0)
            l += " (" + fields::fixed_field_full(100.0 * static_cast<double>(n) / static_cast<double>(known), 1, 1) +
                 " %)";
        return l + "\n";
    };
    std::string s = "queries whose compound is in the library: " + of + "\n";
    s += top("top-1: ", top1) + top("top-5: ", top5) + top("top-10: ", top10);
    std::sort(ranks.begin(), ranks.end());
    double median = NAN;
    if (!ranks.empty()) {
        const std::size_t h = ranks.size() / 2;
        // Ranks 1, 3, 8 give 3, and ranks 1, 4 give 2.5.
        median = ranks.size() % 2 ? ranks[h] : (ranks[h - 1] + ranks[h]) / 2;
    }
    // "none" covers two cases: no known query (NaN), and at least half of them without a rank
    // (infinite).
    s += "median rank: " + (std::isfinite(median) ? fields::compact(median) : std::string("none")) + "\n";
    if (!unranked.empty()) s += "in the library, but no entry of the compound shares a mass:\n" + unranked;
    if (!absent.empty()) s += "not in the library:\n" + absent;
    return s;
}

void write_mirror_plots(const std::string& dir, const library_index& lib,
                        const std::vector<search_spectrum>& queries,
                        const std::vector<query_result>& results) {
    std::error_code ec;
    // Makes missing parent directories too and accepts one that exists. With ec a failure comes
    // back as a code and is thrown as stop, not as a filesystem_error.
    std::filesystem::create_directories(dir, ec);
    if (ec) throw stop("cannot create directory " + dir + ": " + ec.message());
    auto sticks = [](const unit_spectrum& s) {
        std::vector<plot_stick> v;
        for (std::size_t i = 0; i < s.mz.size(); ++i)
            v.push_back({static_cast<double>(s.mz[i]), s.intensity[i]});
        return v;
    };
    // Plots what the result holds, so a search for fewer than three hits gives fewer files and a
    // query without hits none.
    for (std::size_t i = 0; i < queries.size(); ++i)
        for (std::size_t r = 0; r < results[i].hits.size() && r < 3; ++r) {
            const search_hit& h = results[i].hits[r];
            const std::string qn = queries[i].name.empty() ? "query" : queries[i].name;
            const std::string en(lib.name(h.entry).empty() ? std::string_view("entry") : lib.name(h.entry));
            const std::string title = fields::compact(static_cast<long long>(i + 1)) + ". " + qn +
                                      " vs. " + fields::compact(static_cast<long long>(h.entry) + 1) +
                                      ". " + en + ": MF " +
                                      fields::compact(static_cast<long long>(match_factor(h.forward))) +
                                      ", RMF " +
                                      fields::compact(static_cast<long long>(match_factor(h.reverse)));
            // The query goes in first and is drawn upwards, the entry downwards; the two legends
            // must follow the same order.
            mirror_plot plot = lay_out_mirror_plot(title, sticks(queries[i].peaks),
                                                   sticks(lib.spectrum(h.entry)), true);
            plot.legend_up = "query";
            plot.legend_down = "library entry";
            output_file file(
                (std::filesystem::path(dir) / ("query-" + fields::compact(static_cast<long long>(i + 1)) +
                                               "-rank-" + fields::compact(static_cast<long long>(r + 1)) +
                                               ".svg"))
                    .string());
            file.write(mirror_plot_svg(plot));
            file.commit();   // one at a time: a run may write thousands
        }
}

}  // namespace vistra
