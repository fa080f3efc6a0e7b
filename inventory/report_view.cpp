#include "inventory/report_view.h"

#include <QEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QStyle>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>

#include "inventory/inventory_model.h"
#include "ui/twips.h"

namespace tarnwick::inventory {

namespace {

// Rows measured in one go from the event loop.
constexpr int kRowsPerFit = 4096;

// An upper bound of a text's width, cheap enough for every cell of a list of
// many thousand rows: plain ASCII from a table of advances, with room for
// kerning; anything else measured.
class TextWidths {
  public:
    explicit TextWidths(const QFont& font) : metrics_(font) {
        const QFontMetricsF f(font);
        for (int c = 0; c < 128; ++c) ascii_[c] = f.horizontalAdvance(QChar(c));
    }
    [[nodiscard]] int atMost(const QString& text) const {
        qreal sum = 0;
        for (const QChar ch : text) {
            const char16_t u = ch.unicode();
            if (u >= 128) return exact(text);
            sum += ascii_[u];
        }
        return static_cast<int>(std::ceil(sum)) + 2 + static_cast<int>(text.size()) / 8;
    }
    [[nodiscard]] int exact(const QString& text) const { return metrics_.horizontalAdvance(text); }

  private:
    QFontMetrics metrics_;
    qreal ascii_[128] = {};
};

}  // namespace

ReportView::ReportView(QWidget* parent) : QTreeView(parent) {
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setItemsExpandable(false);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    header()->setStretchLastSection(false);
    connect(header(), &QHeaderView::sectionResized, this, &ReportView::keepColumnWidth);
    // Rows arrive one by one during a scan and by the thousand at start-up:
    // they are measured together once the work in hand lets events run.
    fitTimer_.setSingleShot(true);
    fitTimer_.setInterval(0);
    connect(&fitTimer_, &QTimer::timeout, this, [this] { fitRows(kRowsPerFit); });
}

void ReportView::setInventory(InventoryModel* model) {
    model_ = model;
    setModel(model);
    applyColumnWidths();
    if (!model) return;
    connect(model, &QAbstractItemModel::columnsInserted, this, &ReportView::applyColumnWidths);
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { noteRows(first, last); });
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& tl, const QModelIndex& br) { noteRows(tl.row(), br.row()); });
    connect(model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex&, int first, int) {
                // Pending rows below the removed ones moved up.
                if (fitFirst_ <= fitLast_) fitFirst_ = std::min(fitFirst_, first);
            });
    connect(model, &QAbstractItemModel::modelReset, this,
            [this] { noteRows(0, model_->rowCount() - 1); });
    noteRows(0, model->rowCount() - 1);
}

void ReportView::applyColumnWidths() {
    if (!model_) return;
    applying_ = true;
    for (int c = 0; c < model_->ColumnCount(); ++c)
        header()->resizeSection(c, ui::Px(model_->Column(c).widthTwips));
    applying_ = false;
    // Headers count as values: a header cut short in this font widens too.
    noteRows(0, model_->rowCount() - 1);
    fitTimer_.start();
}

void ReportView::keepColumnWidth(int column, int, int newPixels) {
    if (applying_ || !model_ || column >= model_->ColumnCount()) return;
    // Twips stay as designed while they still give the same pixels.
    if (ui::Px(model_->Column(column).widthTwips) == newPixels) return;
    model_->SetColumnWidth(column, newPixels * 15);
}

void ReportView::noteRows(int first, int last) {
    if (!fitTimer_.isActive()) fitTimer_.start();
    if (first > last || first < 0) return;
    if (fitFirst_ > fitLast_) {
        fitFirst_ = first;
        fitLast_ = last;
    } else {
        fitFirst_ = std::min(fitFirst_, first);
        fitLast_ = std::max(fitLast_, last);
    }
}

int ReportView::cellWidth(int row, int column) {
    // The delegate's own size is what it draws without eliding; asked only
    // for the few cells that the quick measure does not already clear.
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    return itemDelegate()->sizeHint(option, model_->index(row, column)).width();
}

void ReportView::fitColumns() { fitRows(std::numeric_limits<int>::max()); }

void ReportView::fitRows(int most) {
    fitTimer_.stop();
    if (!model_) return;
    const int columns = model_->ColumnCount();
    const int first = fitFirst_;
    const int pending = std::min(fitLast_, model_->rowCount() - 1);
    const int last = pending - first >= most ? first + most - 1 : pending;
    if (last < pending) {
        // The rest later, so that a long list is painted and answers first.
        fitFirst_ = last + 1;
        fitTimer_.start();
    } else {
        fitFirst_ = 0;
        fitLast_ = -1;
    }

    std::vector<int> widths(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c)
        widths[c] = std::max(header()->sectionSize(c), header()->sectionSizeHint(c));

    const TextWidths regular(font());
    QFont boldFont = font();
    boldFont.setBold(true);
    const TextWidths bold(boldFont);
    // What a cell needs beyond its text (margins, an icon) is the same for
    // every cell of a column with the same font and icon: taken once from
    // the delegate, which draws without eliding at its own size.
    std::map<std::tuple<int, bool, bool>, int> rooms;
    const auto roomFor = [&](int r, int c, bool isBold, bool icon, const QString& text,
                             const TextWidths& fm) {
        const auto key = std::make_tuple(c, isBold, icon);
        auto it = rooms.find(key);
        if (it == rooms.end())
            it = rooms.emplace(key, std::max(0, cellWidth(r, c) - fm.exact(text))).first;
        return it->second;
    };

    // Read as the views see the rows (Qt's rows): during a scan the table
    // holds new rows back from the views for a while.
    for (int r = first; r <= last; ++r) {
        const bool isBold = model_->data(model_->index(r, 0), Qt::FontRole).isValid();
        const TextWidths& fm = isBold ? bold : regular;
        for (int c = 0; c < columns; ++c) {
            const QModelIndex cell = model_->index(r, c);
            const QString text = model_->data(cell, Qt::DisplayRole).toString();
            if (text.isEmpty()) continue;
            // Only the first two columns carry pictures.
            const bool icon = c <= 1 && model_->data(cell, Qt::DecorationRole).isValid();
            const int room = roomFor(r, c, isBold, icon, text, fm);
            if (fm.atMost(text) + room <= widths[c]) continue;
            widths[c] = std::max(widths[c], fm.exact(text) + room + 1);
        }
    }
    for (int c = 0; c < columns; ++c)
        if (widths[c] > header()->sectionSize(c)) header()->resizeSection(c, widths[c]);
}

void ReportView::changeEvent(QEvent* event) {
    QTreeView::changeEvent(event);
    if (!model_) return;
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        noteRows(0, model_->rowCount() - 1);
}

}  // namespace tarnwick::inventory
