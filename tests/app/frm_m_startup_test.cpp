// Start-up: the program folder, the table's columns, the list file or the
// sample list, and the default drive letters.

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "tests/app/window_fixture.h"
#include "ui/forms.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace tarnwick::app {
namespace {

using testing_support::WindowTest;
namespace inv = inventory;

const QString kMissingText =
    QStringLiteral("このファイルが見つからないため、サンプルのサーバーリストを読み込みます。");

// Every server row has the same shape: its icon, eight sub-items, the
// address in the first with the "IP" picture.
void expectServerRow(const inv::InventoryModel& m, int i, const QString& name,
                     const QString& address) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_EQ(m.Text(i), name);
    EXPECT_EQ(m.IconKey(i), inv::kKeyServerDisabled);
    EXPECT_EQ(m.SubItemCount(i), 8);
    EXPECT_EQ(m.SubItemText(i, 1), address);
    EXPECT_EQ(m.SubItemReportIcon(i, 1), inv::kKeyAddress);
    for (int n = 2; n <= 8; ++n) EXPECT_TRUE(m.SubItemText(i, n).isEmpty());
    EXPECT_FALSE(m.DisplayFlag(i));
}

frmM* windowUnderConstruction() {
    const auto windows = ui::Forms::all();
    return windows.empty() ? nullptr : qobject_cast<frmM*>(windows.back());
}

class Startup : public WindowTest {};

TEST_F(Startup, AFolderNameThatLooksLikeMarkupIsShownAsWritten) {
#ifdef Q_OS_WIN
    // Windows names hold no angle brackets; entities are markup as well.
    const QString markup = folder() + QStringLiteral("&lt;b&gt;ops &amp; x");
#else
    const QString markup = folder() + QStringLiteral("<b>ops</b> & x");
#endif
    ASSERT_TRUE(QDir().mkpath(markup));
    ui::setMessageHandler({});  // the real box
    QString shown;
    Qt::TextFormat format = Qt::AutoText;
    int lines = 0;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        if (label) {
            shown = label->text();
            format = label->textFormat();
            lines = label->height() / label->fontMetrics().lineSpacing();
        }
        box->button(QMessageBox::Ok)->click();
    });
    open(markup);
    EXPECT_EQ(shown, markup + QDir::separator() + QStringLiteral("Pelmox.txt\n") +
                         personalListPath() + QStringLiteral("\n\n") + kMissingText);
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_GE(lines, 4);  // two paths, empty line, sentence
}

TEST_F(Startup, ReadsTheListFileIntoServerRowsWithoutAMessage) {
    writeList("Srv1,10.0.0.1\r\nSrv2\nSrv3 , 127.0.0.3:4450 \n");
    frmM& w = open();
    EXPECT_TRUE(messages_.empty());
    const auto& m = w.inventory();
    ASSERT_EQ(m.Count(), 3);
    expectServerRow(m, 1, "Srv1", "10.0.0.1");
    expectServerRow(m, 2, "Srv2", "Srv2");
    expectServerRow(m, 3, "Srv3 ", "127.0.0.3:4450");
    EXPECT_EQ(m.imageList(), &w.imageList());
    EXPECT_EQ(w.lsvM->model(), &w.inventory());
}

// Folders with blanks and Japanese names, as a Windows user's profile has them.
TEST_F(Startup, ReadsTheListInAFolderNamedWithBlanksAndJapanese) {
    const QString named = folder() + QStringLiteral("サーバー 一覧 (テスト)");
    ASSERT_TRUE(QDir().mkpath(named));
    writeFile(named + QDir::separator() + QStringLiteral("Pelmox.txt"), "Srv1,10.0.0.1\n");
    frmM& w = open(named);
    EXPECT_TRUE(messages_.empty()) << (messages_.empty() ? "" : messages_[0].text.toStdString());
    ASSERT_EQ(w.inventory().Count(), 1);
    expectServerRow(w.inventory(), 1, "Srv1", "10.0.0.1");
    EXPECT_EQ(w.p_ListPath, named + QDir::separator() + QStringLiteral("Pelmox.txt"));
}

