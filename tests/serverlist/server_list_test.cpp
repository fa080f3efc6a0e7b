#include "serverlist/server_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <utility>
#include <vector>

#include "inventory/inventory_model.h"

namespace inv = tarnwick::inventory;
namespace sl = tarnwick::serverlist;

namespace {

using Rows = std::vector<std::pair<QString, QString>>;

class ListFile : public testing::Test {
  protected:
    QTemporaryDir dir_;
    QString path_ = dir_.filePath(sl::kListFileName);

    void write(const QByteArray& bytes) {
        QFile f(path_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    // Reads the file into a fresh table and returns name and address of each
    // row, checking the shape every server row must have.
    Rows read(const QByteArray& bytes) {
        write(bytes);
        inv::InventoryModel model;
        const auto error = sl::ReadServerList(path_, model);
        EXPECT_FALSE(error.has_value());
        Rows rows;
        for (int i = 1; i <= model.Count(); ++i) {
            EXPECT_EQ(model.IconKey(i), inv::kKeyServerDisabled);
            EXPECT_EQ(model.SubItemCount(i), inv::kSubItemCount);
            EXPECT_EQ(model.SubItemReportIcon(i, 1), inv::kKeyAddress);
            for (int n = 2; n <= inv::kSubItemCount; ++n)
                EXPECT_TRUE(model.SubItemText(i, n).isEmpty());
            EXPECT_FALSE(model.DisplayFlag(i));
            rows.emplace_back(model.Text(i), model.SubItemText(i, 1));
        }
        return rows;
    }
};

}  // namespace

TEST_F(ListFile, EachLineBecomesOneServerRow) {
    struct Case {
        const char* what;
        QByteArray bytes;
        Rows want;
    };
    const std::vector<Case> cases = {
        {"empty file", "", {}},
        {"name only", "Server1\r\n", {{"Server1", "Server1"}}},
        {"name and address", "Server2,10.0.0.2\r\n", {{"Server2", "10.0.0.2"}}},
        {"one more space at each end", " Server3 , 10.1.1.1 \r\n", {{"Server3 ", "10.1.1.1"}}},
        {"space before the comma stays in the name", "Srv ,10.0.0.1", {{"Srv ", "10.0.0.1"}}},
        {"third field ignored", "a,b,c\r\n", {{"a", "b"}}},
        {"trailing spaces",
         "Srv1   \r\nSrv2,10.0.0.2   \r\n",
         {{"Srv1", "Srv1"}, {"Srv2", "10.0.0.2"}}},
        {"leading spaces, name only", "   Srv1\r\n", {{"Srv1", "Srv1"}}},
        {"empty address", "Srv1,\r\n", {{"Srv1", ""}}},
        {"only spaces trimmed, not tabs",
         "\tSrv1\t,\t10.0.0.1\t\r\n",
         {{"\tSrv1\t", "\t10.0.0.1\t"}}},
        {"a blank line", "\r\n", {{"", ""}}},
        {"a line of spaces", "   \r\n", {{"", ""}}},
        {"blank lines between", "A\r\n\r\n\r\nB\r\n", {{"A", "A"}, {"", ""}, {"", ""}, {"B", "B"}}},
        {"no final line end", "A\r\nB", {{"A", "A"}, {"B", "B"}}},
        {"LF line ends", "A,1\nB,2\n", {{"A", "1"}, {"B", "2"}}},
        {"lone CR line ends", "A,1\rB,2\r", {{"A", "1"}, {"B", "2"}}},
        {"CR LF, LF and CR mixed",
         "A\r\nB\nC\rD",
         {{"A", "A"}, {"B", "B"}, {"C", "C"}, {"D", "D"}}},
        {"LF then CR LF is a blank line", "A\n\r\nB", {{"A", "A"}, {"", ""}, {"B", "B"}}},
        {"CR then CR LF is a blank line", "A\r\r\nB", {{"A", "A"}, {"", ""}, {"B", "B"}}},
        {"LF CR is two line ends", "A\n\rB", {{"A", "A"}, {"", ""}, {"B", "B"}}},
        {"blank last line", "A\n\n", {{"A", "A"}, {"", ""}}},
        {"host:port and IPv6",
         "s1,127.0.0.2:4450\r\ns2,[::1]:4451\r\n",
         {{"s1", "127.0.0.2:4450"}, {"s2", "[::1]:4451"}}},
        {"locale text", "サーバー１,10.0.0.1\r\n", {{"サーバー１", "10.0.0.1"}}},
        {"byte order mark is not part of the name", "\xEF\xBB\xBFSrv1\r\n", {{"Srv1", "Srv1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read(c.bytes), c.want);
    }
}

TEST_F(ListFile, BytesThatAreNotTextStillGiveOneRowPerLine) {
    const Rows rows = read("\xFF\xFE\x80,10.0.0.1\r\nB\r\n");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].second, "10.0.0.1");
    EXPECT_EQ(rows[1].first, "B");
}

TEST_F(ListFile, ABrokenCharacterAtALineEndStaysOnItsLine) {
    const Rows rows = read("A\xE3\x81\r\nB\r\n");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].first.startsWith(u'A'));
    EXPECT_EQ(rows[1], (std::pair<QString, QString>{"B", "B"}));
}

TEST_F(ListFile, ALineAsLongAsTheBoundIsReadWhole) {
    // Far beyond 16-bit positions, and exactly the longest line a list may have.
    const QByteArray name(static_cast<int>(sl::kMaxLineBytes), 'n');
    const QByteArray address(50000, 'a');
    const QByteArray named = name.left(name.size() - address.size() - 1);
    const Rows rows = read(name + "\r\n" + named + "," + address + "\r\nlast\r\n");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].first.size(), 65536);
    EXPECT_EQ(rows[0].second.size(), 65536);
    EXPECT_EQ(rows[1].first, QString::fromLatin1(named));
    EXPECT_EQ(rows[1].second, QString::fromLatin1(address));
    EXPECT_EQ(rows[2].first, "last");
}

