#include "support/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "support/stop.hpp"

namespace vistra {

output_file::output_file(std::string name) : name_(std::move(name)) {
    // A directory under the final name would only fail at the rename, after the other files of
    // the run may already have been replaced; refuse it before anything is written.
    struct stat st {};
    if (::stat(name_.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw stop("cannot create file " + name_ + ": it is a directory");
    // Beside the final name, so that the rename stays within one file system.
    temp_ = name_ + ".tmp." + std::to_string(static_cast<long long>(::getpid()));
    // O_EXCL: never write through a link or file that someone left under the temporary name;
    // a stale one of ours (an earlier run killed with the same pid) is removed once.
    int fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST && ::unlink(temp_.c_str()) == 0)
        fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        file_ = ::fdopen(fd, "wb");
        if (!file_) ::close(fd);
    }
    if (!file_) throw stop("cannot create file " + name_ + ": " + std::strerror(errno));
}

output_file::~output_file() {
    if (file_) {
        std::fclose(file_);
        std::remove(temp_.c_str());
    }
}

void output_file::write(std::string_view text) {
    if (!file_ || failed_ || text.empty()) return;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
        failed_ = true;
        error_ = errno;
    }
}

void output_file::line(std::string_view text) {
    write(text);
    write("\n");
}

void output_file::commit() {
    if (!file_) return;   // already committed
    int err = failed_ ? error_ : 0;
    if (std::fflush(file_) != 0 && err == 0) err = errno;
    if (std::ferror(file_) && err == 0) err = errno ? errno : EIO;
    if (failed_ && err == 0) err = EIO;
    std::FILE* f = std::exchange(file_, nullptr);
    if (std::fclose(f) != 0 && err == 0) err = errno ? errno : EIO;
    if (err == 0 && std::rename(temp_.c_str(), name_.c_str()) != 0) err = errno ? errno : EIO;
    if (err != 0) {
        std::remove(temp_.c_str());
        throw stop("cannot write file " + name_ + ": " + std::strerror(err));
    }
}

void pending_outputs::commit_all() {
    for (auto& file : files_) file->commit();
    files_.clear();
}

}  // namespace vistra
