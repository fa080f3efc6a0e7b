#pragma once
// CSVread: the comma field splitter, the only parser of the server list.

#include <QString>
#include <QStringView>

namespace tarnwick::serverlist::CSVread {

// Field n of line, counted from 1; fields are separated by "," with no
// quoting. An empty field gives "", n beyond the last field gives the last
// field, and n < 1 the whole line. Lines of any length are read whole.
[[nodiscard]] QString GetField(QStringView line, int n);

}  // namespace tarnwick::serverlist::CSVread
