// The mark-up walk over prepared main tables.
#include "markup/markup_walk.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <limits>
#include <string>
#include <vector>

#include "tests/markup/table_fixture.h"

namespace tarnwick::markup {
namespace {

using inventory::InventoryModel;
using testing::addColumns;
using testing::addDrive;
using testing::addServer;

// One row of the result as "text|key|flag|sub1|...|sub8|reporticon".
std::string describe(const InventoryModel& m, int i) {
    std::string s = m.Text(i).toStdString() + '|' + m.IconKey(i).toStdString() + '|' +
                    (m.DisplayFlag(i) ? "bold" : "plain");
    for (int n = 1; n <= 8; ++n) s += '|' + m.SubItemText(i, n).toStdString();
    return s + '|' + m.SubItemReportIcon(i, 1).toStdString();
}

std::vector<std::string> names(const InventoryModel& m) {
    std::vector<std::string> out;
    for (int i = 1; i <= m.Count(); ++i) out.push_back(m.Text(i).toStdString());
    return out;
}

using Names = std::vector<std::string>;

MarkupConditions percent(float threshold) {
    MarkupConditions c;
    c.threshold = threshold;
    return c;
}

MarkupConditions megabytes(float threshold) {
    MarkupConditions c;
    c.mode = ThresholdMode::Megabytes;
    c.threshold = threshold;
    return c;
}

class MarkupWalkTest : public ::testing::Test {
  protected:
    MarkupWalkTest() {
        addColumns(table);
        addColumns(marked);
    }
    InventoryModel table;
    InventoryModel marked;
    // Qt's own checker over the list every walk fills anew; the first fault ends the test.
    QAbstractItemModelTester checker{&marked,
                                     QAbstractItemModelTester::FailureReportingMode::Fatal};
    Names run(const MarkupConditions& c) {
        MarkupWalk(c, table, marked);
        return names(marked);
    }
};

TEST_F(MarkupWalkTest, InitialConditionsListTheLowDriveWithExactTexts) {
    addServer(table, "SRV1", "127.0.0.1:4450");
    addDrive(table, "C", "07.5", "NTFS", "75MB", "925MB", "1000MB", "SYSTEM", "\\\\127.0.0.1\\C$");
    addDrive(table, "D", "40.0", "NTFS", "400MB", "600MB", "1000MB", "DATA", "\\\\127.0.0.1\\D$");

    EXPECT_EQ(MarkupWalk(MarkupConditions{}, table, marked), 1);
    ASSERT_EQ(marked.Count(), 2);
    // The server row: always "SVR", its address, no "IP" icon, no flag.
    EXPECT_EQ(describe(marked, 1), "SRV1|SVR|plain|127.0.0.1:4450||||||||");
    // The drive row: the flag on, sub-item 1 empty, the rest copied.
    EXPECT_EQ(describe(marked, 2),
              "C:|DRV|bold||07.5|NTFS|75MB|925MB|1000MB|SYSTEM|\\\\127.0.0.1\\C$|");
    for (int i = 1; i <= 2; ++i) EXPECT_EQ(marked.SubItemCount(i), 8);
}

TEST_F(MarkupWalkTest, ComparesStrictlyInSinglePrecision) {
    addServer(table, "S", "a");
    addDrive(table, "C", "15.0", "NTFS");          // at the threshold: not below
    addDrive(table, "D", "14.9", "NTFS");          // below
    addDrive(table, "E", "14.999999999", "NTFS");  // 15 once in single precision
    addDrive(table, "F", "15.1", "NTFS");
    EXPECT_EQ(run(percent(15)), (Names{"S", "D:"}));
}

TEST_F(MarkupWalkTest, ServersWithoutMarkedDrivesAreLeftOutAlsoWhenLast) {
    addServer(table, "A", "a");
    addDrive(table, "C", "50.0", "NTFS");
    addServer(table, "B", "b");
    addDrive(table, "C", "05.0", "NTFS");
    addDrive(table, "D", "90.0", "NTFS");
    addDrive(table, "E", "01.0", "FAT32");
    addServer(table, "C", "c");
    addDrive(table, "C", "60.0", "NTFS");
    addServer(table, "D", "d");
    addDrive(table, "C", "70.0", "NTFS");
    EXPECT_EQ(run(MarkupConditions{}), (Names{"B", "C:", "E:"}));
}

TEST_F(MarkupWalkTest, UnreachedServersAreNeverListed) {
    addServer(table, "DOWN1", "x", inventory::kKeyServerDisabled);
    addServer(table, "UP", "u");
    addDrive(table, "C", "03.0", "NTFS");
    addServer(table, "DOWN2", "y", inventory::kKeyServerDisabled);
    addServer(table, "DOWN3", "z", inventory::kKeyServerDisabled);
    EXPECT_EQ(run(MarkupConditions{}), (Names{"UP", "C:"}));
}

TEST_F(MarkupWalkTest, AServerStillMarkedDisabledIsListedAsReached) {
    addServer(table, "S", "s", inventory::kKeyServerDisabled);
    addDrive(table, "C", "03.0", "NTFS");
    run(MarkupConditions{});
    ASSERT_EQ(marked.Count(), 2);
    EXPECT_EQ(marked.IconKey(1), inventory::kKeyServer);
}

TEST_F(MarkupWalkTest, OnlyTheFourFileSystemNamesAreEverConsidered) {
    addServer(table, "S", "s");
    int letter = 0;
    for (const char* fs : {"FAT", "UDF", "exFAT", "ntfs", "Fat32", "", "NTFS "})
        addDrive(table, QString(QChar(u'C' + letter++)), "00.1", fs);
    MarkupConditions none = percent(100);
    none.ignoreCDFS = false;
    EXPECT_EQ(run(none), Names{});
    MarkupConditions all = percent(100);
    all.ignoreCDFS = all.ignoreFAT16 = all.ignoreFAT32 = all.ignoreNTFS = true;
    EXPECT_EQ(run(all), Names{});
}

TEST_F(MarkupWalkTest, EachTickedFileSystemIsIgnored) {
    addServer(table, "S", "s");
    addDrive(table, "C", "01.0", "FAT16");
    addDrive(table, "D", "01.0", "CDFS");
    addDrive(table, "E", "01.0", "FAT32");
    addDrive(table, "F", "01.0", "NTFS");
    struct Case {
        bool fat16, cdfs, fat32, ntfs;
        Names expected;
    };
    const Case cases[] = {
        {false, true, false, false, {"S", "C:", "E:", "F:"}},  // the initial ticks
        {false, false, false, false, {"S", "C:", "D:", "E:", "F:"}},
        {true, false, false, false, {"S", "D:", "E:", "F:"}},
        {false, false, true, false, {"S", "C:", "D:", "F:"}},
        {false, false, false, true, {"S", "C:", "D:", "E:"}},
        {true, true, true, true, {}},
    };
    for (const Case& c : cases) {
        MarkupConditions cond;
        cond.ignoreFAT16 = c.fat16;
        cond.ignoreCDFS = c.cdfs;
        cond.ignoreFAT32 = c.fat32;
        cond.ignoreNTFS = c.ntfs;
        EXPECT_EQ(run(cond), c.expected) << c.fat16 << c.cdfs << c.fat32 << c.ntfs;
    }
}

TEST_F(MarkupWalkTest, MegabyteModeComparesFreeMegabytes) {
    addServer(table, "S", "s");
    addDrive(table, "C", "01.0", "NTFS", "1536MB");
    addDrive(table, "D", "99.0", "NTFS", "499MB");
    addDrive(table, "E", "50.0", "NTFS", "500MB");
    EXPECT_EQ(run(megabytes(500)), (Names{"S", "D:"}));
}

TEST_F(MarkupWalkTest, ADecimalCommaComparesOnlyTheIntegerPart) {
    addServer(table, "S", "s");
    addDrive(table, "C", "07,5", "NTFS");  // reads as 7
    EXPECT_EQ(run(percent(7)), Names{});
    marked.Clear();
    EXPECT_EQ(run(percent(7.5f)), (Names{"S", "C:"}));
}

TEST_F(MarkupWalkTest, EmptyTableGivesEmptyList) {
    EXPECT_EQ(MarkupWalk(MarkupConditions{}, table, marked), 0);
    EXPECT_EQ(marked.Count(), 0);
}

TEST_F(MarkupWalkTest, RowsOfOtherKindsAreSkipped) {
    addServer(table, "S", "s");
    addDrive(table, "C", "01.0", "NTFS", "1MB", "1MB", "2MB", "L", "x", "HDD");
    addDrive(table, "D", "01.0", "NTFS", "1MB", "1MB", "2MB", "L", "x", "drv");
    const int odd = table.Add("NOTE", QString());
    inventory::LsvItemInit(table, odd);
    addDrive(table, "E", "01.0", "NTFS");
    // A row of no kind does not end the server's group.
    EXPECT_EQ(run(MarkupConditions{}), (Names{"S", "E:"}));
}

TEST_F(MarkupWalkTest, ThresholdsOutsideTheSingleRangeDoNotBreakTheWalk) {
    addServer(table, "S", "s");
    addDrive(table, "C", "1e300", "NTFS");  // infinite in single precision
    addDrive(table, "D", "99.0", "NTFS");
    EXPECT_EQ(run(percent(std::numeric_limits<float>::infinity())), (Names{"S", "D:"}));
    marked.Clear();
    EXPECT_EQ(run(megabytes(-20)), Names{});
}

TEST_F(MarkupWalkTest, LeavesTheMainTableAsItWas) {
    addServer(table, "S", "s");
    addDrive(table, "C", "01.0", "NTFS");
    addServer(table, "T", "t", inventory::kKeyServerDisabled);
    std::vector<std::string> before;
    for (int i = 1; i <= table.Count(); ++i) before.push_back(describe(table, i));
    run(MarkupConditions{});
    std::vector<std::string> after;
    for (int i = 1; i <= table.Count(); ++i) after.push_back(describe(table, i));
    EXPECT_EQ(before, after);
}

}  // namespace
}  // namespace tarnwick::markup
