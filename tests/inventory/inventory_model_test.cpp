#include "inventory/inventory_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QFont>
#include <ostream>
#include <vector>

// Failures show the texts, not their bytes.
inline void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }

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

namespace {

// One row through Qt's interface, in the form table() gives below.
QString qtRow(const inv::InventoryModel& m, int r) {
    QString s;
    for (int c = 0; c < m.columnCount(); ++c) {
        const QModelIndex i = m.index(r, c);
        s += m.data(i, Qt::DisplayRole).toString() + QLatin1Char('|');
        if (m.data(i, Qt::FontRole).isValid()) s += QLatin1Char('b');
    }
    return s;
}

// Every row a view can read now.
std::vector<QString> qtTable(const inv::InventoryModel& m) {
    std::vector<QString> out;
    for (int r = 0; r < m.rowCount(); ++r) out.push_back(qtRow(m, r));
    return out;
}

// The table as a view knows it: built only from the model's signals and Qt's
// interface, so a missed or misplaced signal shows as a difference.
class Mirror {
  public:
    explicit Mirror(inv::InventoryModel& m) : m_(m) {
        for (int r = 0; r < m.rowCount(); ++r) rows_.push_back(read(r));
        QObject::connect(&m, &QAbstractItemModel::rowsInserted,
                         [this](const QModelIndex&, int first, int last) {
                             for (int r = first; r <= last; ++r)
                                 rows_.insert(rows_.begin() + r, read(r));
                             ++inserts;
                         });
        QObject::connect(&m, &QAbstractItemModel::rowsRemoved,
                         [this](const QModelIndex&, int first, int last) {
                             rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
                         });
        QObject::connect(
            &m, &QAbstractItemModel::dataChanged,
            [this](const QModelIndex& tl, const QModelIndex& br, const QList<int>& roles) {
                for (int r = tl.row(); r <= br.row(); ++r) rows_[r] = read(r);
                if (roles.contains(Qt::DecorationRole))
                    iconChanges.push_back(
                        m_.data(tl.siblingAtColumn(0), Qt::DisplayRole).toString());
            });
        QObject::connect(&m, &QAbstractItemModel::modelReset, [this] {
            rows_.clear();
            for (int r = 0; r < m_.rowCount(); ++r) rows_.push_back(read(r));
        });
    }
    [[nodiscard]] const std::vector<QString>& rows() const { return rows_; }
    int inserts = 0;
    std::vector<QString> iconChanges;  // row texts, as the view saw them

  private:
    QString read(int r) const { return qtRow(m_, r); }
    inv::InventoryModel& m_;
    std::vector<QString> rows_;
};

// The same rows through the 1-based methods, in the mirror's form; with
// pending rows left out when only the published ones are asked for.
std::vector<QString> table(const inv::InventoryModel& m, const std::vector<bool>& pending = {}) {
    std::vector<QString> out;
    for (int i = 1; i <= m.Count(); ++i) {
        if (!pending.empty() && pending[static_cast<std::size_t>(i - 1)]) continue;
        QString s = m.Text(i) + QLatin1Char('|');
        if (m.DisplayFlag(i)) s += QLatin1Char('b');
        for (int n = 1; n <= inv::kSubItemCount; ++n) {
            s += m.SubItemText(i, n) + QLatin1Char('|');
            if (m.DisplayFlag(i)) s += QLatin1Char('b');
        }
        out.push_back(s);
    }
    return out;
}

}  // namespace