// Just beyond each bound the list is refused whole: no row at all, and the
// reason names the bound. Just within, it is read.
TEST_F(ListFile, AListBeyondABoundIsRefusedWholeNamingTheBound) {
    const std::size_t maxLine = sl::kMaxLineBytes;
    const std::size_t maxLines = sl::kMaxListLines;
    const QByteArray shortLines = QByteArray("s,10.0.0.1\n").repeated(1000);
    struct Case {
        const char* what;
        QByteArray bytes;
        int rows;           // when read
        const char* bound;  // in the reason when refused
    };
    const Case cases[] = {
        {"a line too long", shortLines + QByteArray(maxLine + 1, 'x') + "\n", 0,
         "line 1001 is longer than 64 KiB"},
        {"a line too long at the end, without a line end", QByteArray(maxLine + 1, 'x'), 0,
         "line 1 is longer than 64 KiB"},
        {"every line as long as it may be",
         (QByteArray(maxLine, 'x') + "\r\n")
             .repeated(static_cast<int>(sl::kMaxListBytes / (maxLine + 2))),
         static_cast<int>(sl::kMaxListBytes / (maxLine + 2)), nullptr},
        {"one byte more than 8 MiB",
         (QByteArray(maxLine - 1, 'x') + "\n")
                 .repeated(static_cast<int>(sl::kMaxListBytes / maxLine)) +
             "y",
         0, "larger than 8 MiB"},
        {"as many lines as it may have", QByteArray(maxLines, '\n'), static_cast<int>(maxLines),
         nullptr},
        {"one line more", QByteArray(maxLines + 1, '\n'), 0, "more than 200,000 lines"},
        {"one line more, the last without a line end", QByteArray(maxLines, '\n') + "x", 0,
         "more than 200,000 lines"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(c.bytes);
        inv::InventoryModel model;
        const auto error = sl::ReadServerList(path_, model);
        EXPECT_EQ(model.Count(), c.rows);
        if (c.bound == nullptr) {
            EXPECT_FALSE(error.has_value()) << error->reason.toStdString();
        } else {
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(error->path, path_);
            EXPECT_TRUE(error->reason.contains(QLatin1String(c.bound)))
                << error->reason.toStdString();
        }
    }
}

// Whatever a link makes of the list, nothing waits or grows: a pipe without a
// writer and a device that never ends are refused at once.
TEST_F(ListFile, APipeOrADeviceIsNoListAndIsNeverWaitedOn) {
    const QString fifo = dir_.filePath("fifo");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& target : {fifo, QStringLiteral("/dev/zero")}) {
        SCOPED_TRACE(target.toStdString());
        QFile::remove(path_);
        ASSERT_TRUE(QFile::link(target, path_));
        inv::InventoryModel model;
        const auto error = sl::ReadServerList(path_, model);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->reason, "it is not a regular file");
        EXPECT_EQ(model.Count(), 0);
    }
}

