#include "scan/scan_server.h"

#include <optional>

#include "inventory/inventory_model.h"
#include "platform/drivequery/drive_query.h"
#include "scan/drive_values.h"
#include "scan/probe_source.h"

namespace tarnwick::scan {

using drivequery::DriveInfo;
using drivequery::ErrorReport;
using drivequery::Result;
using inventory::InventoryModel;

namespace {

// One step of filling a row: a value or the error it failed with.
using Step = Result<QString>;

Step percentStep(const DriveInfo& d, const QString& decimalPoint) {
    if (!d.freeSpace.ok()) return d.freeSpace.error();
    if (!d.totalSize.ok()) return d.totalSize.error();
    return FormatPercentFree(static_cast<double>(d.freeSpace.value()),
                             static_cast<double>(d.totalSize.value()), decimalPoint);
}

Step textStep(const Result<std::string>& r) {
    if (!r.ok()) return r.error();
    return QString::fromStdString(r.value());
}

Step megabytesStep(const Result<std::uint64_t>& r) {
    if (!r.ok()) return r.error();
    return FormatMegabytes(static_cast<long double>(r.value()));
}

Step usedStep(const DriveInfo& d) {
    if (!d.totalSize.ok()) return d.totalSize.error();
    if (!d.freeSpace.ok()) return d.freeSpace.error();
    return FormatMegabytes(static_cast<long double>(d.totalSize.value()) -
                           static_cast<long double>(d.freeSpace.value()));
}

}  // namespace

namespace {

// The letters of one server, through its open probe.
void scanLetters(InventoryModel& model, int itemIndex, ScanWindow& window, ServerProbe& probe) {
    const std::string host = model.SubItemText(itemIndex, 1).toStdString();
    int insertAt = itemIndex + 1;

    for (int k = 0; k < kLetterCount; ++k) {
        window.PumpEvents();
        if (window.Closing()) return;
        if (window.Abort()) {
            if (window.ConfirmAbort()) break;
            window.SetAbort(false);
        }
        const QString letter = window.TickedLetter(k);
        if (letter.isEmpty()) continue;

        Result<DriveInfo> drive = probe.GetDrive(SharePath(host, letter.toStdString()));
        if (window.Closing()) return;
        if (!drive.ok()) {
            if (drive.error().number == drivequery::kPathNotFound) continue;
            window.ShowScanError(drive.error());
            return;
        }

        const DriveInfo& d = drive.value();
        model.SetIconKey(itemIndex, inventory::kKeyServer);
        const int row = model.Insert(insertAt, letter + QStringLiteral(":"), inventory::kKeyDrive);
        inventory::LsvItemInit(model, row);
        model.SetDisplayFlag(row, true);

        // Each value is its own step: a 76 leaves that one value unset, any
        // other error ends this server's scan with the row as far as it got.
        const QString dp = window.DecimalPoint();
        for (int n = 1; n <= inventory::kSubItemCount; ++n) {
            Step value = QString();
            switch (n) {
                case 1:
                    value = QString();
                    break;
                case 2:
                    value = percentStep(d, dp);
                    break;
                case 3:
                    value = textStep(d.fileSystem);
                    break;
                case 4:
                    value = megabytesStep(d.freeSpace);
                    break;
                case 5:
                    value = usedStep(d);
                    break;
                case 6:
                    value = megabytesStep(d.totalSize);
                    break;
                case 7:
                    value = textStep(d.volumeName);
                    break;
                case 8:
                    value = textStep(d.shareName);
                    break;
            }
            if (value.ok()) {
                model.SetSubItemText(row, n, value.value());
            } else if (value.error().number != drivequery::kPathNotFound) {
                window.ShowScanError(value.error());
                return;
            }
        }
        ++insertAt;
    }
}

}  // namespace

void ScanServer(InventoryModel& model, int itemIndex, ScanWindow& window, ProbeSource& source) {
    const unsigned pressesBefore = window.AbortRequests();
    auto opened = source.open(model.SubItemText(itemIndex, 1).toStdString());
    if (!opened.ok()) {
        if (!window.Closing()) window.ShowScanError(opened.error());
        return;
    }
    // Events ran while the service was made; an ESC among them is kept.
    window.SetAbort(window.AbortRequests() != pressesBefore);
    scanLetters(model, itemIndex, window, *opened.value());
    opened.value()->close();
}

}  // namespace tarnwick::scan
