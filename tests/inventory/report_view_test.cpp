#include "inventory/report_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QPalette>

#include "inventory/image_list.h"
#include "inventory/inventory_model.h"
#include "tests/inventory/cut_text.h"
#include "ui/twips.h"

namespace inv = tarnwick::inventory;

namespace {

struct Table {
    inv::InventoryModel model;
    inv::ImageList images;
    inv::ReportView view;
    Table() {
        for (const auto& c : inv::inventoryColumns()) model.AddColumn(c.text, c.widthTwips);
        view.setInventory(&model);
        view.resize(900, 300);
    }
};

}  // namespace

TEST(ReportView, ColumnWidthsAreTheHeaderWidthsInPixels) {
    Table t;
    const std::vector<int> want = {107, 98, 67, 67, 67, 67, 67, 67, 67};
    ASSERT_EQ(t.view.header()->count(), 9);
    for (int c = 0; c < 9; ++c) EXPECT_EQ(t.view.header()->sectionSize(c), want[c]) << c;
    EXPECT_FALSE(t.view.rootIsDecorated());
}

TEST(ReportView, ShowsTheRowIconAndTheAddressIcon) {
    Table t;
    t.model.SetImageList(&t.images);
    const int i = t.model.Add("srv", inv::kKeyServerDisabled);
    inv::LsvItemInit(t.model, i);
    t.model.SetSubItemText(i, 1, "10.0.0.1");
    t.model.SetSubItemReportIcon(i, 1, inv::kKeyAddress);
    const auto icon = [&](int col) {
        return t.model.data(t.model.index(0, col), Qt::DecorationRole).value<QIcon>();
    };
    EXPECT_EQ(icon(0).pixmap(16).toImage(), t.images.icon("SVR_DIS").pixmap(16).toImage());
    EXPECT_EQ(icon(1).pixmap(16).toImage(), t.images.icon("IP").pixmap(16).toImage());
    EXPECT_TRUE(icon(2).isNull());
}

TEST(ReportView, ADriveRowIsDrawnDifferentlyFromAServerRowOfTheSameText) {
    Table t;
    for (bool flag : {false, true}) {
        const int i = t.model.Add("C:", inv::kKeyDrive);
        inv::LsvItemInit(t.model, i);
        t.model.SetSubItemText(i, 3, "NTFS");
        if (flag) t.model.SetDisplayFlag(i, true);
    }
    t.view.show();
    const QImage shot = t.view.viewport()->grab().toImage();
    const QRect first = t.view.visualRect(t.model.index(0, 3));
    const QRect second = t.view.visualRect(t.model.index(1, 3));
    ASSERT_EQ(first.size(), second.size());
    EXPECT_NE(shot.copy(first), shot.copy(second));
}

// Ink in a cell: how dark its pixels are, summed.
qint64 inkIn(const QImage& shot, const QRect& cell) {
    qint64 sum = 0;
    for (int y = cell.top(); y <= cell.bottom(); ++y)
        for (int x = cell.left(); x <= cell.right(); ++x) sum += 255 - qGray(shot.pixel(x, y));
    return sum;
}

// A drive row's bold shows in a Japanese volume label as in a Latin one,
// whether or not the font engine emboldens a font that has no bold face
// (CTest runs this once more with Qt told not to, as some engines do not).
TEST(ReportView, ADriveRowIsVisiblyBolderInJapaneseAsInLatin) {
    Table t;
    for (const QString& label : {QStringLiteral("データ ボリューム"), QStringLiteral("SYSTEM")})
        for (bool flag : {false, true}) {
            const int i = t.model.Add("C:", inv::kKeyDrive);
            inv::LsvItemInit(t.model, i);
            t.model.SetSubItemText(i, 7, label);
            if (flag) t.model.SetDisplayFlag(i, true);
        }
    t.view.resize(1200, 300);
    t.view.show();
    t.view.fitColumns();
    const QImage shot = t.view.viewport()->grab().toImage();
    for (int row : {0, 2}) {
        const QString label = t.model.SubItemText(row + 1, 7);
        SCOPED_TRACE(label.toStdString());
        const qint64 regular = inkIn(shot, t.view.visualRect(t.model.index(row, 7)));
        const qint64 bold = inkIn(shot, t.view.visualRect(t.model.index(row + 1, 7)));
        ASSERT_GT(regular, 0);
        EXPECT_GE(bold * 100, regular * 120) << "regular " << regular << ", bold " << bold;
    }
}

TEST(ReportView, IconsKeepTheirColoursWhileTheTableIsDisabled) {
    Table t;
    t.model.SetImageList(&t.images);
    for (const QString& key : {inv::kKeyServerDisabled, inv::kKeyServer, inv::kKeyDrive}) {
        const int i = t.model.Add(QStringLiteral("srv"), key);
        inv::LsvItemInit(t.model, i);
        t.model.SetSubItemReportIcon(i, 1, inv::kKeyAddress);
    }
    // Disabled colours like the enabled ones: only the pictures could differ.
    QPalette same = t.view.palette();
    for (int r = 0; r < QPalette::NColorRoles; ++r) {
        const auto role = static_cast<QPalette::ColorRole>(r);
        same.setColor(QPalette::Disabled, role, same.color(QPalette::Active, role));
    }
    t.view.setPalette(same);
    t.view.show();
    const auto icons = [&] {
        const QImage shot = t.view.viewport()->grab().toImage();
        std::vector<QImage> out;
        for (int row = 0; row < 3; ++row)
            for (int col : {0, 1}) {
                const QRect cell = t.view.visualRect(t.model.index(row, col));
                out.push_back(shot.copy(QRect(cell.topLeft(), QSize(24, cell.height()))));
            }
        return out;
    };
    const std::vector<QImage> enabled = icons();
    t.view.setEnabled(false);  // as during a scan
    const std::vector<QImage> disabled = icons();
    for (std::size_t k = 0; k < enabled.size(); ++k) EXPECT_EQ(enabled[k], disabled[k]) << k;
    // The red cross of the unreached server is there.
    const QImage cross = disabled[0];
    bool red = false;
    for (int y = 0; y < cross.height(); ++y)
        for (int x = 0; x < cross.width(); ++x)
            red = red || cross.pixelColor(x, y) == QColor(0xFF, 0x00, 0x00);
    EXPECT_TRUE(red);
}