TEST_F(ListFile, RowsKeepFileOrderBeyondSixteenBitIndexes) {
    QByteArray bytes;
    for (int i = 1; i <= 33000; ++i) bytes += "s" + QByteArray::number(i) + ",10.0.0.1\n";
    write(bytes);
    inv::InventoryModel model;
    ASSERT_FALSE(sl::ReadServerList(path_, model).has_value());
    ASSERT_EQ(model.Count(), 33000);
    EXPECT_EQ(model.Text(1), "s1");
    EXPECT_EQ(model.Text(32767), "s32767");
    EXPECT_EQ(model.Text(33000), "s33000");
}

TEST_F(ListFile, RowsAreAppendedAfterRowsAlreadyThere) {
    write("B\r\n");
    inv::InventoryModel model;
    model.Add("A", inv::kKeyServer);
    ASSERT_FALSE(sl::ReadServerList(path_, model).has_value());
    ASSERT_EQ(model.Count(), 2);
    EXPECT_EQ(model.Text(1), "A");
    EXPECT_EQ(model.Text(2), "B");
}

TEST_F(ListFile, AFileThatCannotBeReadIsAnErrorAndAddsNothing) {
    // Reading /proc/self/mem from its start fails, for root as well.
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/mem"), path_));
    ASSERT_TRUE(sl::ListFileExists(path_));
    inv::InventoryModel model;
    const auto error = sl::ReadServerList(path_, model);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->path, path_);
    EXPECT_FALSE(error->reason.isEmpty());
    EXPECT_EQ(model.Count(), 0);
}

TEST_F(ListFile, AFileThatCannotBeOpenedIsAnErrorNamingTheReason) {
    write("Srv1\r\n");
    ASSERT_TRUE(QFile::remove(path_));  // gone between the look and the read
    inv::InventoryModel model;
    const auto error = sl::ReadServerList(path_, model);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->path, path_);
    EXPECT_TRUE(error->reason.contains(QStringLiteral("No such file"), Qt::CaseInsensitive))
        << error->reason.toStdString();
    EXPECT_EQ(model.Count(), 0);
}

TEST_F(ListFile, OnlyAFileCountsAsPresent) {
    EXPECT_FALSE(sl::ListFileExists(path_));  // nothing there
    ASSERT_TRUE(QDir(dir_.path()).mkdir(sl::kListFileName));
    EXPECT_FALSE(sl::ListFileExists(path_));  // a folder
    ASSERT_TRUE(QDir(dir_.path()).rmdir(sl::kListFileName));
    ASSERT_EQ(mkfifo(QFile::encodeName(path_).constData(), 0600), 0);
    EXPECT_FALSE(sl::ListFileExists(path_));  // a pipe would block the start
    ASSERT_TRUE(QFile::remove(path_));
    ASSERT_TRUE(QFile::link(dir_.filePath("nowhere"), path_));
    EXPECT_FALSE(sl::ListFileExists(path_));  // a dangling link
    ASSERT_TRUE(QFile::remove(path_));

    const QString target = dir_.filePath("real.txt");
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    ASSERT_TRUE(QFile::setPermissions(target, QFileDevice::ReadOwner));
    ASSERT_TRUE(QFile::link(target, path_));
    EXPECT_TRUE(sl::ListFileExists(path_));  // a read-only file behind a link
}
