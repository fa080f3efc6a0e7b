#include "scan/scan_all.h"

#include "inventory/inventory_model.h"

namespace tarnwick::scan {

using inventory::InventoryModel;

void ResetPass(InventoryModel& model) {
    for (int i = model.Count(); i >= 1; --i)
        if (model.IconKey(i) == inventory::kKeyServer)
            model.SetIconKey(i, inventory::kKeyServerDisabled);
}

void PrunePass(InventoryModel& model) {
    for (int i = model.Count(); i >= 1; --i)
        if (model.IconKey(i) != inventory::kKeyServerDisabled) model.Remove(i);
}

std::vector<ServerJob> PlanScanPass(const InventoryModel& model, const ScanWindow& window) {
    std::vector<std::string> letters;
    for (int k = 0; k < kLetterCount; ++k) {
        const QString letter = window.TickedLetter(k);
        if (!letter.isEmpty()) letters.push_back(letter.toStdString());
    }
    std::vector<ServerJob> jobs;
    for (int i = model.Count(); i >= 1; --i) {
        if (model.IconKey(i) != inventory::kKeyServerDisabled) continue;
        ServerJob job;
        job.host = model.SubItemText(i, 1).toStdString();
        for (const auto& l : letters) job.paths.push_back(SharePath(job.host, l));
        jobs.push_back(std::move(job));
    }
    return jobs;
}

void RunScanAll(InventoryModel& model, ScanAllWindow& window, const SourceMaker& makeSource) {
    window.SetControlsEnabled(false);
    window.CentreBusyPanel();
    ResetPass(model);
    PrunePass(model);
    {
        std::unique_ptr<ProbeSource> source = makeSource(PlanScanPass(model, window));
        window.SetRunSource(source.get());
        // The drive rows reach the table a frame at a time, not one by one.
        const inventory::InsertBatch batch(model);
        const int count = model.Count();
        for (int i = count; i >= 1; --i) {
            if (model.IconKey(i) != inventory::kKeyServerDisabled) continue;
            ScanServer(model, i, window, *source);
            if (window.Closing()) break;
            window.PumpEvents();
            if (window.Abort() || window.Closing()) break;
        }
        // Nothing still in flight may reach the table.
        source->finish();
        window.SetRunSource(nullptr);
    }
    if (window.Closing()) return;
    window.SetControlsEnabled(true);
    window.ShowCompleted();
    window.FinishRun();
}

}  // namespace tarnwick::scan
