#include "inventory/inventory_model.h"

#include <QCoreApplication>
#include <QFont>
#include <QIcon>
#include <algorithm>
#include <cassert>

#include "inventory/image_list.h"

namespace tarnwick::inventory {

const std::vector<ColumnHeader>& inventoryColumns() {
    static const std::vector<ColumnHeader> columns = {
        {QStringLiteral("Server or Drive Name"), 1600},
        {QStringLiteral("IP Address"), 1470},
        {QStringLiteral("% FreeSpace"), 1000},
        {QStringLiteral("FileSystem"), 1000},
        {QStringLiteral("FreeSpaceMB"), 1000},
        {QStringLiteral("UsedMB"), 1000},
        {QStringLiteral("TotalMB"), 1000},
        {QStringLiteral("VolumeLabel"), 1000},
        {QStringLiteral("ShareName"), 1000},
    };
    return columns;
}

InventoryModel::InventoryModel(QObject* parent) : QAbstractTableModel(parent) {
    keys_.emplace_back();
    frame_.setSingleShot(true);
    connect(&frame_, &QTimer::timeout, this, &InventoryModel::Publish);
}

void InventoryModel::RowStore::grow(std::size_t atLeast) {
    const std::size_t n = size();
    const std::size_t room = std::max({atLeast, n / 2, std::size_t{16}});
    std::vector<Row> bigger(n + room);
    std::move(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(gapBegin_), bigger.begin());
    std::move(buf_.begin() + static_cast<std::ptrdiff_t>(gapEnd_), buf_.end(),
              bigger.begin() + static_cast<std::ptrdiff_t>(gapBegin_ + room));
    buf_ = std::move(bigger);
    gapEnd_ = gapBegin_ + room;
}

void InventoryModel::RowStore::moveGap(std::size_t to) {
    const auto at = [this](std::size_t i) { return buf_.begin() + static_cast<std::ptrdiff_t>(i); };
    if (to < gapBegin_) {
        const std::size_t n = gapBegin_ - to;
        std::move_backward(at(to), at(gapBegin_), at(gapEnd_));
        gapBegin_ -= n;
        gapEnd_ -= n;
    } else if (to > gapBegin_) {
        const std::size_t n = to - gapBegin_;
        std::move(at(gapEnd_), at(gapEnd_ + n), at(gapBegin_));
        gapBegin_ += n;
        gapEnd_ += n;
    }
}

void InventoryModel::RowStore::insert(std::size_t at, Row r) {
    if (gap() == 0) grow(1);
    moveGap(at);
    buf_[gapBegin_++] = std::move(r);
}

void InventoryModel::RowStore::erase(std::size_t at) {
    moveGap(at);
    buf_[gapEnd_++] = Row();
}

void InventoryModel::RowStore::clear() {
    buf_.clear();
    gapBegin_ = gapEnd_ = 0;
}

void InventoryModel::RowStore::reserve(std::size_t more) {
    if (gap() < more) grow(more);
}

InventoryModel::~InventoryModel() = default;

void InventoryModel::AddColumn(const QString& text, int widthTwips) {
    const int at = ColumnCount();
    beginInsertColumns(QModelIndex(), at, at);
    columns_.push_back({text, widthTwips});
    endInsertColumns();
}

void InventoryModel::SetColumnWidth(int index0, int widthTwips) {
    if (index0 < 0 || index0 >= ColumnCount()) return;
    columns_[static_cast<std::size_t>(index0)].widthTwips = widthTwips;
}

void InventoryModel::SetImageList(const ImageList* images) {
    images_ = images;
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, 1), {Qt::DecorationRole});
}

const InventoryModel::Row& InventoryModel::row(int index) const {
    assert(index >= 1 && index <= Count());
    return rows_[static_cast<std::size_t>(toQt(index))];
}

int InventoryModel::publishedRow(int at) const {
    int before = 0;
    for (int p : pending_) {
        if (p == at) return -1;
        if (p > at) break;
        ++before;
    }
    return at - before;
}

int InventoryModel::storedRow(int qtRow) const {
    int at = qtRow;
    for (int p : pending_) {
        if (p > at) break;
        ++at;
    }
    return at;
}

InventoryModel::Row& InventoryModel::row(int index) {
    assert(index >= 1 && index <= Count());
    return rows_[static_cast<std::size_t>(toQt(index))];
}

std::uint16_t InventoryModel::keyId(const QString& key) {
    for (std::size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i] == key) return static_cast<std::uint16_t>(i);
    keys_.push_back(key);
    return static_cast<std::uint16_t>(keys_.size() - 1);
}

