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

std::vector<QStringView> SplitLines(QStringView text) {
    std::vector<QStringView> lines;
    const qsizetype n = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c != u'\r' && c != u'\n') continue;
        lines.push_back(text.mid(start, i - start));
        if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    if (start < n) lines.push_back(text.mid(start));
    return lines;
}

QString DecodeListText(const QByteArray& bytes) {
    QStringDecoder decoder(QStringConverter::System);
    return decoder.decode(bytes);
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

    const QString text = DecodeListText(bytes);
    const std::vector<QStringView> lines = SplitLines(text);
    model.Reserve(static_cast<int>(lines.size()));
    for (const QStringView line : lines) {
        const ServerLine server = ParseServerLine(line);
        AddServerRow(model, server.name, server.address);
    }
    return std::nullopt;
}

}  // namespace tarnwick::serverlist
