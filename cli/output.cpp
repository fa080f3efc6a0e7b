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

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/wide_text.h"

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

// The process number in a temporary's name PREFIX + PID + ".tmp", if it is one.
std::optional<long> staleOwner(const std::string& name, const std::string& prefix) {
    if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 4, 4, ".tmp") != 0)
        return std::nullopt;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const long pid = std::atol(digits.c_str());
    if (pid <= 0) return std::nullopt;
    return pid;
}

#ifdef _WIN32
// A new file takes its folder's access list; Windows has no mode bits to
// keep, no unnamed files, and a rename that must be told to replace. Paths
// go to the wide-character calls: the ANSI ones cannot name every file.
constexpr int O_TMPFILE = 0;
bool takeModeAndOwner(const std::string&, int) { return true; }
int fsync(int fd) { return _commit(fd); }

bool isFolder(const std::string& path) {
    const DWORD a = GetFileAttributesW(wideFromUtf8(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void removeFile(const std::string& path) { DeleteFileW(wideFromUtf8(path).c_str()); }

// The temporaries of this process while they exist, for the console's
// Ctrl-C handler: it removes them and ends the run as Windows ends an
// interrupted program, never as one that finished (wine's own handler ends
// it with 0, as if it had).
std::mutex temporariesMutex;
std::vector<std::string>& temporaries() {
    static std::vector<std::string> names;
    return names;
}

BOOL WINAPI onInterrupt(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    // Held until the process is gone: no temporary is renamed into place meanwhile.
    temporariesMutex.lock();
    for (const std::string& name : temporaries()) removeFile(name);
    // Not ExitProcess: its clean-up could wait for a lock that a thread it
    // ended held. Everything written so far went out unbuffered.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    return TRUE;
}

void handleInterrupts() {
    static const bool handled = SetConsoleCtrlHandler(onInterrupt, TRUE) != 0;
    (void)handled;
}

void keepTemporary(const std::string& name) {
    std::lock_guard<std::mutex> lock(temporariesMutex);
    handleInterrupts();
    temporaries().push_back(name);
}

void forgetTemporary(const std::string& name) {
    std::lock_guard<std::mutex> lock(temporariesMutex);
    auto& names = temporaries();
    names.erase(std::remove(names.begin(), names.end(), name), names.end());
}

// A new file for writing, that Ctrl-C's handler may remove while it is open;
// -1 with errno set.
int createTemporary(const std::string& path) {
    const HANDLE h =
        CreateFileW(wideFromUtf8(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = GetLastError() == ERROR_FILE_EXISTS ? EEXIST : EACCES;
        return -1;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) CloseHandle(h);
    return fd;
}

// Renames from over to; the system's reason when it could not.
std::optional<std::string> replace(const std::string& from, const std::string& to) {
    std::lock_guard<std::mutex> lock(temporariesMutex);
    if (MoveFileExW(wideFromUtf8(from).c_str(), wideFromUtf8(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
        return std::nullopt;
    return windowsErrorText(GetLastError());
}

// Removes temporaries for base that a run which is gone left in folder.
void removeStale(const std::string& folder, const std::string& base) {
    WIN32_FIND_DATAW found;
    const HANDLE find =
        FindFirstFileW(wideFromUtf8(folder + "." + base + ".*.tmp").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    const std::string prefix = "." + base + ".";
    do {
        const std::string name = utf8FromWide(found.cFileName);
        const std::optional<long> pid = staleOwner(name, prefix);
        if (!pid || *pid == static_cast<long>(GetCurrentProcessId())) continue;
        const HANDLE process =
            OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(*pid));
        if (process != nullptr) {
            DWORD code = 0;
            const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
            CloseHandle(process);
            if (running) continue;
        } else if (GetLastError() != ERROR_INVALID_PARAMETER) {
            continue;  // a process there, of someone we may not ask
        }
        removeFile(folder + name);
    } while (FindNextFileW(find, &found));
    FindClose(find);
}
#else
bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void removeFile(const std::string& path) { ::unlink(path.c_str()); }
void keepTemporary(const std::string&) {}
void forgetTemporary(const std::string&) {}

int createTemporary(const std::string& path) {
    return ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
}

std::optional<std::string> replace(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return std::nullopt;
    return std::string(std::strerror(errno));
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
        const std::optional<long> pid = staleOwner(name, prefix);
        if (!pid || *pid == static_cast<long>(getpid())) continue;
        if (::kill(static_cast<pid_t>(*pid), 0) != 0 && errno == ESRCH)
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
    handleInterrupts();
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
    if (isFolder(path)) {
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
    removeFile(out.temp_);
    keepTemporary(out.temp_);
    out.fd_ = createTemporary(out.temp_);
    if (out.fd_ < 0) {
        out.fail(errno);
        forgetTemporary(out.temp_);
        out.temp_.clear();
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
    if (!temp_.empty()) {
        removeFile(temp_);
        forgetTemporary(temp_);
    }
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
    if (const std::optional<std::string> why = replace(temp_, path_)) {
        failWith(*why);
        return false;
    }
    forgetTemporary(temp_);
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
