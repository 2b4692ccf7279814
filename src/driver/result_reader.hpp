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

    // Reads the next record into rs.chrg, trj, gen, nelem, iat, nat, record_no, record_line.
    // Values outside what the run state can index (trj, gen, a negative atom count) throw stop
    // naming the file, the record and the value. On bad_value, error() describes the field.
    read_outcome next(run_state& rs);
    const std::string& error() const { return error_; }
private:
    // buffered reading state (implementation detail)
    std::FILE* file_ = nullptr;
    std::string fname_;
    int res_kind_ = 0;
    std::string buf_;
    std::size_t pos_ = 0, end_ = 0;
    bool eof_ = false;
    long long line_ = 1;
    long long records_ = 0;
    std::string error_;
    bool fill();
};

// Phase 6: nfrag, nrecords and maxatoms, then the summary line.
void first_pass(run_state& rs);

}  // namespace vistra
