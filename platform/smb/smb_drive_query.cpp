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
        auto facts = client_.probe(parsed.value());
        if (!facts.ok()) return toReport(facts.error());
        drivequery::DriveInfo d;
        d.freeSpace = static_cast<double>(facts.value().bytes.free);
        d.totalSize = static_cast<double>(facts.value().bytes.total);
        d.fileSystem = facts.value().fileSystem;
        d.volumeName = facts.value().volumeLabel;
        d.shareName = parsed.value().shareName();
        return d;
    }

    void cancel() override { client_.cancel(); }

  private:
    SmbClient client_;
};

}  // namespace

SmbDriveQueryFactory::SmbDriveQueryFactory(SmbOptions options) : options_(std::move(options)) {}

drivequery::Result<std::unique_ptr<drivequery::DriveQueryService>> SmbDriveQueryFactory::create() {
    std::unique_ptr<Transport> transport;
    if (options_.makeTransport) {
        auto t = options_.makeTransport();
        if (!t.ok())
            return drivequery::makeError(drivequery::kCantCreateObject, t.error().detail);
        transport = std::move(t.value());
    } else {
        auto t = TcpTransport::create();
        if (!t.ok())
            return drivequery::makeError(drivequery::kCantCreateObject, t.error().detail);
        transport = std::move(t.value());
    }
    return std::unique_ptr<drivequery::DriveQueryService>(
        std::make_unique<SmbDriveQueryService>(options_, std::move(transport)));
}

}  // namespace tarnwick::smb
