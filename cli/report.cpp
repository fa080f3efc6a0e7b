#include "cli/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "serverlist/list_text.h"

namespace tarnwick::cli {

namespace {

// Text from a server or a list is made well-formed UTF-8 before any format
// that requires it sees it.
std::string utf8(const std::string& s) {
    serverlist::LineDecoder d("UTF-8");
    return d.decode(s);
}

std::string letterOf(const Row& r) {
    if (r.wholeServer || !r.target->share) return std::string();
    auto l = driveLetter(r.target->share->share);
    return l ? std::string(1, *l) : std::string();
}

std::string fixed1(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

std::string seconds(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    return buf;
}

// ---- TSV: the table as it always was, and State after it with thresholds.

class TsvWriter final : public Writer {
  public:
    TsvWriter(std::ostream& out, bool states) : out_(out), states_(states) {}
    void begin() override {
        out_ << "Path\tFreeBytes\tTotalBytes\tFileSystem\tVolumeLabel\tShareName\tError";
        out_ << (states_ ? "\tState\n" : "\n");
    }
    void row(const Row& r) override {
        if (r.absent) return;
        out_ << field(r.path());
        if (r.error) {
            out_ << "\t\t\t\t\t\t" << field(r.errorText());
        } else {
            out_ << "\t" << r.freeBytes << "\t" << r.totalBytes << "\t" << field(r.fileSystem)
                 << "\t" << field(r.volumeLabel) << "\t" << field(r.shareName) << "\t";
        }
        if (states_) out_ << "\t" << (r.state ? stateName(*r.state) : "");
        out_ << "\n";
    }

  private:
    std::ostream& out_;
    bool states_;
};

// ---- CSV (RFC 4180): a header line, CR LF line ends, quoted where needed.

class CsvWriter final : public Writer {
  public:
    CsvWriter(std::ostream& out, bool states) : out_(out), states_(states) {}
    void begin() override {
        out_ << "path,server,host,letter,free_bytes,total_bytes,file_system,volume_label,"
                "share_name,error_number,error";
        out_ << (states_ ? ",state\r\n" : "\r\n");
    }
    void row(const Row& r) override {
        if (r.absent) return;
        const std::string host = r.target->share ? r.target->share->hostAsWritten : "";
        out_ << csvField(r.path()) << "," << csvField(r.target->server) << "," << csvField(host)
             << "," << letterOf(r) << ",";
        if (r.error) {
            out_ << ",,,,," << r.error->number << "," << csvField(r.errorDescription());
        } else {
            out_ << r.freeBytes << "," << r.totalBytes << "," << csvField(r.fileSystem) << ","
                 << csvField(r.volumeLabel) << "," << csvField(r.shareName) << ",,";
        }
        if (states_) out_ << "," << (r.state ? stateName(*r.state) : "");
        out_ << "\r\n";
    }

  private:
    std::ostream& out_;
    bool states_;
};

// ---- JSON Lines: one object a path, null where a field does not apply.

class JsonWriter final : public Writer {
  public:
    JsonWriter(std::ostream& out, bool states) : out_(out), states_(states) {}
    void row(const Row& r) override {
        if (r.absent) return;
        const auto str = [](const std::string& s) { return jsonString(s); };
        const auto strOrNull = [&](const std::string& s) {
            return s.empty() ? std::string("null") : str(s);
        };
        out_ << "{\"path\":" << str(r.path()) << ",\"server\":" << strOrNull(r.target->server)
             << ",\"host\":"
             << (r.target->share ? str(r.target->share->hostAsWritten) : std::string("null"))
             << ",\"letter\":" << strOrNull(letterOf(r));
        if (r.error) {
            out_ << ",\"free_bytes\":null,\"total_bytes\":null,\"file_system\":null,"
                    "\"volume_label\":null,\"share_name\":null,\"error_number\":"
                 << r.error->number << ",\"error\":" << str(r.errorDescription());
        } else {
            out_ << ",\"free_bytes\":" << r.freeBytes << ",\"total_bytes\":" << r.totalBytes
                 << ",\"file_system\":" << str(r.fileSystem)
                 << ",\"volume_label\":" << str(r.volumeLabel)
                 << ",\"share_name\":" << str(r.shareName)
                 << ",\"error_number\":null,\"error\":null";
        }
        if (states_) {
            out_ << ",\"state\":" << (r.state ? str(stateName(*r.state)) : std::string("null"));
        }
        out_ << "}\n";
    }

  private:
    std::ostream& out_;
    bool states_;
};

// ---- Nagios: one status line naming the worst drives, then performance
// data per drive; the exit status says the state.

int severity(State s) {
    // The order a monitor ranks them in: CRITICAL over UNKNOWN over WARNING.
    switch (s) {
        case State::Critical:
            return 3;
        case State::Unknown:
            return 2;
        case State::Warning:
            return 1;
        case State::Ok:
            return 0;
    }
    return 2;
}

class NagiosWriter final : public Writer {
  public:
    NagiosWriter(std::ostream& out, const Thresholds& t) : out_(out), thresholds_(t) {}
    void row(const Row& r) override {
        if (r.absent) return;
        rows_.push_back(r);
    }
    // The status line with the performance data, then one line a drive.
    void end() override {
        worst_ = rows_.empty() ? State::Unknown : worstState();
        out_ << "TARNWICK " << stateName(worst_) << " - " << statusLine(summary());
        const std::string perf = performanceData();
        if (!perf.empty()) out_ << " | " << perf;
        out_ << "\n";
        for (const Row& r : rows_)
            out_ << statusLine(stateName(stateOf(r)) + (" " + describe(r))) << "\n";
    }
    [[nodiscard]] std::optional<int> status() const override {
        switch (worst_) {
            case State::Ok:
                return 0;
            case State::Warning:
                return 1;
            case State::Critical:
                return 2;
            case State::Unknown:
                return 3;
        }
        return 3;
    }

  private:
    State stateOf(const Row& r) const {
        return r.error ? thresholds_.judge(*r.error) : r.state.value_or(State::Ok);
    }

    State worstState() const {
        State worst = State::Ok;
        for (const Row& r : rows_) {
            if (severity(stateOf(r)) > severity(worst)) worst = stateOf(r);
        }
        return worst;
    }

    // '|' starts the performance data and a line end the long output, so
    // neither may stand in a line of text.
    static std::string statusLine(std::string text) {
        for (char& c : text) {
            if (c == '|') c = '/';
        }
        return field(text);
    }

    std::string summary() const {
        if (rows_.empty()) return "no drive to check";
        return worst_ == State::Ok ? allWell() : worstDrives();
    }

    // How many drives on how many servers, and the lowest of them.
    std::string allWell() const {
        std::set<std::string> servers;
        int drives = 0;
        const Row* lowest = nullptr;
        for (const Row& r : rows_) {
            servers.insert(r.serverLabel());
            if (r.error) continue;
            ++drives;
            if (thresholds_.ignored(r.fileSystem)) continue;
            if (lowest == nullptr || percentFree(r.freeBytes, r.totalBytes) <
                                         percentFree(lowest->freeBytes, lowest->totalBytes))
                lowest = &r;
        }
        std::string text = std::to_string(drives) + (drives == 1 ? " drive" : " drives") + " on " +
                           std::to_string(servers.size()) +
                           (servers.size() == 1 ? " server" : " servers");
        if (lowest != nullptr) text += ", lowest " + describe(*lowest);
        return text;
    }

    // The drives in the worst states first, the fullest first within a
    // state; a server that failed the same way on every letter is named once.
    std::string worstDrives() const {
        std::vector<const Row*> bad;
        for (const Row& r : rows_) {
            if (stateOf(r) != State::Ok) bad.push_back(&r);
        }
        std::stable_sort(bad.begin(), bad.end(), [&](const Row* a, const Row* b) {
            if (severity(stateOf(*a)) != severity(stateOf(*b)))
                return severity(stateOf(*a)) > severity(stateOf(*b));
            if (a->error || b->error) return !a->error && b->error;
            return percentFree(a->freeBytes, a->totalBytes) <
                   percentFree(b->freeBytes, b->totalBytes);
        });
        const std::unordered_map<std::string, CommonError> common = commonErrors();
        std::vector<std::string> items;
        std::set<std::pair<std::string, std::string>> named;
        for (const Row* r : bad) {
            if (!r->error) {
                items.push_back(describe(*r));
                continue;
            }
            const std::string server = r->serverLabel();
            const std::string text = r->errorText();
            if (!named.emplace(server, text).second) continue;
            const CommonError& c = common.at(server);
            items.push_back(c.same && c.text == text ? server + " " + text : describe(*r));
        }
        constexpr std::size_t kNamed = 5;
        std::string text;
        for (std::size_t i = 0; i < items.size() && i < kNamed; ++i) {
            if (i > 0) text += ", ";
            text += items[i];
        }
        if (items.size() > kNamed)
            text += " and " + std::to_string(items.size() - kNamed) + " more";
        return text;
    }

    // Per server: whether every one of its rows failed with one error, and which.
    struct CommonError {
        bool same = true;
        std::string text;
    };
    std::unordered_map<std::string, CommonError> commonErrors() const {
        std::unordered_map<std::string, CommonError> common;
        for (const Row& r : rows_) {
            auto [it, added] = common.try_emplace(r.serverLabel());
            CommonError& c = it->second;
            if (!c.same) continue;
            if (!r.error) {
                c.same = false;
            } else if (added) {
                c.text = r.errorText();
            } else if (c.text != r.errorText()) {
                c.same = false;
            }
        }
        return common;
    }

    static std::string describe(const Row& r) {
        const std::string volume = r.volume();
        const std::string where = r.serverLabel() + (volume.empty() ? "" : " " + volume);
        if (r.error) return where + " " + r.errorText();
        return where + " " + fixed1(percentFree(r.freeBytes, r.totalBytes)) + "% free (" +
               std::to_string(wholeMegabytes(r.freeBytes)) + "MB of " +
               std::to_string(wholeMegabytes(r.totalBytes)) + "MB)";
    }

    std::string performanceData() const {
        std::set<std::string> servers;
        for (const Row& r : rows_) servers.insert(r.serverLabel());
        std::string perf;
        for (const Row& r : rows_) {
            if (r.error) continue;
            if (!perf.empty()) perf += " ";
            perf += perfData(r, servers.size() > 1);
        }
        return perf;
    }

    // Used bytes with plain thresholds, as check_disk gives them: a drive is
    // past WARN when more than WARN bytes are used, that is when less than
    // the --warning amount is free.
    std::string perfData(const Row& r, bool withServer) const {
        std::string name = r.volume();
        if (withServer) {
            std::string server = r.serverLabel();
            std::replace(server.begin(), server.end(), ' ', '_');
            name = server + " " + name;
        }
        const std::uint64_t used = r.totalBytes - std::min(r.freeBytes, r.totalBytes);
        const bool judged = !thresholds_.ignored(r.fileSystem);
        const auto bound = [&](const std::optional<Threshold>& t) {
            if (!t || !judged) return std::string();
            const double freeBelow = std::ceil(t->megabytes(r.totalBytes) * 1048576.0);
            const double total = static_cast<double>(r.totalBytes);
            return std::to_string(
                freeBelow >= total ? 0 : static_cast<std::uint64_t>(total - freeBelow));
        };
        return nagiosLabel(name) + "=" + std::to_string(used) + "B;" + bound(thresholds_.warning) +
               ";" + bound(thresholds_.critical) + ";0;" + std::to_string(r.totalBytes);
    }

    std::ostream& out_;
    Thresholds thresholds_;
    std::vector<Row> rows_;
    State worst_ = State::Unknown;
};

// ---- Prometheus text exposition, for node_exporter's textfile collector and
// the exporter. Every family's samples stand together, so it is written at
// the end. Drives carry their file system as node_exporter's filesystem
// series do (fstype); each server has one success series, as multi-target
// exporters have, so that one server that cannot be probed is one alert.

// Two list entries may give one name to two addresses (a renamed server, a
// cluster's nodes): the address label keeps their series apart. A server
// listed twice under one name and address is one server; its first entry stands.
class PrometheusWriter final : public Writer {
  public:
    PrometheusWriter(std::ostream& out, bool states) : out_(out), states_(states) {}
    void row(const Row& r) override {
        const std::pair<std::string, std::string> server(r.serverLabel(), r.address());
        // A name holds no NUL, so the two parts cannot run together.
        const auto [at, added] =
            index_.try_emplace(server.first + '\0' + server.second, servers_.size());
        if (added) servers_.push_back(Server{server, r.target->group, 0, false, std::nullopt});
        Server& s = servers_[at->second];
        if (s.group != r.target->group) return;  // listed again: the first entry stands
        s.seconds += r.seconds;  // a letter with no share is still part of the probe
        if (r.absent) return;
        if (!r.error)
            s.answered = true;
        else if (!s.failure)
            s.failure = r;
        if (!r.wholeServer && seen_.emplace(server.first, server.second, r.volume()).second)
            rows_.push_back(r);
    }
    void end() override {
        family("tarnwick_logical_disk_free_bytes",
               "Free space of the drive in bytes, as the probing user may use it.");
        for (const Row& r : rows_) {
            if (!r.error) sample("tarnwick_logical_disk_free_bytes", driveLabels(r), r.freeBytes);
        }
        family("tarnwick_logical_disk_size_bytes", "Total size of the drive in bytes.");
        for (const Row& r : rows_) {
            if (!r.error) sample("tarnwick_logical_disk_size_bytes", driveLabels(r), r.totalBytes);
        }
        family("tarnwick_logical_disk_info", "File system and volume label of the drive.");
        for (const Row& r : rows_) {
            if (r.error) continue;
            sample("tarnwick_logical_disk_info",
                   driveLabels(r) + ",filesystem=\"" + promLabelValue(r.fileSystem) +
                       "\",volume_name=\"" + promLabelValue(r.volumeLabel) + "\"",
                   1);
        }
        if (states_) {
            family("tarnwick_logical_disk_state",
                   "1 for the drive's state against the thresholds given.");
            for (const Row& r : rows_) {
                if (r.state && !r.error)
                    sample("tarnwick_logical_disk_state",
                           driveLabels(r) + ",state=\"" + stateName(*r.state) + "\"", 1);
            }
        }
        family("tarnwick_logical_disk_success",
               "1 when the drive's share answered, else 0; only for servers that answered.");
        for (const Row& r : rows_) {
            if (!failedWhole(serverOf(r)))
                sample("tarnwick_logical_disk_success", labels(r), r.error ? 0 : 1);
        }
        family("tarnwick_probe_success",
               "1 when the server answered, else 0: nothing answered, or nothing could be read.");
        for (const Server& s : servers_)
            sample("tarnwick_probe_success", serverLabels(s.key.first, s.key.second),
                   failedWhole(s) ? 0 : 1);
        family("tarnwick_probe_error_info",
               "Why a server could not be probed: the reason and the error, for a server whose "
               "success is 0.");
        for (const Server& s : servers_) {
            if (!failedWhole(s)) continue;
            sample("tarnwick_probe_error_info",
                   serverLabels(s.key.first, s.key.second) + ",reason=\"" +
                       reasonKey(s.failure->error->cause) + "\",error=\"" +
                       promLabelValue(s.failure->errorText()) + "\"",
                   1);
        }
        family("tarnwick_probe_duration_seconds",
               "Time spent probing the server: connection, logon and every share.");
        for (const Server& s : servers_) {
            out_ << "tarnwick_probe_duration_seconds{" << serverLabels(s.key.first, s.key.second)
                 << "} " << seconds(s.seconds) << "\n";
        }
    }

  private:
    struct Server {
        std::pair<std::string, std::string> key;  // name, address
        std::size_t group;                        // the list entry that stands for it
        double seconds;
        bool answered;               // some drive answered
        std::optional<Row> failure;  // its first failure
    };

    // Nothing of the server answered, and something failed.
    static bool failedWhole(const Server& s) { return !s.answered && s.failure.has_value(); }

    const Server& serverOf(const Row& r) const {
        return servers_[index_.at(r.serverLabel() + '\0' + r.address())];
    }

    // A word for alert rules to match, one per kind of failure.
    static const char* reasonKey(drivequery::Cause cause) {
        using drivequery::Cause;
        switch (cause) {
            case Cause::NoSuchName:
                return "no_such_name";
            case Cause::Refused:
                return "refused";
            case Cause::NoRoute:
                return "no_route";
            case Cause::Unreachable:
                return "unreachable";
            case Cause::NoAnswer:
                return "timeout";
            case Cause::Denied:
                return "denied";
            case Cause::Local:
            case Cause::NoSuchShare:
            case Cause::Unspecified:
                break;
        }
        return "error";
    }

    static std::string serverLabels(const std::string& server, const std::string& address) {
        return "server=\"" + promLabelValue(server) + "\",address=\"" + promLabelValue(address) +
               "\"";
    }
    static std::string labels(const Row& r) {
        return serverLabels(r.serverLabel(), r.address()) + ",volume=\"" +
               promLabelValue(r.volume()) + "\"";
    }
    static std::string driveLabels(const Row& r) {
        return labels(r) + ",fstype=\"" + promLabelValue(r.fileSystem) + "\"";
    }
    void family(const char* name, const char* help) {
        out_ << "# HELP " << name << " " << help << "\n# TYPE " << name << " gauge\n";
    }
    void sample(const char* name, const std::string& labels, std::uint64_t value) {
        out_ << name << "{" << labels << "} " << value << "\n";
    }

    std::ostream& out_;
    bool states_;
    std::vector<Row> rows_;
    std::vector<Server> servers_;
    std::unordered_map<std::string, std::size_t> index_;  // name NUL address -> servers_
    std::set<std::tuple<std::string, std::string, std::string>> seen_;
};

}  // namespace

std::string Row::serverLabel() const {
    if (!target->server.empty()) return target->server;
    if (target->share) return target->share->hostAsWritten;
    return target->path;
}

std::string Row::address() const {
    if (target->share) return target->share->hostAsWritten;
    // "\\\\" + address + "\\" + share, as the list made the path.
    const std::string& p = target->path;
    const std::size_t end = p.find('\\', 2);
    return p.size() > 2 ? p.substr(2, end == std::string::npos ? std::string::npos : end - 2) : p;
}

std::string Row::volume() const {
    if (wholeServer) return std::string();
    const std::string l = letterOf(*this);
    if (!l.empty()) return l + ":";
    return target->share ? target->share->share : std::string();
}

std::string Row::path() const { return wholeServer ? "\\\\" + address() : target->path; }

const char* unansweredReason(drivequery::Cause cause) {
    using drivequery::Cause;
    switch (cause) {
        case Cause::NoSuchName:
            return "no such name";
        case Cause::Refused:
            return "connection refused";
        case Cause::NoRoute:
            return "no route to the host";
        case Cause::Unreachable:
            return "cannot connect";
        case Cause::NoAnswer:
            return "no answer in time";
        default:
            return "";
    }
}

std::string Row::errorDescription() const {
    if (!error) return std::string();
    const std::string reason = unansweredReason(error->cause);
    // A report with its own brackets ("no reply in time") says why already.
    if (reason.empty() || error->description.find('(') != std::string::npos)
        return error->description;
    return error->description + " (" + reason + ")";
}

std::string Row::errorText() const {
    return error ? std::to_string(error->number) + " " + errorDescription() : std::string();
}

std::vector<Row> serverRows(std::vector<Row> rows) {
    const Row* first = nullptr;
    for (const Row& r : rows) {
        if (!r.target->fromLetters || !r.error) return rows;
        if (r.absent) continue;
        if (first == nullptr)
            first = &r;
        else if (!(*r.error == *first->error))
            return rows;
    }
    if (first == nullptr) return rows;
    std::vector<Row> out;
    out.reserve(rows.size() - 1);
    Row whole = *first;
    whole.wholeServer = true;
    whole.seconds = 0;
    for (Row& r : rows) {
        if (r.absent) {
            out.push_back(std::move(r));
        } else {
            whole.seconds += r.seconds;
        }
    }
    out.insert(out.begin(), std::move(whole));
    return out;
}

Row makeRow(const Target& target, const drivequery::Result<drivequery::DriveInfo>& answer) {
    Row r;
    r.target = &target;
    if (!answer.ok()) {
        r.error = answer.error();
        r.absent = target.fromLetters && r.error->cause == drivequery::Cause::NoSuchShare;
        return r;
    }
    const drivequery::DriveInfo& d = answer.value();
    // A real server answers all or nothing; the first property that failed stands.
    if (!d.freeSpace.ok())
        r.error = d.freeSpace.error();
    else if (!d.totalSize.ok())
        r.error = d.totalSize.error();
    else if (!d.fileSystem.ok())
        r.error = d.fileSystem.error();
    else if (!d.volumeName.ok())
        r.error = d.volumeName.error();
    else if (!d.shareName.ok())
        r.error = d.shareName.error();
    if (r.error) return r;
    r.freeBytes = d.freeSpace.value();
    r.totalBytes = d.totalSize.value();
    r.fileSystem = utf8(d.fileSystem.value());
    r.volumeLabel = utf8(d.volumeName.value());
    r.shareName = utf8(d.shareName.value());
    return r;
}

namespace {

template <typename W>
std::unique_ptr<Writer> makeWithStates(std::ostream& out, const Thresholds& thresholds) {
    return std::make_unique<W>(out, thresholds.any());
}

std::unique_ptr<Writer> makeNagios(std::ostream& out, const Thresholds& thresholds) {
    return std::make_unique<NagiosWriter>(out, thresholds);
}

}  // namespace

const std::vector<FormatFacts>& formats() {
    static const std::vector<FormatFacts> kFormats = {
        {Format::Tsv, "tsv", false, false, &makeWithStates<TsvWriter>},
        {Format::Csv, "csv", false, false, &makeWithStates<CsvWriter>},
        {Format::Json, "json", true, false, &makeWithStates<JsonWriter>},
        {Format::Nagios, "nagios", false, true, &makeNagios},
        {Format::Prometheus, "prometheus", true, true, &makeWithStates<PrometheusWriter>},
    };
    return kFormats;
}

const FormatFacts& facts(Format format) {
    for (const FormatFacts& f : formats())
        if (f.format == format) return f;
    return formats().front();
}

std::optional<Format> formatNamed(std::string_view name) {
    for (const FormatFacts& f : formats())
        if (name == f.name) return f.format;
    return std::nullopt;
}

std::string formatNames() {
    std::string out;
    const auto& all = formats();
    for (std::size_t i = 0; i < all.size(); ++i)
        out += std::string(i == 0 ? "" : i + 1 == all.size() ? " or " : ", ") + all[i].name;
    return out;
}

std::unique_ptr<Writer> makeWriter(Format format, std::ostream& out, const Thresholds& thresholds) {
    return facts(format).make(out, thresholds);
}

// Every field a server or a list supplies reaches a terminal without a
// control character: each format escapes what it can and the rest become '?'.

std::string csvField(const std::string& value) {
    const std::string text = field(value);
    if (text.find_first_of(",\"") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string jsonString(const std::string& value) {
    std::string out = "\"";
    for (const CodePoint& c : codePoints(value)) {
        switch (c.value) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // Line and paragraph separators end a line in some readers too.
                if (isControl(c.value) || c.value == 0x2028 || c.value == 0x2029) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c.value));
                    out += buf;
                } else {
                    out += c.bytes;
                }
        }
    }
    out += '"';
    return out;
}

std::string promLabelValue(const std::string& value) {
    std::string out;
    for (const CodePoint& c : codePoints(value)) {
        if (c.value == '\\')
            out += "\\\\";
        else if (c.value == '"')
            out += "\\\"";
        else if (c.value == '\n')
            out += "\\n";
        else
            out += isControl(c.value) ? "?" : c.bytes;
    }
    return out;
}

std::string nagiosLabel(const std::string& value) {
    // Quoted; a quote is doubled, and '=' cannot stand in a label at all, nor
    // '|', which some readers take for the start of performance data anywhere.
    std::string out = "'";
    for (const CodePoint& c : codePoints(value)) {
        if (c.value == '\'')
            out += "''";
        else if (c.value == '=')
            out += '_';
        else if (c.value == '|')
            out += '/';
        else
            out += isControl(c.value) ? "?" : c.bytes;
    }
    out += '\'';
    return out;
}

}  // namespace tarnwick::cli
