#pragma once
// Where tarnwick-probe's output goes: standard output, or a file that is
// replaced whole once everything is written. Every write is checked; the
// first failure is kept and every later write is refused, so the caller can
// stop probing and say why.

#include <string>

namespace tarnwick::cli {

class Output {
  public:
    // Standard output. Fails at once when descriptor 1 is not open.
    static Output standardOutput();
    // A file written under no name until commit() links it in place of path:
    // a reader sees the old file or the new one, never a part. A new file gets
    // 0666 less the umask; a replaced one keeps its mode, but never its owner
    // when that is another user than the one running (or root), nor then any
    // write for others. Fails at once when the folder cannot take a file.
    static Output replacing(const std::string& path);

    Output(Output&& other) noexcept;
    Output& operator=(Output&&) = delete;
    Output(const Output&) = delete;
    ~Output();

    // false once any write has failed.
    bool write(const std::string& bytes);
    // Makes everything written durable and visible: for a file, synced and
    // renamed into place. false when that failed.
    [[nodiscard]] bool commit();
    [[nodiscard]] bool failed() const { return !error_.empty(); }
    // Why it failed: the system's reason, e.g. "No space left on device".
    [[nodiscard]] const std::string& error() const { return error_; }

  private:
    Output() = default;
    void fail(int errnum);
    void failWith(const std::string& reason);

    int fd_ = -1;
    bool ownsFd_ = false;
    std::string path_;      // the file to replace; empty for standard output
    std::string folder_;    // path_'s folder, with its '/' at the end
    std::string temp_;      // the temporary's name while it has one
    bool unnamed_ = false;  // fd_ was opened with O_TMPFILE
    bool committed_ = false;
    std::string error_;
};

}  // namespace tarnwick::cli