// A scan's way of adding rows, from the last server to the first with drive
// rows below each: inside a batch the views see nothing new until a publish,
// then exactly the table, in order; a row changed while others are pending is
// told at its published place.
TEST(InventoryModel, ABatchShowsItsRowsOnlyWhenPublishedAndThenExactlyTheTable) {
    inv::InventoryModel m;
    addColumns(m);
    for (int s = 1; s <= 40; ++s) {
        const int i = m.Add(QStringLiteral("srv%1").arg(s), inv::kKeyServerDisabled);
        inv::LsvItemInit(m, i);
        m.SetSubItemText(i, 1, QStringLiteral("10.0.0.%1").arg(s));
    }
    Mirror mirror(m);
    // Qt's own checker sees every signal too, and ends the test at the first fault.
    QAbstractItemModelTester checker(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    std::vector<QString> expectedIcons;
    {
        inv::InsertBatch batch(m);
        std::vector<bool> pending(static_cast<std::size_t>(m.Count()), false);
        for (int s = 40; s >= 1; --s) {
            const int drives = s % 4;  // 0 to 3 drive rows
            for (int d = 0; d < drives; ++d) {
                const int row = m.Insert(s + 1 + d, QString(QChar('C' + d)) + ':', inv::kKeyDrive);
                pending.insert(pending.begin() + row - 1, true);
                inv::LsvItemInit(m, row);
                m.SetDisplayFlag(row, true);
                for (int n = 2; n <= inv::kSubItemCount; ++n)
                    m.SetSubItemText(row, n, QStringLiteral("%1.%2.%3").arg(s).arg(d).arg(n));
            }
            if (drives > 0) {
                m.SetIconKey(s, inv::kKeyServer);
                expectedIcons.push_back(m.Text(s));
            }
            EXPECT_EQ(m.rowCount(), m.Count() - m.PendingRows());
            EXPECT_EQ(mirror.rows(), table(m, pending)) << "after server " << s;
            EXPECT_EQ(qtTable(m), table(m, pending)) << "after server " << s;
            if (s % 7 == 0) {  // a frame ends in the middle of the run
                m.Publish();
                std::fill(pending.begin(), pending.end(), false);
                EXPECT_EQ(m.PendingRows(), 0);
                EXPECT_EQ(mirror.rows(), table(m));
            }
        }
        EXPECT_GT(m.PendingRows(), 0);
    }
    EXPECT_EQ(m.PendingRows(), 0);
    EXPECT_EQ(m.rowCount(), m.Count());
    EXPECT_EQ(mirror.rows(), table(m));
    EXPECT_EQ(mirror.iconChanges, expectedIcons);
    // Each server's new rows went to the views as one insert.
    EXPECT_EQ(mirror.inserts, 30);
    // The rows themselves, as a scan leaves them.
    EXPECT_EQ(m.Count(), 40 + 60);
    EXPECT_EQ(m.Text(1), "srv1");
    EXPECT_EQ(m.Text(2), "C:");
    EXPECT_EQ(m.SubItemText(2, 8), "1.0.8");
    EXPECT_EQ(m.Text(3), "srv2");
    EXPECT_EQ(m.Text(6), "srv3");
    EXPECT_EQ(m.Text(7), "C:");
    EXPECT_EQ(m.Text(9), "E:");
    EXPECT_EQ(m.Text(10), "srv4");
    EXPECT_EQ(m.Text(11), "srv5");
}

// A removal or a reset inside a batch: what was pending is shown first, or
// goes with the reset; the gap the rows are kept with never shows.
TEST(InventoryModel, RemoveAndResetInsideABatchKeepTheViewsExact) {
    inv::InventoryModel m;
    addColumns(m);
    for (int s = 1; s <= 5; ++s) m.Add(QStringLiteral("srv%1").arg(s), inv::kKeyServerDisabled);
    Mirror mirror(m);
    QAbstractItemModelTester checker(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    m.BeginBatch();
    m.Insert(3, "C:", inv::kKeyDrive);
    m.Insert(6, "D:", inv::kKeyDrive);
    EXPECT_EQ(m.PendingRows(), 2);
    m.Remove(1);
    EXPECT_EQ(m.PendingRows(), 0);
    EXPECT_EQ(texts(m), (std::vector<QString>{"srv2", "C:", "srv3", "srv4", "D:", "srv5"}));
    EXPECT_EQ(mirror.rows(), table(m));
    m.Insert(1, "E:", inv::kKeyDrive);
    m.ResetRows({});
    EXPECT_EQ(m.Count(), 0);
    EXPECT_EQ(m.PendingRows(), 0);
    EXPECT_TRUE(mirror.rows().empty());
    for (int i = 0; i < 100; ++i) m.Insert(m.Count() / 2 + 1, QString::number(i), inv::kKeyDrive);
    m.EndBatch();
    EXPECT_EQ(mirror.rows(), table(m));
    EXPECT_EQ(m.Text(1), "1");  // every insert went to the middle
    EXPECT_EQ(m.Text(100), "0");
}
