// "Bye.", the window's unload, "Edit Server List (Restart Required)" and the
// About entry.

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/dlg_about.h"
#include "tests/app/window_fixture.h"
#include "ui/forms.h"

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace tarnwick::app {
namespace {

using testing_support::WindowTest;

// A window of the program that says when it goes.
class Loaded : public QDialog {
  public:
    Loaded(QWidget* parent, QString name, std::vector<QString>& gone)
        : QDialog(parent), name_(std::move(name)), gone_(gone) {
        ui::Forms::loaded(this);
    }
    ~Loaded() override { gone_.push_back(name_); }

  private:
    QString name_;
    std::vector<QString>& gone_;
};

class Commands : public WindowTest {
  protected:
    frmM& shown() {
        writeList("Srv1\n");
        frmM& w = open();
        w.show();
        return w;
    }
};

TEST_F(Commands, ByeUnloadsEveryOtherWindowMostRecentFirstHiddenOnesToo) {
    frmM& w = shown();
    std::vector<QString> gone;
    auto* conditions = new Loaded(&w, "conditions", gone);  // loaded, then only hidden
    conditions->show();
    conditions->hide();
    auto* other = new Loaded(nullptr, "unowned", gone);
    other->show();
    auto* last = new Loaded(&w, "last", gone);
    last->show();
    QPointer<QWidget> guard(&w);

    w.btnExit->click();

    EXPECT_EQ(gone, (std::vector<QString>{"last", "unowned", "conditions"}));
    ASSERT_FALSE(guard.isNull());  // the main window itself goes with the program
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(w.isUnloading());
    const auto left = ui::Forms::all();
    EXPECT_EQ(left, std::vector<QWidget*>{&w});
}

TEST_F(Commands, TheCloseBoxUnloadsTheSameWay) {
    frmM& w = shown();
    std::vector<QString> gone;
    new Loaded(&w, "hidden", gone);
    EXPECT_TRUE(w.close());
    EXPECT_EQ(gone, std::vector<QString>{"hidden"});
}

TEST_F(Commands, EditOpensTheListInTheEditorWithThePathAsOneArgument) {
    const QString awkward =
        folder() + QStringLiteral("a folder; $(rm -rf x) 'quoted' サーバー 一覧");
    ASSERT_TRUE(QDir().mkpath(awkward));
    frmM& w = open(awkward);
    w.show();
    const QString path = awkward + QDir::separator() + QStringLiteral("Pelmox.txt");
    QFile list(path);
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.close();
    messages_.clear();
    w.btnEditLst->click();
#ifdef Q_OS_WIN
    // The desktop's own choice for the file, and nothing started besides.
    EXPECT_EQ(shellOpened_, QStringList{path});
    EXPECT_TRUE(started_.empty());
#else
    ASSERT_EQ(started_.size(), 1u);
    EXPECT_EQ(started_[0].first, QStringLiteral("xdg-open"));
    EXPECT_EQ(started_[0].second, QStringList{path});
#endif
    EXPECT_TRUE(messages_.empty());
}

#ifdef Q_OS_WIN
TEST_F(Commands, WhereTheDesktopCannotOpenTheListNotepadGetsItsPath) {
    frmM& w = shown();
    shellOpenSucceeds_ = false;
    w.btnEditLst->click();
    EXPECT_EQ(shellOpened_, QStringList{listPath()});
    ASSERT_EQ(started_.size(), 1u);
    EXPECT_EQ(started_[0].first, QStringLiteral("notepad.exe"));
    EXPECT_EQ(started_[0].second, QStringList{listPath()});
    EXPECT_TRUE(messages_.empty());
}
#endif

TEST_F(Commands, AnEditorThatCannotBeStartedIsReported) {
    frmM& w = shown();
    startSucceeds_ = false;
    shellOpenSucceeds_ = false;
    w.btnEditLst->click();
    ASSERT_EQ(started_.size(), 1u);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].icon, ui::MsgIcon::Critical);
    EXPECT_EQ(messages_[0].title, QStringLiteral("Pelmox"));
    EXPECT_TRUE(messages_[0].text.startsWith(listPath() + QStringLiteral("\n\n")));
    EXPECT_TRUE(w.isVisible());
}

TEST_F(Commands, EditWithoutAListAsksAndNoLeavesEverythingAsItWas) {
    frmM& w = open();  // no list: the sample servers
    w.show();
    messages_.clear();
    answerYes_ = false;
    w.btnEditLst->click();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].buttons, ui::MsgButtons::YesNo);
    EXPECT_EQ(messages_[0].icon, ui::MsgIcon::Question);
    EXPECT_TRUE(messages_[0].text.startsWith(listPath() + QStringLiteral("\n\n")));
    EXPECT_TRUE(opened().empty());
    EXPECT_FALSE(QFileInfo::exists(listPath()));
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

