#include "inventory/inventory_model.h"

#include <gtest/gtest.h>

#include <QFont>
#include <vector>

namespace inv = tarnwick::inventory;

namespace {

// Row texts in table order.
std::vector<QString> texts(const inv::InventoryModel& m) {
    std::vector<QString> out;
    for (int i = 1; i <= m.Count(); ++i) out.push_back(m.Text(i));
    return out;
}

void addColumns(inv::InventoryModel& m) {
    for (const auto& c : inv::inventoryColumns()) m.AddColumn(c.text, c.widthTwips);
}

struct RowSignal {
    int first = -1;
    int last = -1;
};

}  // namespace

TEST(InventoryModel, AnEmptyTableIsValid) {
    inv::InventoryModel m;
    EXPECT_EQ(m.Count(), 0);
    EXPECT_EQ(m.rowCount(), 0);
    m.Clear();
    EXPECT_EQ(m.Count(), 0);
}

TEST(InventoryModel, InsertBeforeAnIndexMovesTheFollowingRowsDown) {
    inv::InventoryModel m;
    EXPECT_EQ(m.Add("A", inv::kKeyServerDisabled), 1);
    EXPECT_EQ(m.Add("C", inv::kKeyServerDisabled), 2);
    EXPECT_EQ(m.Insert(2, "B", inv::kKeyDrive), 2);
    EXPECT_EQ(texts(m), (std::vector<QString>{"A", "B", "C"}));
    EXPECT_EQ(m.IconKey(2), inv::kKeyDrive);
    EXPECT_EQ(m.IconKey(3), inv::kKeyServerDisabled);

    EXPECT_EQ(m.Insert(1, "first", inv::kKeyServer), 1);
    EXPECT_EQ(texts(m), (std::vector<QString>{"first", "A", "B", "C"}));
}

TEST(InventoryModel, InsertAtCountPlusOneAppends) {
    inv::InventoryModel m;
    EXPECT_EQ(m.Insert(1, "only", inv::kKeyServer), 1);  // into an empty table
    EXPECT_EQ(m.Insert(m.Count() + 1, "last", inv::kKeyDrive), 2);
    EXPECT_EQ(texts(m), (std::vector<QString>{"only", "last"}));
}

TEST(InventoryModel, OneBasedIndexesMapToQtRowsOneLower) {
    inv::InventoryModel m;
    addColumns(m);
    for (const char* t : {"r1", "r2", "r3"}) m.Add(t, inv::kKeyServerDisabled);

    std::vector<RowSignal> inserted, removed;
    QObject::connect(&m, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int a, int b) {
        inserted.push_back({a, b});
    });
    QObject::connect(&m, &QAbstractItemModel::rowsRemoved, [&](const QModelIndex&, int a, int b) {
        removed.push_back({a, b});
    });
    std::vector<int> changedRows;
    QObject::connect(
        &m, &QAbstractItemModel::dataChanged,
        [&](const QModelIndex& tl, const QModelIndex&) { changedRows.push_back(tl.row()); });

    m.Insert(2, "new", inv::kKeyDrive);
    m.SetIconKey(4, inv::kKeyServer);
    m.Remove(1);

    ASSERT_EQ(inserted.size(), 1u);
    EXPECT_EQ(inserted[0].first, 1);
    EXPECT_EQ(inserted[0].last, 1);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].first, 0);
    ASSERT_EQ(changedRows.size(), 1u);
    EXPECT_EQ(changedRows[0], 3);
    EXPECT_EQ(m.data(m.index(0, 0), Qt::DisplayRole).toString(), "new");
    EXPECT_EQ(m.data(m.index(2, 0), Qt::DisplayRole).toString(), "r3");
}

TEST(InventoryModel, RemoveTakesOutExactlyThatRow) {
    inv::InventoryModel m;
    for (const char* t : {"a", "b", "c", "d"}) m.Add(t, inv::kKeyServerDisabled);
    m.Remove(4);
    m.Remove(2);
    EXPECT_EQ(texts(m), (std::vector<QString>{"a", "c"}));
}

TEST(InventoryModel, LsvItemInitGivesEightEmptySubItems) {
    inv::InventoryModel m;
    const int i = m.Add("srv", inv::kKeyServerDisabled);
    EXPECT_EQ(m.SubItemCount(i), 0);
    inv::LsvItemInit(m, i);
    EXPECT_EQ(m.SubItemCount(i), inv::kSubItemCount);
    for (int n = 1; n <= inv::kSubItemCount; ++n) {
        EXPECT_TRUE(m.SubItemText(i, n).isEmpty()) << n;
        EXPECT_FALSE(m.SubItemText(i, n).isNull()) << n;
    }
    EXPECT_TRUE(m.SubItemReportIcon(i, 1).isEmpty());
    EXPECT_EQ(m.Text(i), "srv");
}

