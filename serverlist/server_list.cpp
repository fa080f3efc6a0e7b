#include "serverlist/server_list.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include "inventory/inventory_model.h"
#include "serverlist/csv_read.h"

namespace tarnwick::serverlist {

namespace {

// Only spaces are trimmed; a tab is part of the text.
QStringView trimSpaces(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == u' ') ++begin;
    while (end > begin && text[end - 1] == u' ') --end;
    return text.mid(begin, end - begin);
}

}  // namespace

ServerLine ParseServerLine(QStringView line) {
    ServerLine out;
    out.name = CSVread::GetField(trimSpaces(line), 1);
    out.address = trimSpaces(CSVread::GetField(line, 2)).toString();
    return out;
}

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

    // Decoded a line at a time, so that a large list is never held twice and
    // a broken character cannot reach into the next line.
    int lines = 0;
    ForEachLine(bytes, [&](QByteArrayView) { ++lines; });
    model.Reserve(lines);
    QStringDecoder decoder(QStringConverter::System, QStringConverter::Flag::Stateless);
    ForEachLine(bytes, [&](QByteArrayView line) {
        const QString text = decoder.decode(line);
        const ServerLine server = ParseServerLine(text);
        AddServerRow(model, server.name, server.address);
    });
    return std::nullopt;
}

}  // namespace tarnwick::serverlist
