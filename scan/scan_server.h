#pragma once
// Probing one server row: a drive row below it for every ticked letter whose
// administrative share answers, with the error policy of the scan.

#include <QString>

#include "platform/drivequery/error_report.h"

namespace tarnwick::inventory {
class InventoryModel;
}

namespace tarnwick::scan {

class ProbeSource;

// What the scan needs of its window. Window thread only.
class ScanWindow {
  public:
    virtual ~ScanWindow() = default;
    // Lets pending window events run (repaint, ESC).
    virtual void PumpEvents() = 0;
    [[nodiscard]] virtual bool Abort() const = 0;
    virtual void SetAbort(bool on) = 0;
    // How many times ESC has been pressed so far: a press while the service
    // is being created counts as coming after the flag is cleared.
    [[nodiscard]] virtual unsigned AbortRequests() const = 0;
    // The window is being closed: stop at once, asking nothing.
    [[nodiscard]] virtual bool Closing() const = 0;
    // The text of letter number k (0 = C ... 23 = Z) when it is ticked, else "".
    [[nodiscard]] virtual QString TickedLetter(int k) const = 0;
    // "処理をここで中断します。"; true for Yes.
    [[nodiscard]] virtual bool ConfirmAbort() = 0;
    // "NUMBER DESCRIPTION", critical, titled "btnRefreshSelected".
    virtual void ShowScanError(const drivequery::ErrorReport& error) = 0;
    [[nodiscard]] virtual QString DecimalPoint() const = 0;
};

inline constexpr int kLetterCount = 24;  // C to Z

// Probes the server row itemIndex (1-based) through a new probe of source.
void ScanServer(inventory::InventoryModel& model, int itemIndex, ScanWindow& window,
                ProbeSource& source);

}  // namespace tarnwick::scan
