#include "cli/report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <deque>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "serverlist/list_text.h"

namespace tarnwick::cli {

namespace {

// A failure's cause in words: those that follow the report of a server nothing
// answered at ("" where the report says enough), and the one alert rules match.
struct CauseWords {
    const char* reason;
    const char* key;
};

CauseWords causeWords(drivequery::Cause cause) {
    using drivequery::Cause;
    switch (cause) {
        case Cause::NoSuchName:
            return {"no such name", "no_such_name"};
        case Cause::Refused:
            return {"connection refused", "refused"};
        case Cause::NoRoute:
            return {"no route to the host", "no_route"};
        case Cause::Unreachable:
            return {"cannot connect", "unreachable"};
        case Cause::NoAnswer:
            return {"no answer in time", "timeout"};
        case Cause::Denied:
            return {"", "denied"};
        case Cause::Local:
        case Cause::NoSuchShare:
        case Cause::Unspecified:
            break;
    }
    return {"", "error"};
}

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

void appendNumber(std::string& out, std::uint64_t v) {
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    out.append(buf, static_cast<std::size_t>(end - buf));
}

void appendNumber(std::string& out, int v) {
    char buf[16];
    const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    out.append(buf, static_cast<std::size_t>(end - buf));
}

// Views of a row's names into its target, which outlives the row.
std::string_view serverLabelOf(const Row& r) {
    if (!r.target->server.empty()) return r.target->server;
    if (r.target->share) return r.target->share->hostAsWritten;
    return r.target->path;
}

std::string_view addressOf(const Row& r) {
    if (r.target->share) return r.target->share->hostAsWritten;
    // "\\" + address + "\" + share, as the list made the path.
    const std::string_view p = r.target->path;
    const std::size_t end = p.find('\\', 2);
    return p.size() > 2
               ? p.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2)
               : p;
}

void appendErrorDescription(std::string& out, const Row& r) {
    if (!r.error) return;
    out += r.error->description;
    const char* reason = unansweredReason(r.error->cause);
    // A report with its own brackets ("no reply in time") says why already.
    if (*reason == '\0' || r.error->description.find('(') != std::string::npos) return;
    out += " (";
    out += reason;
    out += ')';
}

void appendErrorText(std::string& out, const Row& r) {
    if (!r.error) return;
    appendNumber(out, r.error->number);
    out += ' ';
    appendErrorDescription(out, r);
}

void appendPromLabelValue(std::string& out, std::string_view value) {
    if (printableAscii(value)) {
        for (const char c : value) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        return;
    }
    for (const CodePoint& c : codePoints(std::string(value))) {
        if (c.value == '\\')
            out += "\\\\";
        else if (c.value == '"')
            out += "\\\"";
        else if (c.value == '\n')
            out += "\\n";
        else
            out += isControl(c.value) ? "?" : c.bytes;
    }
}

// Quoted; a quote is doubled, and '=' cannot stand in a label at all, nor
// '|', which some readers take for the start of performance data anywhere.
char nagiosLabelByte(char c) { return c == '=' ? '_' : c == '|' ? '/' : c; }

void appendNagiosLabel(std::string& out, const std::string& value) {
    out += '\'';
    if (printableAscii(value)) {
        for (const char c : value) {
            if (c == '\'') out += '\'';
            out += nagiosLabelByte(c);
        }
    } else {
        for (const CodePoint& c : codePoints(value)) {
            if (c.value == '\'')
                out += "''";
            else if (c.value == '=' || c.value == '|')
                out += nagiosLabelByte(static_cast<char>(c.value));
            else
                out += isControl(c.value) ? "?" : c.bytes;
        }
    }
    out += '\'';
}

// Output gathered in a string and passed on in large writes of whole lines,
// each flushed so that what the stream holds can go on.
class Buffered {
  public:
    explicit Buffered(std::ostream& out) : out_(out) { text.reserve(2 * kChunk); }
    void passOnSome() {
        if (text.size() >= kChunk) passOn();
    }
    void passOn() {
        out_.write(text.data(), static_cast<std::streamsize>(text.size()));
        out_.flush();
        text.clear();
    }
    std::string text;

  private:
    static constexpr std::size_t kChunk = 64 * 1024;
    std::ostream& out_;
};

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
        std::string& text = out_.text;
        text += "TARNWICK ";
        text += stateName(worst_);
        text += " - ";
        std::string line = summary();
        appendStatusLine(text, line);
        appendPerformanceData();
        text += '\n';
        for (const Row& r : rows_) {
            line.assign(stateName(stateOf(r)));
            line += ' ';
            appendDescription(line, r);
            appendStatusLine(text, line);
            text += '\n';
            out_.passOnSome();
        }
        out_.passOn();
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
    static void appendStatusLine(std::string& out, std::string& text) {
        std::replace(text.begin(), text.end(), '|', '/');
        if (printableAscii(text))
            out += text;
        else
            out += field(text);
    }