TEST_F(Startup, AnEmptyListFileGivesAnEmptyTable) {
    writeList("");
    frmM& w = open();
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(w.inventory().Count(), 0);
    EXPECT_EQ(w.inventory().ColumnCount(), 9);
}

TEST_F(Startup, WithoutTheListFileItSaysSoThenLoadsExactlyTheTwoSamples) {
    int rowsWhenAsked = -1;
    bool imagesWhenAsked = true;
    onMessage_ = [&](const ui::MessageRequest&) {
        frmM* w = windowUnderConstruction();
        ASSERT_NE(w, nullptr);
        rowsWhenAsked = w->inventory().Count();
        imagesWhenAsked = w->inventory().imageList() != nullptr;
    };
    frmM& w = open();

    ASSERT_EQ(messages_.size(), 1u);
    // Both places a list was looked for, the program folder's first.
    EXPECT_EQ(messages_[0].text, listPath() + QStringLiteral("\n") + personalListPath() +
                                     QStringLiteral("\n\n") + kMissingText);
    EXPECT_EQ(messages_[0].title, QStringLiteral("Pelmox"));
    EXPECT_EQ(messages_[0].icon, ui::MsgIcon::Information);
    EXPECT_EQ(messages_[0].buttons, ui::MsgButtons::Ok);
    // The rows and the pictures come only after the message is dismissed.
    EXPECT_EQ(rowsWhenAsked, 0);
    EXPECT_FALSE(imagesWhenAsked);

    const auto& m = w.inventory();
    ASSERT_EQ(m.Count(), 2);
    expectServerRow(m, 2, "Server2", "Server2");
    EXPECT_EQ(m.Text(1), "Server1");
    const QStringList octets = m.SubItemText(1, 1).split(u'.');
    ASSERT_EQ(octets.size(), 4) << m.SubItemText(1, 1).toStdString();
    std::vector<int> o;
    for (const QString& part : octets) {
        bool ok = false;
        o.push_back(part.toInt(&ok));
        ASSERT_TRUE(ok && o.back() >= 0 && o.back() <= 255);
    }
    const bool privateRange =
        o[0] == 10 || (o[0] == 172 && o[1] >= 16 && o[1] <= 31) || (o[0] == 192 && o[1] == 168);
    EXPECT_TRUE(privateRange);
    expectServerRow(m, 1, "Server1", m.SubItemText(1, 1));
    EXPECT_EQ(m.imageList(), &w.imageList());
}

TEST_F(Startup, TheUsersOwnListWhenItExistsIsTheList) {
    writeList("folder1\nfolder2\n");
    writePersonalList("mine,10.0.0.7\n");
    frmM& w = open();
    EXPECT_TRUE(messages_.empty());
    ASSERT_EQ(w.inventory().Count(), 1);
    expectServerRow(w.inventory(), 1, "mine", "10.0.0.7");
    EXPECT_EQ(w.p_ListPath, personalListPath());
}

#ifdef Q_OS_WIN
// The user's own list is in the per-user application data folder.
TEST_F(Startup, TheUsersOwnListIsInTheApplicationDataFolder) {
    EXPECT_EQ(frmM::PersonalListPath(), config_.path() + QStringLiteral("\\tarnwick\\Pelmox.txt"));
    // Without %APPDATA% the system still knows the folder.
    qunsetenv("APPDATA");
    const QString known = frmM::PersonalListPath();
    EXPECT_TRUE(known.endsWith(QStringLiteral("\\tarnwick\\Pelmox.txt"))) << known.toStdString();
    EXPECT_FALSE(QDir::isRelativePath(known)) << known.toStdString();
    qputenv("APPDATA", config_.path().toLocal8Bit());
}