TEST_F(Commands, EditWithoutAListCreatesAnEmptyOneOnYesAndOpensIt) {
    frmM& w = open();
    w.show();
    messages_.clear();
    w.btnEditLst->click();
    ASSERT_EQ(messages_.size(), 1u);  // the question alone
    EXPECT_EQ(messages_[0].buttons, ui::MsgButtons::YesNo);
    const QFileInfo list(listPath());
    ASSERT_TRUE(list.isFile());
    EXPECT_EQ(list.size(), 0);
    EXPECT_EQ(opened(), QStringList{listPath()});
    // The sample rows stay: the list is read at the next start.
    EXPECT_EQ(w.inventory().Count(), 2);
}

TEST_F(Commands, AListThatCannotBeCreatedIsReported) {
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("ro")));
    const QString ro = folder() + QStringLiteral("ro");
    frmM& w = open(ro);
    // A folder where the file should be: creating it fails for root too. (A
    // folder the user cannot write would send a normal user to a list of his own.)
    ASSERT_TRUE(QDir(ro).mkdir(QStringLiteral("Pelmox.txt")));
    messages_.clear();
    w.btnEditLst->click();
    ASSERT_EQ(messages_.size(), 2u);
    EXPECT_EQ(messages_[1].icon, ui::MsgIcon::Critical);
    EXPECT_TRUE(
        messages_[1].text.startsWith(ro + QDir::separator() + QStringLiteral("Pelmox.txt\n\n")));
    EXPECT_TRUE(messages_[1].text.contains(QStringLiteral("could not be created")));
    EXPECT_TRUE(opened().empty());
}

TEST_F(Commands, EditOpensTheUsersOwnListWhenThatIsTheList) {
    writeList("Srv1\n");
    writePersonalList("mine\n");
    frmM& w = open();
    w.btnEditLst->click();
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(opened(), QStringList{personalListPath()});
}

// A list the user cannot write, as on an installed system where it is the
// administrator's. Permissions mean nothing to root: these run as another
// account (a CTest entry of their own). On Windows the file's read-only
// attribute holds for every account.
class ReadOnlyList : public Commands {
  protected:
    void SetUp() override {
        Commands::SetUp();
#ifndef Q_OS_WIN
        if (::geteuid() == 0) GTEST_SKIP() << "root may write any file; run as another account";
#endif
        writeList("admin1,10.0.0.1\nadmin2\n");
        ASSERT_TRUE(QFile::setPermissions(listPath(), QFile::ReadOwner | QFile::ReadOther));
        ASSERT_FALSE(QFileInfo(listPath()).isWritable());
    }
};

TEST_F(ReadOnlyList, EditOffersACopyOfTheUsersOwnAndOpensIt) {
    frmM& w = open();
    w.btnEditLst->click();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].buttons, ui::MsgButtons::YesNo);
    EXPECT_TRUE(messages_[0].text.startsWith(listPath() + QStringLiteral("\n\n")));
    EXPECT_TRUE(messages_[0].text.contains(personalListPath()));
    QFile copy(personalListPath());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("admin1,10.0.0.1\nadmin2\n"));
    EXPECT_TRUE(QFileInfo(personalListPath()).isWritable());
    EXPECT_EQ(opened(), QStringList{personalListPath()});
    // The copy is the list from the next start.
    window_.reset();
    messages_.clear();
    EXPECT_EQ(open().p_ListPath, personalListPath());
}

TEST_F(ReadOnlyList, NoToTheCopyWritesNothingAndOpensNothing) {
    answerYes_ = false;
    frmM& w = open();
    w.btnEditLst->click();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(personalListPath()));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(personalListPath()).absolutePath()));
    EXPECT_TRUE(opened().empty());
}

TEST_F(ReadOnlyList, ACopyThatCannotBeMadeIsReported) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "a folder's read-only attribute does not stop Windows from writing in it";
#endif
    // Where the user's folder should go, a file that nobody may replace.
    ASSERT_TRUE(QFile::setPermissions(config_.path(), QFile::ReadOwner | QFile::ExeOwner));
    frmM& w = open();
    w.btnEditLst->click();
    QFile::setPermissions(config_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_EQ(messages_.size(), 2u);
    EXPECT_EQ(messages_[1].icon, ui::MsgIcon::Critical);
    EXPECT_TRUE(messages_[1].text.startsWith(personalListPath() + QStringLiteral("\n\n")));
    EXPECT_TRUE(opened().empty());
}

TEST_F(ReadOnlyList, WithoutAListInAFolderTheUserCannotWriteTheNewOneIsTheUsersOwn) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "a folder's read-only attribute does not stop Windows from writing in it";
#endif
    ASSERT_TRUE(QFile::remove(listPath()));
    ASSERT_TRUE(QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::ExeOwner));
    frmM& w = open();
    messages_.clear();
    w.btnEditLst->click();
    QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_TRUE(messages_[0].text.startsWith(personalListPath() + QStringLiteral("\n\n")));
    EXPECT_TRUE(QFileInfo(personalListPath()).isFile());
    EXPECT_EQ(opened(), QStringList{personalListPath()});
}

