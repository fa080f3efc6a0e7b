#include "markup/markup_walk.h"

#include "inventory/inventory_model.h"
#include "markup/leading_number.h"

namespace tarnwick::markup {

namespace {

// Sub-items of a drive row.
constexpr int kAddress = 1;
constexpr int kPercentFree = 2;
constexpr int kFileSystem = 3;
constexpr int kFreeMB = 4;

// Every test is evaluated; a name outside the four is never considered.
bool considered(const MarkupConditions& c, const QString& fs) {
    bool any = false;
    any |= !c.ignoreFAT16 && fs == QLatin1String("FAT16");
    any |= !c.ignoreCDFS && fs == QLatin1String("CDFS");
    any |= !c.ignoreFAT32 && fs == QLatin1String("FAT32");
    any |= !c.ignoreNTFS && fs == QLatin1String("NTFS");
    return any;
}

}  // namespace

int MarkupWalk(const MarkupConditions& conditions, const inventory::InventoryModel& source,
               inventory::InventoryModel& target) {
    using inventory::kKeyDrive;
    using inventory::kKeyServer;
    using inventory::kKeyServerDisabled;

    const int valueColumn = conditions.mode == ThresholdMode::Percent ? kPercentFree : kFreeMB;
    int marked = 0;
    // Drives marked under the server row added last; 1 so that nothing is
    // taken away before the first server row.
    int counter = 1;
    const int rows = source.Count();
    for (int i = 1; i <= rows; ++i) {
        const QString key = source.IconKey(i);
        if (key == kKeyServer || key == kKeyServerDisabled) {
            if (counter == 0) target.Remove(target.Count());
            const int row = target.Add(source.Text(i), kKeyServer);
            inventory::LsvItemInit(target, row);
            target.SetSubItemText(row, kAddress, source.SubItemText(i, kAddress));
            counter = 0;
        } else if (key == kKeyDrive) {
            if (!considered(conditions, source.SubItemText(i, kFileSystem))) continue;
            const float value = ToSingle(LeadingNumber(source.SubItemText(i, valueColumn)));
            if (!(conditions.threshold > value)) continue;
            const int row = target.Add(source.Text(i), kKeyDrive);
            target.SetDisplayFlag(row, true);
            inventory::LsvItemInit(target, row);
            target.SetSubItemText(row, kAddress, QString());
            for (int n : {2, 4, 3, 8, 7, 6, 5})
                target.SetSubItemText(row, n, source.SubItemText(i, n));
            ++counter;
            ++marked;
        }
    }
    if (counter == 0) target.Remove(target.Count());
    return marked;
}

}  // namespace tarnwick::markup