// The list is text in the ANSI code page: Shift_JIS (932) on a Japanese
// Windows, where ソ and 表 end in 0x5C, the byte of a backslash; Western
// European (1252) elsewhere, whose letters are no UTF-8.
TEST_F(Startup, TheListIsReadInTheAnsiCodePage) {
    const struct {
        UINT codePage;
        QByteArray bytes;
        QString name1, name2;
    } cases[] = {
        {932,
         "\x83\x54\x81\x5B\x83\x6F\x81\x5B\x82\x50,10.0.0."
         "1\r\n\x83\x5C\x83\x74\x83\x67\x95\x5C\r\n",
         QStringLiteral("サーバー１"), QStringLiteral("ソフト表")},
        {1252, "M\xFCller,10.0.0.1\r\n\xC9t\xE9\x80\r\n", QStringLiteral("Müller"),
         QStringLiteral("Été€")},
    };
    const UINT acp = GetACP();
    // The run that sets the system's code page says which.
    if (qEnvironmentVariableIsSet("TARNWICK_ANSI_CODE_PAGE"))
        ASSERT_EQ(acp, UINT(qEnvironmentVariableIntValue("TARNWICK_ANSI_CODE_PAGE")));
    for (const auto& c : cases) {
        if (c.codePage != acp) continue;
        writeList(c.bytes);
        frmM& w = open();
        EXPECT_TRUE(messages_.empty());
        ASSERT_EQ(w.inventory().Count(), 2);
        expectServerRow(w.inventory(), 1, c.name1, QStringLiteral("10.0.0.1"));
        expectServerRow(w.inventory(), 2, c.name2, c.name2);
        return;
    }
    GTEST_SKIP() << "no list here for the ANSI code page " << acp;
}

// The program folder's list counts only as a normal or read-only file.
TEST_F(Startup, AHiddenOrSystemListCountsAsMissing) {
    const struct {
        const char* what;
        DWORD attributes;
        bool counts;
    } cases[] = {
        {"normal", FILE_ATTRIBUTE_NORMAL, true},   {"read-only", FILE_ATTRIBUTE_READONLY, true},
        {"archive", FILE_ATTRIBUTE_ARCHIVE, true}, {"hidden", FILE_ATTRIBUTE_HIDDEN, false},
        {"system", FILE_ATTRIBUTE_SYSTEM, false},
    };
    const QString path = listPath();
    const auto* name = reinterpret_cast<const wchar_t*>(path.utf16());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        messages_.clear();
        SetFileAttributesW(name, FILE_ATTRIBUTE_NORMAL);
        writeList("Srv1\n");
        ASSERT_TRUE(SetFileAttributesW(name, c.attributes));
        // Windows reads "normal" back as the absence of every other attribute.
        const DWORD kept = c.attributes & ~DWORD(FILE_ATTRIBUTE_NORMAL);
        ASSERT_EQ(GetFileAttributesW(name) & kept, kept);
        frmM& w = open();
        if (c.counts) {
            EXPECT_TRUE(messages_.empty());
            ASSERT_EQ(w.inventory().Count(), 1);
            EXPECT_EQ(w.inventory().Text(1), "Srv1");
        } else {
            ASSERT_EQ(messages_.size(), 1u);
            EXPECT_TRUE(messages_[0].text.startsWith(listPath() + QStringLiteral("\n")));
            EXPECT_TRUE(messages_[0].text.endsWith(kMissingText));
            EXPECT_EQ(w.inventory().Count(), 2);
        }
        window_.reset();
    }
    SetFileAttributesW(name, FILE_ATTRIBUTE_NORMAL);
}
#endif

TEST_F(Startup, WithoutAListOfTheUsersOwnTheProgramFoldersIsRead) {
    writeList("folder1\n");
    // A folder where the user's list would be is no list.
    ASSERT_TRUE(QDir().mkpath(personalListPath()));
    frmM& w = open();
    EXPECT_TRUE(messages_.empty());
    ASSERT_EQ(w.inventory().Count(), 1);
    EXPECT_EQ(w.inventory().Text(1), "folder1");
    EXPECT_EQ(w.p_ListPath, listPath());
}

