/*
 * Splits a stdio stream into lines through a fixed buffer: next() consumes the bytes from pos_ to
 * len_ and calls fill() when they run out, so a line may span several buffers.
 */
#include "support/raw_lines.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "support/stop.hpp"

namespace vistra {

bool raw_lines::next(std::string& line, std::size_t keep, bool& longer) {
    line.clear();
    longer = false;
    bool any = false;
    for (;;) {
        if (pos_ == len_ && !fill()) return any;
        any = true;
        const char* start = buf_ + pos_;
        const void* nl = std::memchr(start, '\n', len_ - pos_);
        const std::size_t n = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start)
                                 : len_ - pos_;
        // Cannot wrap, as line never outgrows keep. With keep 5, an 8-byte line stores 5 bytes,
        // sets longer and is still consumed whole.
        const std::size_t room = keep - line.size();
        if (n > room) longer = true;
        line.append(start, std::min(n, room));
        pos_ += n;
        if (nl) {
            ++pos_;
            return true;
        }
    }
}

bool raw_lines::fill() {
    pos_ = 0;
    // Cleared so that a stale error is not reported as the cause.
    errno = 0;
    len_ = std::fread(buf_, 1, sizeof buf_, f_);
    if (len_ > 0) return true;
    if (std::ferror(f_)) {
        const int err = errno;
        throw stop("error reading " + name_ + ": " + (err ? std::strerror(err) : "read error"));
    }
    return false;
}

}  // namespace vistra
