#pragma once
// The server list file: one server per line, "name" or "name,address", read
// once at start-up into server rows of the inventory table. Plain logic, no
// window; window thread only, because it fills a model.

#include <QByteArray>
#include <QString>
#include <optional>

#include "serverlist/list_text.h"

namespace tarnwick::inventory {
class InventoryModel;
}

namespace tarnwick::serverlist {

inline const QString kListFileName = QStringLiteral("Pelmox.txt");

// Whether path names a list file that counts as present: a file (not a
// folder or a device) that is neither hidden nor a system file where the
// platform has those attributes.
[[nodiscard]] bool ListFileExists(const QString& path);

// Appends a server row: icon "SVR_DIS", eight empty sub-items, then the
// address in sub-item 1 with the report icon "IP". Returns its index.
int AddServerRow(inventory::InventoryModel& model, const QString& name, const QString& address);

// Why a present list file could not be read.
struct ListReadError {
    QString path;
    QString reason;  // the system's words, or the bound the file passes
};

// Reads the whole file and appends one server row per line, in file order,
// the text decoded in the locale's character set. When the file cannot be
// opened or read, or passes a bound of ReadListBytes (list_text.h), nothing
// is added and the error says why.
[[nodiscard]] std::optional<ListReadError> ReadServerList(const QString& path,
                                                          inventory::InventoryModel& model);

}  // namespace tarnwick::serverlist
