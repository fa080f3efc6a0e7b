#include "serverlist/csv_read.h"

namespace tarnwick::serverlist::CSVread {

QString GetField(QStringView line, int n) {
    // Positions are 1-based, 0 meaning "no comma"; qsizetype so that long
    // lines are not cut.
    qsizetype pos = 0;
    qsizetype prev = 0;
    for (int i = 1; i <= n; ++i) {
        prev = pos;
        const qsizetype found = line.indexOf(u',', pos);  // from character pos + 1
        pos = found < 0 ? 0 : found + 1;
        if (pos == 0) break;
    }
    if (pos == 0) pos = line.size() + 1;
    return line.mid(prev, pos - prev - 1).toString();
}

}  // namespace tarnwick::serverlist::CSVread