namespace {

// Drive rows as the scan fills them, bold, with the widest numbers of
// ordinary disks; one long address on a server row.
void addRows(inv::InventoryModel& model) {
    const int s = model.Add(QStringLiteral("fileserver-archive"), inv::kKeyServer);
    inv::LsvItemInit(model, s);
    model.SetSubItemText(s, 1, QStringLiteral("127.100.200.254"));
    model.SetSubItemReportIcon(s, 1, inv::kKeyAddress);
    const char* values[][7] = {
        {"7.5", "NTFS", "7680MB", "94720MB", "102400MB", "SYSTEM", "\\\\127.100.200.254\\C$"},
        {"0.01", "FAT32", "67108MB", "1048576MB", "1048576MB", "BACKUP-VOLUME",
         "\\\\127.100.200.254\\D$"},
    };
    for (const auto& v : values) {
        const int d = model.Insert(model.Count() + 1, QStringLiteral("C:"), inv::kKeyDrive);
        inv::LsvItemInit(model, d);
        model.SetDisplayFlag(d, true);
        for (int n = 2; n <= 8; ++n) model.SetSubItemText(d, n, QString::fromUtf8(v[n - 2]));
    }
}

}  // namespace

TEST(ReportView, ColumnsWidenToTheirWidestValueAndNeverNarrower) {
    Table t;
    t.model.SetImageList(&t.images);
    t.view.resize(1600, 300);
    t.view.show();
    const std::vector<int> designed = {107, 98, 67, 67, 67, 67, 67, 67, 67};
    std::vector<int> last = designed;
    QObject::connect(t.view.header(), &QHeaderView::sectionResized,
                     [&](int c, int oldSize, int newSize) {
                         EXPECT_GE(newSize, oldSize) << "column " << c << " narrowed";
                     });
    addRows(t.model);
    QApplication::processEvents();
    EXPECT_FALSE(tarnwick::testing_support::cutsText(&t.view));
    for (int c = 0; c < 9; ++c) {
        EXPECT_GE(t.view.header()->sectionSize(c), designed[c]) << c;
        // What is shown is what the model keeps, for a copy of the columns.
        EXPECT_EQ(tarnwick::ui::Px(t.model.Column(c).widthTwips), t.view.header()->sectionSize(c));
    }
    // Narrow rows later leave the widths alone.
    const int widthBefore = t.view.header()->sectionSize(6);
    const int d = t.model.Add(QStringLiteral("E:"), inv::kKeyDrive);
    inv::LsvItemInit(t.model, d);
    t.model.SetSubItemText(d, 6, QStringLiteral("1MB"));
    QApplication::processEvents();
    EXPECT_EQ(t.view.header()->sectionSize(6), widthBefore);
}

TEST(ReportView, ACutTextShowsInThePixels) {
    // The check itself: a value too wide for its column is seen as cut.
    Table t;
    t.view.resize(1600, 300);
    t.view.show();
    const int d = t.model.Add(QStringLiteral("C:"), inv::kKeyDrive);
    inv::LsvItemInit(t.model, d);
    t.model.SetSubItemText(d, 6, QStringLiteral("1048576MB"));
    t.view.header()->resizeSection(6, 30);
    EXPECT_TRUE(
        tarnwick::testing_support::drawsDifferentlyWithoutEliding(&t.view, t.view.viewport()));
    // "TotalMB" in 30 pixels: the header is cut too.
    EXPECT_TRUE(tarnwick::testing_support::cutsHeaderSection(t.view.header(), 6));
    t.view.header()->resizeSection(6, 300);
    EXPECT_FALSE(tarnwick::testing_support::cutsHeaderSection(t.view.header(), 6));
}

TEST(ReportView, ColumnsFitTheRowsTheViewShowsWhileOthersAreHeldBack) {
    // During a scan the table holds new rows back from the views for a frame:
    // the widths follow what the view has, row for row.
    Table t;
    t.view.resize(1600, 300);
    t.view.show();
    const std::vector<int> designed = {107, 98, 67, 67, 67, 67, 67, 67, 67};
    inv::InsertBatch batch(t.model);
    const int wide = t.model.Add(QStringLiteral("C:"), inv::kKeyDrive);
    inv::LsvItemInit(t.model, wide);
    t.model.SetDisplayFlag(wide, true);
    t.model.SetSubItemText(wide, 6, QStringLiteral("1048576MB"));
    t.model.Publish();
    // A row above it, not yet shown: the shown row is now the table's second.
    const int held = t.model.Insert(1, QStringLiteral("D:"), inv::kKeyDrive);
    inv::LsvItemInit(t.model, held);
    ASSERT_EQ(t.model.PendingRows(), 1);
    t.view.fitColumns();
    EXPECT_GT(t.view.header()->sectionSize(6), designed[6]);
    EXPECT_FALSE(
        tarnwick::testing_support::drawsDifferentlyWithoutEliding(&t.view, t.view.viewport()));
}
