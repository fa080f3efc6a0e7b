#include "platform/smb/smb_drive_query.h"

#include <algorithm>

#include "platform/smb/error_table.h"
#include "platform/smb/smb_client.h"
#include "platform/smb/tcp_transport.h"

namespace tarnwick::smb {

namespace {

class SmbDriveQueryService final : public drivequery::DriveQueryService {
  public:
    SmbDriveQueryService(SmbOptions options, std::unique_ptr<Transport> transport)
        : onAnswer_(options.onAnswer),
          onSessionEnd_(options.onSessionEnd),
          client_(std::move(options), std::move(transport)) {}
    ~SmbDriveQueryService() override {
        if (!onSessionEnd_ || host_.empty()) return;
        SessionSummary s;
        s.host = host_;
        s.logon = client_.logonKind();
        s.dialect = client_.dialect();
        s.signing = client_.signing();
        s.encrypted = client_.encryptingAll();
        onSessionEnd_(s);
    }

    drivequery::Result<drivequery::DriveInfo> GetDrive(const std::string& path) override {
        auto parsed = parseSharePath(path);
        if (!parsed.ok()) return toReport(parsed.error());
        if (host_.empty()) host_ = parsed.value().hostAsWritten;
        const auto start = std::chrono::steady_clock::now();
        const std::uint64_t before = client_.stats().roundTrips;
        const auto facts = client_.probe(parsed.value());
        if (onAnswer_) {
            onAnswer_(ProbedShare{path, facts, std::chrono::steady_clock::now() - start,
                                  client_.stats().roundTrips - before, 0, 1});
        }
        return info(parsed.value(), facts);
    }

    std::vector<drivequery::Result<drivequery::DriveInfo>> GetDrives(
        const std::vector<std::string>& paths) override {
        // Paths that do not parse answer on their own; the rest go in one flight.
        std::vector<drivequery::Result<drivequery::DriveInfo>> out(
            paths.size(), drivequery::Result<drivequery::DriveInfo>(drivequery::ErrorReport{}));
        std::vector<SharePath> parsed;
        std::vector<std::size_t> where;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            auto p = parseSharePath(paths[i]);
            if (!p.ok()) {
                out[i] = toReport(p.error());
                continue;
            }
            if (host_.empty()) host_ = p.value().hostAsWritten;
            parsed.push_back(p.value());
            where.push_back(i);
        }
        const auto start = std::chrono::steady_clock::now();
        const std::uint64_t before = client_.stats().roundTrips;
        auto answers = client_.probeMany(parsed);
        // One flight: each share gets an even part of its time.
        const auto each = (std::chrono::steady_clock::now() - start) /
                          static_cast<long>(std::max<std::size_t>(1, answers.size()));
        const std::uint64_t trips = client_.stats().roundTrips - before;
        for (std::size_t k = 0; k < answers.size(); ++k) {
            if (onAnswer_)
                onAnswer_(ProbedShare{paths[where[k]], answers[k], each, trips, k, parsed.size()});
            out[where[k]] = info(parsed[k], answers[k]);
        }
        return out;
    }

    [[nodiscard]] bool sendsInOneFlight() const override { return true; }

    void cancel() override { client_.cancel(); }

  private:
    static drivequery::Result<drivequery::DriveInfo> info(const SharePath& path,
                                                          const Expected<ShareFacts>& facts) {
        if (!facts.ok()) return toReport(facts.error());
        drivequery::DriveInfo d;
        d.freeSpace = facts.value().bytes.free;
        d.totalSize = facts.value().bytes.total;
        d.fileSystem = facts.value().fileSystem;
        d.volumeName = facts.value().volumeLabel;
        d.shareName = path.shareName();
        return d;
    }

    std::function<void(const ProbedShare&)> onAnswer_;
    std::function<void(const SessionSummary&)> onSessionEnd_;
    SmbClient client_;
    std::string host_;  // as the first path wrote it
};

}  // namespace

SmbDriveQueryFactory::SmbDriveQueryFactory(SmbOptions options) : options_(std::move(options)) {}

drivequery::Result<std::unique_ptr<drivequery::DriveQueryService>> SmbDriveQueryFactory::create() {
    std::unique_ptr<Transport> transport;
    if (options_.makeTransport) {
        auto t = options_.makeTransport();
        if (!t.ok()) return drivequery::makeError(drivequery::kCantCreateObject, t.error().detail);
        transport = std::move(t.value());
    } else {
        auto t = TcpTransport::create();
        if (!t.ok()) return drivequery::makeError(drivequery::kCantCreateObject, t.error().detail);
        transport = std::move(t.value());
    }
    return std::unique_ptr<drivequery::DriveQueryService>(
        std::make_unique<SmbDriveQueryService>(options_, std::move(transport)));
}

}  // namespace tarnwick::smb
