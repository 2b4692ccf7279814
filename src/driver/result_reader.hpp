#pragma once
// Records of a fragment result file, EI and CID layouts, streamed in constant memory.
#include <string>
#include <vector>

#include "driver/settings.hpp"

namespace vistra {

// One record as the reader yields it; the reader reuses it for the next one.
struct fragment_record {
    double chrg = 0.0;
    int trj = 0;                  // 1..max_trj
    int gen = 0;                  // 0..max_gen
    int nelem = 0;                // entries 0..nelem-1 of iat and nat belong to the record
    std::vector<int> iat, nat;    // atomic number and atom count (>= 0) of each entry
    long long natoms = 0;         // sum of the counts
    long long record_no = 0;      // 1-based number of the record in the file
    long long record_line = 0;    // line on which the record starts
};

class result_reader {
public:
    // Opens the file; throws stop naming it when it cannot be opened or read, or when no layout
    // was chosen. by_name: the layout was chosen by the file's name, which the stops that name a
    // record then say, since a file read in the wrong layout fails in ways that hide the cause.
    result_reader(const std::string& fname, record_layout res_kind, bool by_name = false);
    ~result_reader();
    result_reader(const result_reader&) = delete;
    result_reader& operator=(const result_reader&) = delete;

    // The next record, or nullptr at the end of the file (a record cut short by the end is no
    // record). Every fault throws stop naming the file, the record and the line: a value that is
    // not a number ("Fail in read: ..."), and values outside what the run can index (trajectory,
    // generation, a negative atom count).
    const fragment_record* next();
    // "FILE record N (line L)" of the record last read, or of r, a record this reader read.
    std::string where() const { return where(rec_); }
    std::string where(const fragment_record& r) const;
    // " (read in the CID layout, as the name holds "cid")" and the like when the layout was
    // chosen by the name, else empty; it ends the stops that name a record.
    const std::string& layout_note() const { return layout_note_; }
    // After next() gave nullptr: whether the file ended inside a record, which is then no
    // record; where() names it.
    bool ended_inside_record() const { return rec_.record_no > records_; }

private:
    enum class got { ok, end, bad };
    enum class sep { value, end, empty };

    int fd_ = -1;
    std::string fname_;
    record_layout res_kind_ = record_layout::none;
    std::string layout_note_;
    std::string buf_;                  // input window; grows only for a token longer than it
    std::size_t pos_ = 0, end_ = 0;    // unread bytes are buf_[pos_, end_)
    bool eof_ = false;
    long long line_ = 1;               // line of buf_[pos_]
    long long records_ = 0;            // records read completely
    std::string error_;
    fragment_record rec_;

    bool fill(std::size_t& keep);
    sep skip_separator(bool record_start);
    bool token(std::size_t& begin, std::size_t& stop);
    void skip_line();
    got value_int(int& v, const char* what, long long entry, bool first);
    got value_real(double& v, const char* what, bool first);
    got int_slow(int& v, const char* what, long long entry, bool first);
    got real_slow(double& v, const char* what, bool first);
    got bad(const char* what, long long entry, const char* reason, std::size_t b, std::size_t e,
            long long line);
    got read_fields();
};

}  // namespace vistra