    std::string summary() const {
        if (rows_.empty()) return "no drive to check";
        return worst_ == State::Ok ? allWell() : worstDrives();
    }

    // How many drives on how many servers, and the lowest of them.
    std::string allWell() const {
        std::unordered_set<std::string_view> servers;
        servers.reserve(rows_.size());
        int drives = 0;
        const Row* lowest = nullptr;
        for (const Row& r : rows_) {
            servers.insert(serverLabelOf(r));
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
        if (lowest != nullptr) {
            text += ", lowest ";
            appendDescription(text, *lowest);
        }
        return text;
    }

    // Per server: how many rows it has and whether every one of them failed
    // with one error.
    struct ServerErrors {
        std::size_t rows = 0;
        bool same = true;
        const Row* first = nullptr;  // its first row, when that failed
        std::string firstText;       // made when a second row is compared
    };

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
        const std::unordered_map<std::string_view, ServerErrors> servers = serverErrors();
        // Only the first few items are written; the others are counted.
        constexpr std::size_t kNamed = 5;
        std::size_t items = 0;
        std::string text;
        const auto item = [&](const Row& r, bool serverOnly) {
            if (items < kNamed) {
                if (items > 0) text += ", ";
                if (serverOnly) {
                    text += serverLabelOf(r);
                    text += ' ';
                    appendErrorText(text, r);
                } else {
                    appendDescription(text, r);
                }
            }
            ++items;
        };
        // A server's error texts named already, as text NUL server.
        std::unordered_set<std::string> named;
        std::string key;
        for (const Row* r : bad) {
            if (!r->error) {
                item(*r, false);
                continue;
            }
            const std::string_view server = serverLabelOf(*r);
            const ServerErrors& s = servers.at(server);
            // A server of one row names it once without comparing its texts.
            if (s.rows > 1) {
                key.clear();
                appendErrorText(key, *r);
                key += '\0';
                key += server;
                if (!named.insert(key).second) continue;
            }
            item(*r, s.same);
        }
        if (items > kNamed) text += " and " + std::to_string(items - kNamed) + " more";
        return text;
    }

    std::unordered_map<std::string_view, ServerErrors> serverErrors() const {
        std::unordered_map<std::string_view, ServerErrors> servers;
        servers.reserve(rows_.size());
        std::string text;
        for (const Row& r : rows_) {
            ServerErrors& s = servers[serverLabelOf(r)];
            ++s.rows;
            if (!s.same) continue;
            if (!r.error) {
                s.same = false;
            } else if (s.first == nullptr) {
                s.first = &r;
            } else {
                if (s.firstText.empty()) appendErrorText(s.firstText, *s.first);
                text.clear();
                appendErrorText(text, r);
                s.same = text == s.firstText;
            }
        }
        return servers;
    }

    static void appendDescription(std::string& out, const Row& r) {
        out += serverLabelOf(r);
        const std::string volume = r.volume();
        if (!volume.empty()) {
            out += ' ';
            out += volume;
        }
        out += ' ';
        if (r.error) {
            appendErrorText(out, r);
            return;
        }
        out += fixed1(percentFree(r.freeBytes, r.totalBytes));
        out += "% free (";
        appendNumber(out, wholeMegabytes(r.freeBytes));
        out += "MB of ";
        appendNumber(out, wholeMegabytes(r.totalBytes));
        out += "MB)";
    }

    void appendPerformanceData() {
        // Drives carry their server's name when there is more than one server.
        bool manyServers = false;
        for (const Row& r : rows_) {
            if (serverLabelOf(r) != serverLabelOf(rows_.front())) {
                manyServers = true;
                break;
            }
        }
        bool first = true;
        for (const Row& r : rows_) {
            if (r.error) continue;
            out_.text += first ? " | " : " ";
            first = false;
            appendPerfData(out_.text, r, manyServers);
            out_.passOnSome();
        }
    }

