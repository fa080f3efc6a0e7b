#include "markup/markup_walk.h"

#include <vector>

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
    using Row = inventory::InventoryModel::RowValues;

    const int valueColumn = conditions.mode == ThresholdMode::Percent ? kPercentFree : kFreeMB;
    // The rows are gathered first and handed to the table at once: a list of
    // thousands of rows then costs the view one reset instead of a signal
    // per cell. Every row starts with its eight empty sub-items.
    std::vector<Row> rows;
    rows.reserve(static_cast<std::size_t>(source.Count() / 2));
    int marked = 0;
    // Drives marked under the server row added last; 1 so that nothing is
    // taken away before the first server row.
    int counter = 1;
    const int count = source.Count();
    for (int i = 1; i <= count; ++i) {
        const QString key = source.IconKey(i);
        if (key == kKeyServer || key == kKeyServerDisabled) {
            if (counter == 0) rows.pop_back();
            Row& server = rows.emplace_back();
            server.text = source.Text(i);
            server.iconKey = kKeyServer;
            server.subItems[kAddress - 1] = source.SubItemText(i, kAddress);
            counter = 0;
        } else if (key == kKeyDrive) {
            if (!considered(conditions, source.SubItemText(i, kFileSystem))) continue;
            const float value = ToSingle(LeadingNumber(source.SubItemText(i, valueColumn)));
            if (!(conditions.threshold > value)) continue;
            Row& drive = rows.emplace_back();
            drive.text = source.Text(i);
            drive.iconKey = kKeyDrive;
            drive.displayFlag = true;
            for (int n : {2, 4, 3, 8, 7, 6, 5}) drive.subItems[n - 1] = source.SubItemText(i, n);
            ++counter;
            ++marked;
        }
    }
    if (counter == 0) rows.pop_back();
    target.ResetRows(rows);
    return marked;
}

}  // namespace tarnwick::markup