QStringView InventoryModel::fieldView(const Row& r, int f) {
    const std::uint32_t start = f == 0 ? 0 : r.ends[f - 1];
    const std::uint32_t length = r.ends[f] - start;
    if (length == 0) return QStringView();
    return QStringView(r.cells.get() + start, static_cast<qsizetype>(length));
}

QString InventoryModel::field(const Row& r, int f) const {
    const QStringView view = fieldView(r, f);
    return view.isEmpty() ? QStringLiteral("") : view.toString();
}

void InventoryModel::setCells(Row& r, const QStringView* fields, int count) {
    qsizetype total = 0;
    for (int i = 0; i < count; ++i) total += fields[i].size();
    std::unique_ptr<char16_t[]> cells(total > 0 ? new char16_t[static_cast<std::size_t>(total)]
                                                : nullptr);
    std::uint32_t end = 0;
    for (int i = 0; i <= kSubItemCount; ++i) {
        if (i < count && !fields[i].isEmpty()) {
            std::copy_n(fields[i].utf16(), fields[i].size(), cells.get() + end);
            end += static_cast<std::uint32_t>(fields[i].size());
        }
        r.ends[i] = end;
    }
    r.cells = std::move(cells);
}

void InventoryModel::setField(Row& r, int f, const QString& text) {
    const QStringView old = fieldView(r, f);
    if (old.size() == text.size()) {  // nothing to move, often nothing at all
        if (!text.isEmpty())
            std::copy_n(text.utf16(), text.size(), const_cast<char16_t*>(old.utf16()));
        return;
    }
    // The views point into the old buffer, which lives until setCells is done.
    QStringView fields[1 + kSubItemCount];
    for (int i = 0; i <= kSubItemCount; ++i)
        fields[i] = i == f ? QStringView(text) : fieldView(r, i);
    setCells(r, fields, 1 + kSubItemCount);
}

void InventoryModel::Reserve(int n) { rows_.reserve(static_cast<std::size_t>(std::max(n, 0))); }

void InventoryModel::ResetRows(const std::vector<RowValues>& rows) {
    beginResetModel();
    rows_.clear();
    pending_.clear();
    rows_.reserve(rows.size());
    for (const RowValues& v : rows) {
        Row r;
        QStringView fields[1 + kSubItemCount];
        fields[0] = v.text;
        for (int n = 1; n <= kSubItemCount; ++n) fields[n] = v.subItems[n - 1];
        setCells(r, fields, 1 + kSubItemCount);
        r.iconKey = keyId(v.iconKey);
        r.reportIconKey = keyId(v.reportIconKey);
        r.subItems = kSubItemCount;
        r.displayFlag = v.displayFlag;
        rows_.insert(rows_.size(), std::move(r));
    }
    endResetModel();
}

int InventoryModel::Add(const QString& text, const QString& iconKey) {
    return Insert(Count() + 1, text, iconKey);
}

int InventoryModel::Insert(int index, const QString& text, const QString& iconKey) {
    assert(index >= 1 && index <= Count() + 1);
    Row r;
    const QStringView fields[1] = {text};
    setCells(r, fields, 1);
    r.iconKey = keyId(iconKey);
    const int at = toQt(index);
    if (batches_ > 0) {
        // Shown with the rest of the frame's rows; until then no view knows it.
        auto place = std::lower_bound(pending_.begin(), pending_.end(), at);
        for (auto p = place; p != pending_.end(); ++p) ++*p;
        pending_.insert(place, at);
        rows_.insert(static_cast<std::size_t>(at), std::move(r));
        // Without an event loop there are no frames: the batch's end publishes.
        if (!frame_.isActive() && QCoreApplication::instance()) frame_.start(PublishIntervalMs());
        return index;
    }
    beginInsertRows(QModelIndex(), at, at);
    rows_.insert(static_cast<std::size_t>(at), std::move(r));
    endInsertRows();
    return index;
}

void InventoryModel::BeginBatch() { ++batches_; }

void InventoryModel::EndBatch() {
    if (batches_ == 0 || --batches_ > 0) return;
    Publish();
}

void InventoryModel::Publish() {
    frame_.stop();
    // Front to back, a run of adjacent new rows at a time: the rows before a
    // run are all published by then, so its place in rows_ is its Qt row.
    while (!pending_.empty()) {
        const int first = pending_.front();
        std::size_t n = 1;
        while (n < pending_.size() && pending_[n] == first + static_cast<int>(n)) ++n;
        beginInsertRows(QModelIndex(), first, first + static_cast<int>(n) - 1);
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
        endInsertRows();
    }
}