TEST_F(Startup, AFolderNamedLikeTheListCountsAsMissing) {
    ASSERT_TRUE(QDir(dir_.path()).mkdir("Pelmox.txt"));
    frmM& w = open();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_TRUE(messages_[0].text.endsWith(kMissingText));
    EXPECT_EQ(w.inventory().Count(), 2);
}

TEST_F(Startup, AnUnreadableListFileIsReportedAndLeavesAnEmptyUsableTable) {
#ifdef Q_OS_WIN
    // A file another program holds open without sharing it, for any account.
    const HANDLE locked = CreateFileW(reinterpret_cast<const wchar_t*>(listPath().utf16()),
                                      GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    frmM& w = open();
    CloseHandle(locked);
#else
    // Reading /proc/self/mem from its start fails, for root as well.
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/mem"), listPath()));
    frmM& w = open();
#endif
    ASSERT_EQ(messages_.size(), 1u);
    const auto& box = messages_[0];
    EXPECT_EQ(box.icon, ui::MsgIcon::Critical);
    EXPECT_EQ(box.title, QStringLiteral("Pelmox"));
    EXPECT_TRUE(box.text.startsWith(listPath() + QStringLiteral("\n\n"))) << box.text.toStdString();
    EXPECT_FALSE(box.text.contains(kMissingText));
    // The system's reason follows the file's name, as a sentence.
    EXPECT_GT(box.text.size(), listPath().size() + 40) << box.text.toStdString();
    EXPECT_TRUE(box.text.endsWith(QLatin1Char('.'))) << box.text.toStdString();

    EXPECT_EQ(w.inventory().Count(), 0);
    EXPECT_EQ(w.inventory().ColumnCount(), 9);
    EXPECT_EQ(w.inventory().imageList(), &w.imageList());
    EXPECT_TRUE(w.btnRefresAll->isEnabled());
    EXPECT_EQ(w.lstDrive1->item(0)->checkState(), Qt::Checked);
}

// A list beyond the reader's bounds (a 1 GiB line, too many lines, one line
// too long) is one box naming the file and the bound, then an empty table.
TEST_F(Startup, AListTooLargeIsOneBoxNamingTheBoundAndAnEmptyTable) {
    struct Case {
        const char* what;
        std::function<void(QFile&)> fill;
        const char* bound;
        const char* limitOf;
    };
    const Case cases[] = {
        {"a 1 GiB line", [](QFile& f) { ASSERT_TRUE(f.resize(qint64(1) << 30)); },
         "larger than 8 MiB", "server list"},
        {"200,001 blank lines",
         [](QFile& f) { ASSERT_EQ(f.write(QByteArray(200001, '\n')), 200001); },
         "more than 200,000 lines", "server list"},
        {"a line of 64 KiB and one byte",
         [](QFile& f) {
             const QByteArray bytes = "srv1\n" + QByteArray(65537, 's') + "\nsrv3\n";
             ASSERT_EQ(f.write(bytes), bytes.size());
         },
         "line 2 is longer than 64 KiB", "line of a server list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        messages_.clear();
        {
            QFile f(listPath());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            c.fill(f);
        }
        frmM& w = open();
        ASSERT_EQ(messages_.size(), 1u);
        const auto& box = messages_[0];
        EXPECT_EQ(box.icon, ui::MsgIcon::Critical);
        EXPECT_EQ(box.title, QStringLiteral("Pelmox"));
        EXPECT_TRUE(box.text.startsWith(listPath() + QStringLiteral("\n\n")))
            << box.text.toStdString();
        EXPECT_TRUE(box.text.contains(QLatin1String(c.bound))) << box.text.toStdString();
        // One sentence, ended.
        EXPECT_TRUE(box.text.endsWith(QLatin1String(c.bound) +
                                      QStringLiteral(", the limit for a ") +
                                      QLatin1String(c.limitOf) + QStringLiteral(".")))
            << box.text.toStdString();
        EXPECT_FALSE(box.text.endsWith(QStringLiteral(".."))) << box.text.toStdString();
        EXPECT_EQ(w.inventory().Count(), 0);
        EXPECT_TRUE(w.btnRefresAll->isEnabled());
        window_.reset();
    }
    QFile::remove(listPath());
}

TEST_F(Startup, TheProgramFolderEndsInExactlyOneSeparator) {
    writeList("");
    const struct {
        QString given;
        QString want;
    } cases[] = {
        {dir_.path(), folder()},
        {folder(), folder()},
#ifdef Q_OS_WIN
        // a drive's root already ends in its backslash
        {QStringLiteral("C:/"), QStringLiteral("C:\\")},
        {QStringLiteral("C:\\"), QStringLiteral("C:\\")},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given.toStdString());
        EXPECT_EQ(open(c.given).p_AppPath, c.want);
    }
}

TEST_F(Startup, TheProgramFolderIsTheExecutablesByDefault) {
    const QString expected = native(QCoreApplication::applicationDirPath()) + QDir::separator();
    frmM& w = open(QString());
    EXPECT_EQ(w.p_AppPath, expected);
    EXPECT_FALSE(w.p_AppPath.endsWith(QString(2, QDir::separator())));
}

TEST_F(Startup, TheTableHasTheNineColumnsWithTheirWidths) {
    writeList("");
    frmM& w = open();
    const QStringList headers = {"Server or Drive Name",
                                 "IP Address",
                                 "% FreeSpace",
                                 "FileSystem",
                                 "FreeSpaceMB",
                                 "UsedMB",
                                 "TotalMB",
                                 "VolumeLabel",
                                 "ShareName"};
    const std::vector<int> twips = {1600, 1470, 1000, 1000, 1000, 1000, 1000, 1000, 1000};
    QHeaderView* header = w.lsvM->header();
    ASSERT_EQ(header->count(), 9);
    for (int c = 0; c < 9; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(w.lsvM->model()->headerData(c, Qt::Horizontal).toString(), headers[c]);
        EXPECT_EQ(w.inventory().Column(c).widthTwips, twips[c]);
        EXPECT_EQ(header->sectionSize(c), qRound(twips[c] / 15.0));
    }
}

TEST_F(Startup, TicksTheLettersCToGAndNoOthers) {
    writeList("");
    frmM& w = open();
    QString letters, ticked;
    for (QListWidget* list : {w.lstDrive1, w.lstDrive2}) {
        ASSERT_EQ(list->count(), 12);
        for (int i = 0; i < list->count(); ++i) {
            const QListWidgetItem* item = list->item(i);
            letters += item->text();
            EXPECT_TRUE(item->flags() & Qt::ItemIsUserCheckable);
            if (item->checkState() == Qt::Checked) ticked += item->text();
        }
    }
    EXPECT_EQ(letters, QStringLiteral("CDEFGHIJKLMNOPQRSTUVWXYZ"));
    EXPECT_EQ(ticked, QStringLiteral("CDEFG"));
}

TEST_F(Startup, TheWindowCarriesTheProgramIconInBothSizes) {
    writeList("");
    frmM& w = open();
    const QList<QSize> sizes = w.windowIcon().availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    EXPECT_TRUE(sizes.contains(QSize(32, 32)));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Tarnwick"));
}

TEST_F(Startup, PsubLsvItemInitGivesANewRowItsEightSubItems) {
    writeList("");
    frmM& w = open();
    const int i = w.inventory().Add("C:", inv::kKeyDrive);
    w.psub_LsvItemInit(i);
    EXPECT_EQ(w.inventory().SubItemCount(i), 8);
    for (int n = 1; n <= 8; ++n) EXPECT_TRUE(w.inventory().SubItemText(i, n).isEmpty());
}

}  // namespace
}  // namespace tarnwick::app