TEST(InventoryModel, SubItemTextsAreKeptApartFromEachOtherAndTheRowText) {
    inv::InventoryModel m;
    addColumns(m);
    const int i = m.Add("C:", inv::kKeyDrive);
    inv::LsvItemInit(m, i);
    // Written out of order and rewritten with longer and shorter texts.
    m.SetSubItemText(i, 8, "\\\\srv\\C$");
    m.SetSubItemText(i, 2, "45.0");
    m.SetSubItemText(i, 3, "NTFS");
    m.SetSubItemText(i, 2, "100.0");
    m.SetSubItemText(i, 7, "SYSTEM");
    m.SetSubItemText(i, 3, "");
    m.SetText(i, "D:");
    const std::vector<QString> want = {"", "100.0", "", "", "", "", "SYSTEM", "\\\\srv\\C$"};
    for (int n = 1; n <= 8; ++n) EXPECT_EQ(m.SubItemText(i, n), want[n - 1]) << n;
    EXPECT_EQ(m.Text(i), "D:");
    EXPECT_EQ(m.data(m.index(0, 8), Qt::DisplayRole).toString(), "\\\\srv\\C$");
}

TEST(InventoryModel, OnlySubItemOneCarriesAReportIcon) {
    inv::InventoryModel m;
    const int i = m.Add("srv", inv::kKeyServerDisabled);
    inv::LsvItemInit(m, i);
    m.SetSubItemReportIcon(i, 1, inv::kKeyAddress);
    m.SetSubItemReportIcon(i, 2, inv::kKeyAddress);
    EXPECT_EQ(m.SubItemReportIcon(i, 1), inv::kKeyAddress);
    EXPECT_TRUE(m.SubItemReportIcon(i, 2).isEmpty());
}

TEST(InventoryModel, IconKeysAreExactStrings) {
    inv::InventoryModel m;
    const int i = m.Add("x", "SVR");
    m.SetIconKey(i, "svr");  // a different key, not the server picture
    EXPECT_EQ(m.IconKey(i), "svr");
    EXPECT_NE(m.IconKey(i), inv::kKeyServer);
    m.SetIconKey(i, inv::kKeyServer);
    EXPECT_EQ(m.IconKey(i), inv::kKeyServer);
}

TEST(InventoryModel, TheDisplayFlagMakesTheWholeRowBold) {
    inv::InventoryModel m;
    addColumns(m);
    const int server = m.Add("srv", inv::kKeyServer);
    const int drive = m.Add("C:", inv::kKeyDrive);
    inv::LsvItemInit(m, drive);
    m.SetDisplayFlag(drive, true);
    EXPECT_TRUE(m.DisplayFlag(drive));
    EXPECT_FALSE(m.DisplayFlag(server));
    for (int col = 0; col < m.ColumnCount(); ++col) {
        EXPECT_TRUE(m.data(m.index(1, col), Qt::FontRole).value<QFont>().bold()) << col;
        EXPECT_FALSE(m.data(m.index(0, col), Qt::FontRole).isValid()) << col;
    }
}

TEST(InventoryModel, ColumnsKeepTheirHeaderTextAndWidth) {
    inv::InventoryModel m;
    const auto& columns = inv::inventoryColumns();
    ASSERT_EQ(columns.size(), 9u);
    for (const auto& c : columns) m.AddColumn(c.text, c.widthTwips);
    const std::vector<std::pair<QString, int>> want = {{"Server or Drive Name", 1600},
                                                       {"IP Address", 1470},
                                                       {"% FreeSpace", 1000},
                                                       {"FileSystem", 1000},
                                                       {"FreeSpaceMB", 1000},
                                                       {"UsedMB", 1000},
                                                       {"TotalMB", 1000},
                                                       {"VolumeLabel", 1000},
                                                       {"ShareName", 1000}};
    ASSERT_EQ(m.ColumnCount(), 9);
    for (int c = 0; c < 9; ++c) {
        EXPECT_EQ(m.Column(c).text, want[c].first);
        EXPECT_EQ(m.Column(c).widthTwips, want[c].second);
        EXPECT_EQ(m.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), want[c].first);
    }
}

TEST(InventoryModel, MoreRowsThanSixteenBitIndexesCanCount) {
    inv::InventoryModel m;
    constexpr int kRows = 40000;
    m.Reserve(kRows);
    for (int i = 1; i <= kRows; ++i) {
        const int at = m.Add(QString::number(i), inv::kKeyServerDisabled);
        ASSERT_EQ(at, i);
    }
    inv::LsvItemInit(m, 40000);
    m.SetSubItemText(40000, 1, "addr");
    EXPECT_EQ(m.Insert(32768, "middle", inv::kKeyDrive), 32768);
    EXPECT_EQ(m.Count(), kRows + 1);
    EXPECT_EQ(m.Text(32767), "32767");
    EXPECT_EQ(m.Text(32768), "middle");
    EXPECT_EQ(m.Text(32769), "32768");
    EXPECT_EQ(m.SubItemText(40001, 1), "addr");
    m.Remove(32768);
    EXPECT_EQ(m.Text(32768), "32768");
    EXPECT_EQ(m.rowCount(), kRows);
}
