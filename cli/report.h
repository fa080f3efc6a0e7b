#pragma once
// The formats tarnwick-probe writes: tab-separated (the default), CSV per
// RFC 4180, JSON Lines, a Nagios plugin's status line with performance data,
// and Prometheus text exposition. Rows arrive in output order.

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/probe_cli.h"
#include "cli/targets.h"
#include "cli/thresholds.h"
#include "platform/drivequery/drive_query.h"

namespace tarnwick::cli {

// One line of output: what was asked and what came back.
struct Row {
    const Target* target = nullptr;
    // The drive's values, or the error report.
    std::optional<drivequery::ErrorReport> error;
    std::uint64_t freeBytes = 0;
    std::uint64_t totalBytes = 0;
    std::string fileSystem;
    std::string volumeLabel;
    std::string shareName;
    double seconds = 0;  // this path's part of the server's probe
    // From a list or -H: the server answered that the letter has no share,
    // so it is no failure, has no state and is not written.
    bool absent = false;
    // The row stands for the whole server: nothing of it answered, and every
    // letter failed alike (see serverRows).
    bool wholeServer = false;
    std::optional<State> state;  // when thresholds are given

    // The server as named to people: the list's name, or the host as written.
    [[nodiscard]] std::string serverLabel() const;
    [[nodiscard]] std::string volume() const;   // "C:", or the share's name; "" for a server
    [[nodiscard]] std::string address() const;  // the host as written, port included
    [[nodiscard]] std::string path() const;     // as shown: \\host\C$, or \\host for a server
    // The error's description and text ("76 Path not found (connection
    // refused)"): where the number does not say why nothing answered, the
    // reason follows in brackets. The windows show the report alone.
    [[nodiscard]] std::string errorDescription() const;
    [[nodiscard]] std::string errorText() const;
};

// Fills a row's values from an answer; a letter the server has no share for
// is absent.
[[nodiscard]] Row makeRow(const Target& target,
                          const drivequery::Result<drivequery::DriveInfo>& answer);

// One server's rows, made from its letters, as they are written: when
// nothing of the server answered and every letter that failed failed alike
// (nothing answers at the address, the logon was refused), the first failing
// row stands for the whole server and the others are left out, so that one
// dead server is one line, one status item and one failure series. Absent
// letters stay (no format writes them). Rows of given paths pass unchanged.
[[nodiscard]] std::vector<Row> serverRows(std::vector<Row> rows);

// The reason a server gave no answer, in words ("connection refused"); empty
// for every other kind of failure.
[[nodiscard]] const char* unansweredReason(drivequery::Cause cause);

class Writer {
  public:
    virtual ~Writer() = default;
    virtual void begin() {}
    virtual void row(const Row& r) = 0;
    virtual void end() {}
    // The exit status a monitor reads; nullopt means the plain 0/1.
    [[nodiscard]] virtual std::optional<int> status() const { return std::nullopt; }
};

// What the rest of the tool knows of a format, one entry a format.
struct FormatFacts {
    Format format;
    const char* name;  // as --format takes it
    // Written in UTF-8 whatever the locale: the formats programs read.
    bool utf8Only;
    // The writer refers to its rows' targets until end(), so a list's
    // targets must live that long.
    bool keepsTargets;
    std::unique_ptr<Writer> (*make)(std::ostream& out, const Thresholds& thresholds);
};

// Every format, the default first.
[[nodiscard]] const std::vector<FormatFacts>& formats();
[[nodiscard]] const FormatFacts& facts(Format format);
// The format --format names; nullopt for a name of none.
[[nodiscard]] std::optional<Format> formatNamed(std::string_view name);
// "tsv, csv, json, nagios or prometheus".
[[nodiscard]] std::string formatNames();

[[nodiscard]] std::unique_ptr<Writer> makeWriter(Format format, std::ostream& out,
                                                 const Thresholds& thresholds);

// Each format's escaping, which the tests hold to its rules.
[[nodiscard]] std::string csvField(const std::string& value);
[[nodiscard]] std::string jsonString(const std::string& value);
[[nodiscard]] std::string promLabelValue(const std::string& value);
[[nodiscard]] std::string nagiosLabel(const std::string& value);

}  // namespace tarnwick::cli
