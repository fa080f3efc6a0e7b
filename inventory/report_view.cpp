#include "inventory/report_view.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHash>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTextLayout>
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

// Whether a family draws bold at this size visibly heavier than regular.
// Some have no bold face, and some font engines (DirectWrite, FreeType when
// told not to) then draw bold exactly as regular: Japanese fonts often.
bool drawsBold(const QString& family, qreal pixelSize) {
    static QHash<QString, bool> known;
    const QString key = family + QLatin1Char('|') + QString::number(qRound(pixelSize * 4));
    if (const auto it = known.constFind(key); it != known.constEnd()) return *it;
    const QList<QFontDatabase::WritingSystem> systems = QFontDatabase::writingSystems(family);
    const QString sample = systems.contains(QFontDatabase::Japanese) ||
                                   systems.contains(QFontDatabase::SimplifiedChinese) ||
                                   systems.contains(QFontDatabase::TraditionalChinese)
                               ? QStringLiteral("漢字ボリューム")
                           : systems.contains(QFontDatabase::Korean) ? QStringLiteral("볼륨레이블")
                                                                     : QStringLiteral("Volume");
    const auto ink = [&](bool bold) {
        QFont font(family);
        font.setPixelSize(std::max(1, qRound(pixelSize)));
        font.setBold(bold);
        const QFontMetrics fm(font);
        QImage image(fm.horizontalAdvance(sample) + 4, fm.height() + 4, QImage::Format_Grayscale8);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QPoint(2, 2 + fm.ascent()), sample);
        painter.end();
        qint64 sum = 0;
        for (int y = 0; y < image.height(); ++y) {
            const uchar* line = image.constScanLine(y);
            for (int x = 0; x < image.width(); ++x) sum += 255 - line[x];
        }
        return sum;
    };
    const bool bold = ink(true) * 100 >= ink(false) * 115;
    known.insert(key, bold);
    return bold;
}

// Drive rows are bold. Where a font draws part of a row's text no heavier in
// bold (a Japanese volume label), the text is drawn once more a pixel to the
// right, as classic Windows emboldens a font without a bold face. The text's
// own pixels are taken from the style's drawing, so colours and places stay
// the style's.
class BoldRowDelegate final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        if (!index.data(Qt::FontRole).isValid()) {  // a server row
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        if (!opt.font.bold() || !needsOverstrike(opt.text, opt.font)) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        const QWidget* widget = opt.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const auto drawn = [&](const QStyleOptionViewItem& cell) {
            QImage image((QSizeF(cell.rect.size()) * ratio).toSize(),
                         QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            image.fill(Qt::transparent);
            QPainter p(&image);
            p.translate(-cell.rect.topLeft());
            style->drawControl(QStyle::CE_ItemViewItem, &cell, &p, widget);
            return image;
        };
        const QImage whole = drawn(opt);
        QStyleOptionViewItem withoutText = opt;
        withoutText.text.clear();
        QImage text = drawn(withoutText);
        for (int y = 0; y < text.height(); ++y) {
            const auto* w = reinterpret_cast<const QRgb*>(whole.constScanLine(y));
            auto* t = reinterpret_cast<QRgb*>(text.scanLine(y));
            for (int x = 0; x < text.width(); ++x) t[x] = w[x] == t[x] ? 0 : w[x];
        }
        painter->drawImage(opt.rect.topLeft(), whole);
        const qreal shift = std::max(1.0, std::round(QFontInfo(opt.font).pixelSize() / 12.0));
        painter->save();
        painter->setClipRect(opt.rect);
        painter->drawImage(QPointF(opt.rect.topLeft()) + QPointF(shift, 0), text);
        painter->restore();
    }

  private:
    static bool needsOverstrike(const QString& text, const QFont& font) {
        // Latin text is drawn by the font itself, without fallback.
        if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x250; })) {
            const QFontInfo info(font);
            return !drawsBold(info.family(), info.pixelSize());
        }
        QTextLayout layout(text, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        for (const QGlyphRun& run : layout.glyphRuns())
            if (!drawsBold(run.rawFont().familyName(), run.rawFont().pixelSize())) return true;
        return false;
    }
};

}  // namespace

ReportView::ReportView(QWidget* parent) : QTreeView(parent) {
    setItemDelegate(new BoldRowDelegate(this));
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
