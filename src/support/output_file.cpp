#include "support/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <utility>

#include "support/interrupt.hpp"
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
    // Entered before the file exists, so that no moment leaves a temporary file unknown to the
    // interrupt handler.
    slot_ = register_temp_file(temp_);
    if (slot_ < 0)
        throw stop("cannot create file " + name_ + ": " +
                   (temp_.size() >= PATH_MAX ? std::strerror(ENAMETOOLONG)
                                             : "too many output files open at once"));
    // O_EXCL: never write through a link or file that someone left under the temporary name;
    // a stale one of ours (an earlier run killed with the same pid) is removed once.
    int fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST && ::unlink(temp_.c_str()) == 0)
        fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        file_ = ::fdopen(fd, "wb");
        if (!file_) ::close(fd);
    }
    if (!file_) {
        const int err = errno;
        unregister_temp_file(slot_);
        throw stop("cannot create file " + name_ + ": " + std::strerror(err));
    }
}

output_file::~output_file() {
    if (file_) {
        std::fclose(file_);
        std::remove(temp_.c_str());
        unregister_temp_file(slot_);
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

void output_file::start_writeback() {
    if (!file_ || failed_) return;
    if (std::fflush(file_) != 0) {
        failed_ = true;
        error_ = errno;
        return;
    }
    // Only a hint: commit() still syncs and reports what fails.
#ifdef SYNC_FILE_RANGE_WRITE
    ::sync_file_range(::fileno(file_), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

void output_file::commit() {
    if (!file_) return;   // already committed
    int err = failed_ ? error_ : 0;
    if (std::fflush(file_) != 0 && err == 0) err = errno;
    if (std::ferror(file_) && err == 0) err = errno ? errno : EIO;
    if (failed_ && err == 0) err = EIO;
    // The data must be on disk before the new name points to it: otherwise a crash just after
    // the rename can leave an empty file where the older one was. EINVAL: a file system that
    // cannot sync, with nothing to wait for.
    if (err == 0 && ::fsync(::fileno(file_)) != 0 && errno != EINVAL) err = errno;
    std::FILE* f = std::exchange(file_, nullptr);
    if (std::fclose(f) != 0 && err == 0) err = errno ? errno : EIO;
    if (err == 0 && std::rename(temp_.c_str(), name_.c_str()) != 0) err = errno ? errno : EIO;
    if (err != 0) std::remove(temp_.c_str());
    unregister_temp_file(slot_);
    if (err != 0) throw stop("cannot write file " + name_ + ": " + std::strerror(err));
}

namespace {

std::string directory_of(const std::string& name) {
    std::string dir = std::filesystem::path(name).parent_path().string();
    return dir.empty() ? "." : dir;
}

void sync_directory(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;   // a directory we may write but not read: nothing more can be done
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0 && err != EINVAL)
        throw stop("cannot sync directory " + dir + ": " + std::strerror(err));
}

}  // namespace

void pending_outputs::commit_all() {
    std::vector<std::string> dirs;
    for (auto& file : files_) {
        file->commit();
        std::string dir = directory_of(file->name());
        if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(std::move(dir));
    }
    files_.clear();
    for (const auto& dir : dirs) sync_directory(dir);
}

}  // namespace vistra
