#pragma once
// Builds main tables the way start-up and the scan leave them, for the tests
// and the benchmark of the mark-up.

#include <QString>

#include "inventory/inventory_model.h"

namespace tarnwick::markup::testing {

inline void addColumns(inventory::InventoryModel& table) {
    for (const auto& c : inventory::inventoryColumns()) table.AddColumn(c.text, c.widthTwips);
}

// A server row as start-up adds it; key "SVR" once a drive answered.
inline int addServer(inventory::InventoryModel& table, const QString& name, const QString& address,
                     const QString& key = inventory::kKeyServer) {
    const int row = table.Add(name, key);
    inventory::LsvItemInit(table, row);
    table.SetSubItemText(row, 1, address);
    table.SetSubItemReportIcon(row, 1, inventory::kKeyAddress);
    return row;
}

// A drive row with the texts the scan writes ("07.5", "1536MB", ...).
inline int addDrive(inventory::InventoryModel& table, const QString& letter, const QString& percent,
                    const QString& fileSystem, const QString& freeMB = QStringLiteral("100MB"),
                    const QString& usedMB = QStringLiteral("900MB"),
                    const QString& totalMB = QStringLiteral("1000MB"),
                    const QString& label = QStringLiteral("DATA"), const QString& share = QString(),
                    const QString& key = inventory::kKeyDrive) {
    const int row = table.Add(letter + QLatin1Char(':'), key);
    table.SetDisplayFlag(row, true);
    inventory::LsvItemInit(table, row);
    const QString values[] = {
        percent,
        fileSystem,
        freeMB,
        usedMB,
        totalMB,
        label,
        share.isEmpty() ? QStringLiteral("\\\\srv\\") + letter + QLatin1Char('$') : share};
    for (int n = 2; n <= 8; ++n) table.SetSubItemText(row, n, values[n - 2]);
    return row;
}

}  // namespace tarnwick::markup::testing
