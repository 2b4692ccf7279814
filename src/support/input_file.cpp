/*
 * Opens an input by name and checks its type on the open descriptor, so the file tested is the one
 * that is read. The stream version wraps that descriptor, which fclose then closes.
 */
#include "support/input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vistra {

int open_regular_input(const std::string& name, std::string& why) {
    // O_NONBLOCK so that opening a FIFO returns at once instead of waiting for a writer.
    int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Taken before close, which may change errno.
        why = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        why = S_ISDIR(st.st_mode) ? "it is a directory" : "not a regular file";
        ::close(fd);
        return -1;
    }
    int flags = ::fcntl(fd, F_GETFL);
    // Later reads through the descriptor should block normally.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

input_stream fopen_regular_input(const std::string& name, std::string& why) {
    int fd = open_regular_input(name, why);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        why = std::strerror(errno);
        ::close(fd);
    }
    // After a failed fdopen f is null, and unique_ptr does not call its deleter on null.
    return input_stream(f);
}

}  // namespace vistra