void InventoryModel::Remove(int index) {
    assert(index >= 1 && index <= Count());
    Publish();  // a removal is shown at once, so what came before it is too
    const int at = toQt(index);
    beginRemoveRows(QModelIndex(), at, at);
    rows_.erase(static_cast<std::size_t>(at));
    endRemoveRows();
}

void InventoryModel::Clear() {
    if (rows_.empty()) return;
    beginResetModel();
    rows_.clear();
    pending_.clear();
    endResetModel();
}

void InventoryModel::changed(int index, int column, int role) {
    const int qtRow = publishedRow(toQt(index));
    if (qtRow < 0) return;  // the views get the row with its values when it is published
    const QModelIndex i = this->index(qtRow, column);
    emit dataChanged(i, i, {role});
}

QString InventoryModel::Text(int index) const { return field(row(index), 0); }

void InventoryModel::SetText(int index, const QString& text) {
    setField(row(index), 0, text);
    changed(index, 0, Qt::DisplayRole);
}

QString InventoryModel::IconKey(int index) const { return keys_[row(index).iconKey]; }

void InventoryModel::SetIconKey(int index, const QString& key) {
    row(index).iconKey = keyId(key);
    changed(index, 0, Qt::DecorationRole);
}

int InventoryModel::SubItemCount(int index) const { return row(index).subItems; }

void InventoryModel::AddSubItem(int index, int n, const QString& text) {
    Row& r = row(index);
    if (n < 1 || n > kSubItemCount) return;
    if (r.subItems < n) r.subItems = static_cast<std::uint8_t>(n);
    setField(r, n, text);
    changed(index, n, Qt::DisplayRole);
}

QString InventoryModel::SubItemText(int index, int n) const {
    const Row& r = row(index);
    if (n < 1 || n > r.subItems) return QString();
    return field(r, n);
}

void InventoryModel::SetSubItemText(int index, int n, const QString& text) {
    Row& r = row(index);
    if (n < 1 || n > kSubItemCount) return;
    if (r.subItems < n) r.subItems = static_cast<std::uint8_t>(n);
    setField(r, n, text);
    changed(index, n, Qt::DisplayRole);
}

void InventoryModel::SetSubItemReportIcon(int index, int n, const QString& key) {
    if (n != 1) return;
    row(index).reportIconKey = keyId(key);
    changed(index, 1, Qt::DecorationRole);
}

QString InventoryModel::SubItemReportIcon(int index, int n) const {
    if (n != 1) return QString();
    return keys_[row(index).reportIconKey];
}

void InventoryModel::SetDisplayFlag(int index, bool on) {
    row(index).displayFlag = on;
    const int qtRow = publishedRow(toQt(index));
    if (qtRow < 0) return;
    const QModelIndex first = this->index(qtRow, 0);
    const QModelIndex last = this->index(qtRow, ColumnCount() - 1);
    emit dataChanged(first, last, {Qt::FontRole});
}

bool InventoryModel::DisplayFlag(int index) const { return row(index).displayFlag; }

int InventoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Count() - static_cast<int>(pending_.size());
}

int InventoryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount();
}

QVariant InventoryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= ColumnCount()) return {};
    const Row& r = rows_[static_cast<std::size_t>(storedRow(index.row()))];
    const int col = index.column();
    switch (role) {
        case Qt::DisplayRole:
            if (col == 0) return field(r, 0);
            if (col <= r.subItems) return field(r, col);
            return QString();
        case Qt::DecorationRole:
            if (!images_) return {};
            if (col == 0) return images_->icon(keys_[r.iconKey]);
            if (col == 1 && r.reportIconKey != 0) return images_->icon(keys_[r.reportIconKey]);
            return {};
        case Qt::FontRole:
            if (r.displayFlag) {
                QFont f;
                f.setBold(true);
                return f;
            }
            return {};
        default:
            return {};
    }
}

QVariant InventoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount()) return {};
    if (role == Qt::DisplayRole) return columns_[static_cast<std::size_t>(section)].text;
    return {};
}

void LsvItemInit(InventoryModel& model, int index) {
    for (int i = 1; i <= kSubItemCount; ++i) model.AddSubItem(index, i, QString());
}

}  // namespace tarnwick::inventory
