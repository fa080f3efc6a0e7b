#include "cli/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <dirent.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarnwick::cli {

namespace {

#ifdef _WIN32
constexpr const char* kSeparators = "/\\";
#else
constexpr const char* kSeparators = "/";
#endif

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of(kSeparators);
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string baseOf(const std::string& path) {
    const std::size_t slash = path.find_last_of(kSeparators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".NAME.PID.tmp": the only name a temporary ever has, for an instant, so a
// run killed in that instant leaves one that the next run can tell is stale.
std::string tempName(const std::string& base, long pid) {
    return "." + base + "." + std::to_string(pid) + ".tmp";
}

#ifdef _WIN32
// A new file takes its folder's access list; Windows has no mode bits to
// keep, no unnamed files, and a rename that must be told to replace.
constexpr int O_TMPFILE = 0;
void removeStale(const std::string&, const std::string&) {}
bool takeModeAndOwner(const std::string&, int) { return true; }
int fsync(int fd) { return _commit(fd); }
bool replace(const std::string& from, const std::string& to) {
    return MoveFileExA(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}
#else
bool replace(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

// Gives fd the mode and owner of the file it replaces at path, as far as they
// are safe to take; false with errno set when that failed. A symbolic link at
// path is what is replaced, and gives nothing of what it points to. A file of
// the running user or of root gives its mode, and as root its group (a
// collector may read the file so); one of anyone else, as a folder open to
// everyone lets them leave, gives neither owner nor group, and of its mode no
// write for anyone but the new file's owner: whoever made the old file first
// must not write the new one.
bool takeModeAndOwner(const std::string& path, int fd) {
    struct stat old {};
    if (::lstat(path.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return true;
    const uid_t self = ::geteuid();
    const bool trusted = old.st_uid == self || old.st_uid == 0;
    mode_t mode = old.st_mode & 0777;
    if (!trusted) mode &= ~static_cast<mode_t>(S_IWGRP | S_IWOTH);
    if (::fchmod(fd, mode) != 0) return false;
    return self != 0 || !trusted || ::fchown(fd, 0, old.st_gid) == 0;
}

// Removes temporaries for base that a run which is gone left in folder.
void removeStale(const std::string& folder, const std::string& base) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    const std::string prefix = "." + base + ".";
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - 4, 4, ".tmp") != 0)
            continue;
        const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
        if (digits.empty() || digits.size() > 9 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const long pid = std::atol(digits.c_str());
        if (pid <= 0 || pid == static_cast<long>(getpid())) continue;
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            ::unlink((folder + name).c_str());
    }
    ::closedir(dir);
}
#endif

}  // namespace

Output Output::standardOutput() {
    Output out;
    out.fd_ = 1;
#ifdef _WIN32
    if (::_get_osfhandle(1) == -1) out.fail(EBADF);
    ::_setmode(1, _O_BINARY);  // the formats' own line ends, never a CR added
#else
    if (::fcntl(1, F_GETFL) < 0) out.fail(errno);
#endif
    return out;
}

Output Output::replacing(const std::string& path) {
    Output out;
    out.path_ = path;
    out.folder_ = folderOf(path);
    out.ownsFd_ = true;
    const std::string base = baseOf(path);
    if (base.empty()) {
        out.fail(EISDIR);
        return out;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        out.fail(EISDIR);
        return out;
    }
    removeStale(out.folder_, base);
#ifndef _WIN32
    // 0666 less the umask for a new file; commit() gives a replaced one its mode.
    out.fd_ = ::open(out.folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (out.fd_ >= 0) {
        out.unnamed_ = true;
        return out;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        out.fail(errno);
        return out;
    }
#endif
    // A file system without unnamed files: a named temporary, removed on failure.
    out.temp_ = out.folder_ + tempName(base, static_cast<long>(getpid()));
    ::unlink(out.temp_.c_str());
#ifdef _WIN32
    out.fd_ = ::_open(out.temp_.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT,
                      _S_IREAD | _S_IWRITE);
#else
    out.fd_ = ::open(out.temp_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
#endif
    if (out.fd_ < 0) {
        out.temp_.clear();
        out.fail(errno);
    }
    return out;
}

Output::Output(Output&& o) noexcept
    : fd_(o.fd_),
      ownsFd_(o.ownsFd_),
      path_(std::move(o.path_)),
      folder_(std::move(o.folder_)),
      temp_(std::move(o.temp_)),
      unnamed_(o.unnamed_),
      committed_(o.committed_),
      error_(std::move(o.error_)) {
    o.fd_ = -1;
    o.ownsFd_ = false;
    o.temp_.clear();
}

Output::~Output() {
    if (ownsFd_ && fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

void Output::fail(int errnum) { failWith(std::strerror(errnum)); }

void Output::failWith(const std::string& reason) {
    if (error_.empty()) error_ = reason;
}

bool Output::write(const std::string& bytes) {
    if (failed()) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            fail(errno);
            return false;
        }
        if (n == 0) {
            fail(EIO);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool Output::commit() {
    if (failed()) return false;
    if (path_.empty() || committed_) return true;
    if (!takeModeAndOwner(path_, fd_)) {
        fail(errno);
        return false;
    }
    if (fsync(fd_) != 0) {
        fail(errno);
        return false;
    }
#ifndef _WIN32
    if (unnamed_) {
        temp_ = folder_ + tempName(baseOf(path_), static_cast<long>(getpid()));
        ::unlink(temp_.c_str());
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp_.c_str(), AT_SYMLINK_FOLLOW) != 0 &&
            ::linkat(fd_, "", AT_FDCWD, temp_.c_str(), AT_EMPTY_PATH) != 0) {
            const int e = errno;
            temp_.clear();
            fail(e);
            return false;
        }
    }
#endif
    // Windows renames no open file: it is closed first there, and written by then.
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        fail(errno);
        return false;
    }
    if (!replace(temp_, path_)) {
        fail(errno != 0 ? errno : EIO);
        return false;
    }
    temp_.clear();
    committed_ = true;
#ifndef _WIN32
    // The rename itself is made durable with the folder.
    const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        const bool synced = ::fsync(dir) == 0 || errno == EINVAL;
        const int e = errno;
        ::close(dir);
        if (!synced) {
            fail(e);
            return false;
        }
    }
#endif
    return true;
}

}  // namespace tarnwick::cli
