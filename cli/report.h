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
    // From a list: the letter has no share (76) on a server where another
    // letter answered, so it is no failure and has no state.
    bool absent = false;
    std::optional<State> state;  // when thresholds are given

    // The server as named to people: the list's name, or the host as written.
    [[nodiscard]] std::string serverLabel() const;
    [[nodiscard]] std::string volume() const;   // "C:", or the share's name
    [[nodiscard]] std::string address() const;  // the host as written, port included
};

// Fills a row's values from an answer.
[[nodiscard]] Row makeRow(const Target& target,
                          const drivequery::Result<drivequery::DriveInfo>& answer);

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
    // The writer keeps every row until end(), so a list's targets must live
    // that long.
    bool keepsRows;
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
