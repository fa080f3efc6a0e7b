#include "serverlist/server_list.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include "inventory/inventory_model.h"

namespace tarnwick::serverlist {

bool ListFileExists(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile()) return false;
#ifdef Q_OS_WIN
    // Normal and read-only files only.
    const DWORD attributes = GetFileAttributesW(
        reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()));
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) return false;
#endif
    return true;
}

int AddServerRow(inventory::InventoryModel& model, const QString& name, const QString& address) {
    const int index = model.Add(name, inventory::kKeyServerDisabled);
    inventory::LsvItemInit(model, index);
    model.SetSubItemText(index, 1, address);
    model.SetSubItemReportIcon(index, 1, inventory::kKeyAddress);
    return index;
}

std::optional<ListReadError> ReadServerList(const QString& path, inventory::InventoryModel& model) {
    std::string reason;
#ifdef Q_OS_WIN
    // The reader takes UTF-8 names there: the ANSI code page of 8-bit names
    // cannot hold every folder's.
    const std::string file = path.toStdString();
#else
    const std::string file = QFile::encodeName(path).toStdString();
#endif
    const std::optional<std::string> bytes = ReadListBytes(file, reason);
    if (!bytes) return ListReadError{path, QString::fromLocal8Bit(reason)};

    std::size_t count = 0;
    ForEachLine(std::string_view(*bytes), [&](std::string_view) { ++count; });
    model.Reserve(static_cast<int>(count));
    // The text is checked UTF-8 by now; a mark at the start of a later line
    // is a character of its name. Rows are added as lines are decoded, so the
    // decoded text is never held twice.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                    QStringConverter::Flag::ConvertInitialBom);
    ForEachListLine(*bytes, std::nullopt, [&](ListLine&& line) {
        const QString name = utf8.decode(QByteArrayView(line.name.data(), line.name.size()));
        // A line without an address names its server twice: one shared text.
        AddServerRow(
            model, name,
            line.address == line.name
                ? name
                : QString(utf8.decode(QByteArrayView(line.address.data(), line.address.size()))));
    });
    return std::nullopt;
}

}  // namespace tarnwick::serverlist
