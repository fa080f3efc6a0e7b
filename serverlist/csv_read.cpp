#include "serverlist/csv_read.h"

#include "serverlist/list_text.h"

namespace tarnwick::serverlist::CSVread {

QString GetField(QStringView line, int n) {
    const FieldSpan f = FieldBounds(line, n);
    return line.mid(static_cast<qsizetype>(f.begin), static_cast<qsizetype>(f.length)).toString();
}

}  // namespace tarnwick::serverlist::CSVread