#ifndef Q_OS_WIN
// The real opener replaced by a script of the same name in front of PATH,
// which notes its arguments and ends with the given status. (Windows has no
// opener process to watch: ShellExecute answers at once.)
struct OpenerCase {
    const char* name;
    int status;
    const char* reason;  // empty: no message
};

class OpenerExit : public Commands, public ::testing::WithParamInterface<OpenerCase> {
  protected:
    void SetUp() override {
        Commands::SetUp();
        ui::setProcessStarter({});
        ASSERT_TRUE(bin_.isValid());
        QFile opener(bin_.filePath(QStringLiteral("xdg-open")));
        ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
        opener.write(QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1.tmp'\n"
                                    "mv '%1.tmp' '%1'\nexit %2\n")
                         .arg(seenFile(), QString::number(GetParam().status))
                         .toUtf8());
        opener.close();
        ASSERT_TRUE(opener.setPermissions(opener.permissions() | QFile::ExeOwner));
        path_ = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin_.path()) + ":" + path_);
    }
    void TearDown() override {
        qputenv("PATH", path_);
        Commands::TearDown();
    }
    [[nodiscard]] QString seenFile() const { return bin_.filePath(QStringLiteral("seen")); }

    QTemporaryDir bin_;
    QByteArray path_;
};

TEST_P(OpenerExit, AFailureTheOpenerReportsIsShownWithTheFileAndTheReason) {
    frmM& w = shown();
    messages_.clear();
    w.btnEditLst->click();
    EXPECT_TRUE(messages_.empty());  // nothing until the opener has ended
    QFile seen(seenFile());
    QTRY_VERIFY_WITH_TIMEOUT(seen.exists(), 10000);
    ASSERT_TRUE(seen.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(seen.readAll()), listPath());
    if (*GetParam().reason == 0) {
        QTest::qWait(300);
        EXPECT_TRUE(messages_.empty());
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(messages_.size(), std::size_t{1}, 10000);
    EXPECT_EQ(messages_[0].icon, ui::MsgIcon::Critical);
    EXPECT_EQ(messages_[0].title, QStringLiteral("Pelmox"));
    EXPECT_TRUE(messages_[0].text.startsWith(listPath() + QStringLiteral("\n\n")));
    EXPECT_TRUE(messages_[0].text.contains(QString::fromUtf8(GetParam().reason)))
        << messages_[0].text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, OpenerExit,
    ::testing::Values(OpenerCase{"opened", 0, ""},
                      OpenerCase{"syntax", 1, "did not accept its command line (status 1)"},
                      OpenerCase{"missing", 2, "the file was not found (status 2)"},
                      OpenerCase{"noApplication", 3, "no application for text files was found"},
                      OpenerCase{"failed", 4, "the application for text files failed (status 4)"},
                      OpenerCase{"other", 9, "the opener ended with status 9"}),
    [](const auto& info) { return std::string(info.param.name); });
#endif

TEST_F(Commands, AboutShowsTheBoxModallyOverTheWindowAndUnloadsItAfterwards) {
    frmM& w = shown();
    QPointer<dlgAbout> seen;
    bool modal = false;
    QWidget* owner = nullptr;
    QString caption;
    QTimer::singleShot(0, [&] {
        seen = qobject_cast<dlgAbout*>(QApplication::activeModalWidget());
        if (!seen) {
            if (QWidget* other = QApplication::activeModalWidget()) other->close();
            return;
        }
        modal = seen->isModal();
        owner = seen->parentWidget();
        caption = seen->windowTitle();
        seen->cmdOK->click();
    });
    w.mnuAbout->trigger();

    EXPECT_TRUE(modal);
    EXPECT_EQ(owner, &w);
    EXPECT_EQ(caption, QStringLiteral("Pelmoxのﾊﾞｰｼﾞｮﾝ情報"));
    EXPECT_TRUE(seen.isNull());  // unloaded, not just hidden
}

TEST_F(Commands, TheProgramCanEndWhileTheAboutBoxIsUp) {
    frmM& w = shown();
    QPointer<QWidget> box;
    bool wasAbout = false;
    QTimer::singleShot(0, [&] {
        box = QApplication::activeModalWidget();
        wasAbout = qobject_cast<dlgAbout*>(box.data()) != nullptr;
        w.close();  // e.g. the desktop session ending
    });
    w.mnuAbout->trigger();
    EXPECT_TRUE(wasAbout);
    EXPECT_TRUE(box.isNull());
    EXPECT_FALSE(w.isVisible());
}

}  // namespace
}  // namespace tarnwick::app
