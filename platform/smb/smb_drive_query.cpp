#include "platform/smb/smb_drive_query.h"

#include "platform/smb/error_table.h"
#include "platform/smb/smb_client.h"
#include "platform/smb/tcp_transport.h"

namespace tarnwick::smb {

namespace {

class SmbDriveQueryService final : public drivequery::DriveQueryService {
  public:
    SmbDriveQueryService(SmbOptions options, std::unique_ptr<Transport> transport)
        : client_(std::move(options), std::move(transport)) {}

    drivequery::Result<drivequery::DriveInfo> GetDrive(const std::string& path) override {
        auto parsed = parseSharePath(path);
        if (!parsed.ok()) return toReport(parsed.error());
        return info(parsed.value(), client_.probe(parsed.value()));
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
            parsed.push_back(p.value());
            where.push_back(i);
        }
        auto answers = client_.probeMany(parsed);
        for (std::size_t k = 0; k < answers.size(); ++k)
            out[where[k]] = info(parsed[k], answers[k]);
        return out;
    }

    [[nodiscard]] bool sendsInOneFlight() const override { return true; }

    void cancel() override { client_.cancel(); }

  private:
    static drivequery::Result<drivequery::DriveInfo> info(const SharePath& path,
                                                          const Expected<ShareFacts>& facts) {
        if (!facts.ok()) return toReport(facts.error());
        drivequery::DriveInfo d;
        d.freeSpace = static_cast<double>(facts.value().bytes.free);
        d.totalSize = static_cast<double>(facts.value().bytes.total);
        d.fileSystem = facts.value().fileSystem;
        d.volumeName = facts.value().volumeLabel;
        d.shareName = path.shareName();
        return d;
    }

    SmbClient client_;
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
