#pragma once
// The server list file: one server per line, "name" or "name,address", read
// once at start-up into server rows of the inventory table. Plain logic, no
// window; window thread only, because it fills a model.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>

namespace tarnwick::inventory {
class InventoryModel;
}

namespace tarnwick::serverlist {

inline const QString kListFileName = QStringLiteral("Pelmox.txt");

// What one line of the list gives.
struct ServerLine {
    QString name;     // field 1 of the trimmed line, not trimmed again
    QString address;  // field 2 of the line as read, trimmed
};
[[nodiscard]] ServerLine ParseServerLine(QStringView line);

// Calls lineFound with each line of bytes, in order, without its line end.
// CR LF, a lone CR and a lone LF each end a line; a line end at the very end
// makes no extra line. Line ends are the same bytes in every code page the
// list may be written in, so the bytes are split before they are decoded.
template <typename LineFound>
void ForEachLine(QByteArrayView bytes, LineFound&& lineFound) {
    const qsizetype n = bytes.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char c = bytes[i];
        if (c != '\r' && c != '\n') continue;
        lineFound(bytes.sliced(start, i - start));
        if (c == '\r' && i + 1 < n && bytes[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < n) lineFound(bytes.sliced(start));
}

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
    QString reason;  // the system's words
};

// Reads the whole file and appends one server row per line, in file order.
// When the file cannot be opened or read, nothing is added and the error
// says why.
[[nodiscard]] std::optional<ListReadError> ReadServerList(const QString& path,
                                                          inventory::InventoryModel& model);

}  // namespace tarnwick::serverlist
