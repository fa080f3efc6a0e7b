#include "serverlist/server_list.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include "inventory/inventory_model.h"

namespace tarnwick::serverlist {

bool ListFileExists(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile()) return false;
#ifdef Q_OS_WIN
    if (info.isHidden()) return false;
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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return ListReadError{path, file.errorString()};
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return ListReadError{path, file.errorString()};
    file.close();

    const std::vector<ListLine> lines =
        ParseList(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    model.Reserve(static_cast<int>(lines.size()));
    // The text is checked UTF-8 by now; a mark at the start of a later line
    // is a character of its name.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                    QStringConverter::Flag::ConvertInitialBom);
    for (const ListLine& line : lines) {
        AddServerRow(model, utf8.decode(QByteArrayView(line.name.data(), line.name.size())),
                     utf8.decode(QByteArrayView(line.address.data(), line.address.size())));
    }
    return std::nullopt;
}

}  // namespace tarnwick::serverlist
