#pragma once
// The scan-all run: busy state, the reset, prune and scan passes from the
// last row to the first, and what follows a run, cancelled or not.

#include <functional>
#include <memory>
#include <vector>

#include "scan/probe_source.h"
#include "scan/scan_server.h"

namespace tarnwick::scan {

// What the run needs of its window, beyond what ScanServer needs.
class ScanAllWindow : public ScanWindow {
  public:
    // Pointer, the letter lists, the table and the commands, then the busy panel.
    virtual void SetControlsEnabled(bool enabled) = 0;
    virtual void CentreBusyPanel() = 0;
    // "completed.", information.
    virtual void ShowCompleted() = 0;
    // "Mark up lowspace" shown, "Scan All" disabled with its tooltip for good.
    virtual void FinishRun() = 0;
    // The run's probe source while the scan pass runs, then nullptr. A window
    // that closes meanwhile cancels it. Not owned.
    virtual void SetRunSource(ProbeSource* source) { (void)source; }
};

// Makes the probe source of a run from the servers the scan pass will visit,
// in that order.
using SourceMaker = std::function<std::unique_ptr<ProbeSource>(std::vector<ServerJob> jobs)>;

// Server rows back to "SVR_DIS".
void ResetPass(inventory::InventoryModel& model);
// Every row that is not "SVR_DIS" removed.
void PrunePass(inventory::InventoryModel& model);
// The servers the scan pass visits, last row first, with the ticked letters.
[[nodiscard]] std::vector<ServerJob> PlanScanPass(const inventory::InventoryModel& model,
                                                  const ScanWindow& window);

// The whole run. The source is made after the prune pass and finished (every
// probe it still has cancelled) before the controls come back. When the
// window is closed during the run, it stops at the next letter and shows
// nothing more.
void RunScanAll(inventory::InventoryModel& model, ScanAllWindow& window,
                const SourceMaker& makeSource);

}  // namespace tarnwick::scan
