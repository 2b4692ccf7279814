#pragma once
// Records of a fragment result file (EI and CID layouts) and the first pass over it.
#include <cstdio>
#include <string>

#include "driver/run_state.hpp"

namespace vistra {

enum class read_outcome { record, end_of_file, bad_value };

// Streams one result file record by record in constant memory.
class result_reader {
public:
    // Opens the file; throws stop naming it when it cannot be opened or read.
    result_reader(const std::string& fname, int res_kind);
    ~result_reader();
    result_reader(const result_reader&) = delete;
    result_reader& operator=(const result_reader&) = delete;

    // Reads the next record into rs.chrg, trj, gen, nelem, iat, nat, natoms, record_no,
    // record_line. Values outside what the run state can index (trj, gen, a negative atom count) throw stop
    // naming the file, the record and the value. On bad_value, error() describes the field.
    read_outcome next(run_state& rs);
    const std::string& error() const { return error_; }
private:
    enum class got { ok, end, bad };
    enum class sep { value, end, empty };

    int fd_ = -1;
    std::string fname_;
    int res_kind_ = 0;
    std::string buf_;                  // input window; grows only for a token longer than it
    std::size_t pos_ = 0, end_ = 0;    // unread bytes are buf_[pos_, end_)
    bool eof_ = false;
    long long line_ = 1;               // line of buf_[pos_]
    long long records_ = 0;            // records read completely
    std::string error_;

    bool fill(std::size_t& keep);
    sep skip_separator(bool record_start);
    bool token(std::size_t& begin, std::size_t& stop);
    void skip_line();
    got value_int(int& v, const char* what, long long entry, bool first, run_state& rs);
    got value_real(double& v, const char* what, bool first, run_state& rs);
    got int_slow(int& v, const char* what, long long entry, bool first, run_state& rs);
    got real_slow(double& v, const char* what, bool first, run_state& rs);
    got bad(const char* what, long long entry, const char* reason, std::size_t b, std::size_t e,
            long long line, run_state& rs);
};

// Phase 6: nfrag, nrecords and maxatoms, then the summary line.
void first_pass(run_state& rs);

}  // namespace vistra