    // Used bytes with plain thresholds, as check_disk gives them: a drive is
    // past WARN when more than WARN bytes are used, that is when less than
    // the --warning amount is free.
    void appendPerfData(std::string& out, const Row& r, bool withServer) const {
        std::string name = r.volume();
        if (withServer) {
            std::string server(serverLabelOf(r));
            std::replace(server.begin(), server.end(), ' ', '_');
            name = server + " " + name;
        }
        const std::uint64_t used = r.totalBytes - std::min(r.freeBytes, r.totalBytes);
        const bool judged = !thresholds_.ignored(r.fileSystem);
        const auto bound = [&](const std::optional<Threshold>& t) {
            if (!t || !judged) return;
            const double freeBelow = std::ceil(t->megabytes(r.totalBytes) * 1048576.0);
            const double total = static_cast<double>(r.totalBytes);
            appendNumber(out, freeBelow >= total ? std::uint64_t{0}
                                                 : static_cast<std::uint64_t>(total - freeBelow));
        };
        appendNagiosLabel(out, name);
        out += '=';
        appendNumber(out, used);
        out += "B;";
        bound(thresholds_.warning);
        out += ';';
        bound(thresholds_.critical);
        out += ";0;";
        appendNumber(out, r.totalBytes);
    }

    Buffered out_;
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
        const ServerKey key{serverLabelOf(r), addressOf(r)};
        // A server's rows come together: most rows are of the server before.
        if (servers_.empty() || !(servers_[last_].key() == key)) {
            const auto found = index_.find(key);
            if (found != index_.end()) {
                last_ = found->second;
            } else {
                last_ = servers_.size();
                const Server& added = servers_.emplace_back(
                    Server{std::string(key.name), std::string(key.address), r.target->group});
                index_.emplace(added.key(), last_);
            }
        }
        Server& s = servers_[last_];
        if (s.group != r.target->group) return;  // listed again: the first entry stands
        s.seconds += r.seconds;  // a letter with no share is still part of the probe
        if (r.absent) return;
        if (!r.error) {
            s.answered = true;
        } else if (!s.failed) {
            s.failed = true;
            s.cause = r.error->cause;
            s.failureText = failureText(r);
        }
        if (r.wholeServer) return;
        std::string volume = r.volume();
        seenKey_.assign(volume);
        seenKey_ += '\0';
        appendNumber(seenKey_, static_cast<std::uint64_t>(last_));
        if (seen_.insert(seenKey_).second)
            drives_.push_back(Drive{last_, std::move(volume), r.fileSystem, r.volumeLabel,
                                    r.freeBytes, r.totalBytes, r.state, r.error.has_value()});
    }
    void end() override {
        family("tarnwick_logical_disk_free_bytes",
               "Free space of the drive in bytes, as the probing user may use it.");
        for (const Drive& d : drives_) {
            if (d.failed) continue;
            start("tarnwick_logical_disk_free_bytes");
            driveLabels(d);
            finish(d.freeBytes);
        }
        family("tarnwick_logical_disk_size_bytes", "Total size of the drive in bytes.");
        for (const Drive& d : drives_) {
            if (d.failed) continue;
            start("tarnwick_logical_disk_size_bytes");
            driveLabels(d);
            finish(d.totalBytes);
        }
        family("tarnwick_logical_disk_info", "File system and volume label of the drive.");
        for (const Drive& d : drives_) {
            if (d.failed) continue;
            start("tarnwick_logical_disk_info");
            driveLabels(d);
            label(",filesystem=\"", d.fileSystem);
            label(",volume_name=\"", d.volumeLabel);
            finish(1);
        }
        if (states_) {
            family("tarnwick_logical_disk_state",
                   "1 for the drive's state against the thresholds given.");
            for (const Drive& d : drives_) {
                if (!d.state || d.failed) continue;
                start("tarnwick_logical_disk_state");
                driveLabels(d);
                label(",state=\"", stateName(*d.state));
                finish(1);
            }
        }
        family("tarnwick_logical_disk_success",
               "1 when the drive's share answered, else 0; only for servers that answered.");
        for (const Drive& d : drives_) {
            if (failedWhole(servers_[d.server])) continue;
            start("tarnwick_logical_disk_success");
            labels(d);
            finish(d.failed ? 0 : 1);
        }
        family("tarnwick_probe_success",
               "1 when the server answered, else 0: nothing answered, or nothing could be read.");
        for (const Server& s : servers_) {
            start("tarnwick_probe_success");
            serverLabels(s);
            finish(failedWhole(s) ? 0 : 1);
        }
        family("tarnwick_probe_error_info",
               "Why a server could not be probed: the reason and the error, for a server whose "
               "success is 0.");
        for (const Server& s : servers_) {
            if (!failedWhole(s)) continue;
            start("tarnwick_probe_error_info");
            serverLabels(s);
            label(",reason=\"", reasonKey(s.cause));
            label(",error=\"", *s.failureText);
            finish(1);
        }
        family("tarnwick_probe_duration_seconds",
               "Time spent probing the server: connection, logon and every share.");
        for (const Server& s : servers_) {
            start("tarnwick_probe_duration_seconds");
            serverLabels(s);
            out_.text += "} ";
            out_.text += seconds(s.seconds);
            out_.text += '\n';
            out_.passOnSome();
        }
        out_.passOn();
    }

  private:
    // A server's name and address.
    struct ServerKey {
        std::string_view name;
        std::string_view address;
        bool operator==(const ServerKey& o) const { return name == o.name && address == o.address; }
    };
    struct KeyHash {
        std::size_t operator()(const ServerKey& k) const {
            const std::hash<std::string_view> hash;
            return hash(k.name) * 31 + hash(k.address);
        }
    };
    // A row's target lives no longer than the row: a server keeps its own
    // name and address.
    struct Server {
        std::string name;
        std::string address;
        std::size_t group;  // the list entry that stands for it
        double seconds = 0;
        bool answered = false;  // some drive answered
        bool failed = false;    // some drive failed; the first failure follows
        drivequery::Cause cause = drivequery::Cause::Unspecified;
        const std::string* failureText = nullptr;
        [[nodiscard]] ServerKey key() const { return ServerKey{name, address}; }
    };
    struct Drive {
        std::size_t server;
        std::string volume;
        std::string fileSystem;
        std::string volumeLabel;
        std::uint64_t freeBytes;
        std::uint64_t totalBytes;
        std::optional<State> state;
        bool failed;
    };

    // Nothing of the server answered, and something failed.
    static bool failedWhole(const Server& s) { return !s.answered && s.failed; }

    // Servers that fail mostly fail alike: each text is kept once.
    const std::string* failureText(const Row& r) {
        textKey_.clear();
        appendErrorText(textKey_, r);
        return &*texts_.insert(textKey_).first;
    }

    // A word for alert rules to match, one per kind of failure.
    static const char* reasonKey(drivequery::Cause cause) { return causeWords(cause).key; }

    void label(const char* opening, std::string_view value) {
        out_.text += opening;
        appendPromLabelValue(out_.text, value);
        out_.text += '"';
    }
    void serverLabels(const Server& s) {
        label("server=\"", s.name);
        label(",address=\"", s.address);
    }
    void labels(const Drive& d) {
        serverLabels(servers_[d.server]);
        label(",volume=\"", d.volume);
    }
    void driveLabels(const Drive& d) {
        labels(d);
        label(",fstype=\"", d.fileSystem);
    }
    void family(const char* name, const char* help) {
        std::string& t = out_.text;
        t += "# HELP ";
        t += name;
        t += ' ';
        t += help;
        t += "\n# TYPE ";
        t += name;
        t += " gauge\n";
    }
    void start(const char* name) {
        out_.text += name;
        out_.text += '{';
    }
    void finish(std::uint64_t value) {
        out_.text += "} ";
        appendNumber(out_.text, value);
        out_.text += '\n';
        out_.passOnSome();
    }

    Buffered out_;
    bool states_;
    std::deque<Server> servers_;  // in place, as index_ refers to their names
    std::size_t last_ = 0;        // the server of the row before
    std::unordered_map<ServerKey, std::size_t, KeyHash> index_;  // -> servers_
    std::vector<Drive> drives_;
    std::unordered_set<std::string> seen_;  // a drive's volume NUL its server's index
    std::string seenKey_;
    std::unordered_set<std::string> texts_;  // the failures' texts, each once
    std::string textKey_;
};

}  // namespace

std::string Row::serverLabel() const { return std::string(serverLabelOf(*this)); }

std::string Row::address() const { return std::string(addressOf(*this)); }

std::string Row::volume() const {
    if (wholeServer) return std::string();
    const std::string l = letterOf(*this);
    if (!l.empty()) return l + ":";
    return target->share ? target->share->share : std::string();
}

std::string Row::path() const { return wholeServer ? "\\\\" + address() : target->path; }

const char* unansweredReason(drivequery::Cause cause) { return causeWords(cause).reason; }

std::string Row::errorDescription() const {
    std::string out;
    appendErrorDescription(out, *this);
    return out;
}

std::string Row::errorText() const {
    std::string out;
    appendErrorText(out, *this);
    return out;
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
        {Format::Prometheus, "prometheus", true, false, &makeWithStates<PrometheusWriter>},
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
    if (printableAscii(value)) {
        out.reserve(value.size() + 2);
        for (const char c : value) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
        return out;
    }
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
    appendPromLabelValue(out, value);
    return out;
}

std::string nagiosLabel(const std::string& value) {
    std::string out;
    appendNagiosLabel(out, value);
    return out;
}

}  // namespace tarnwick::cli
