// "Bye.", the window's unload, "Edit Server List (Restart Required)" and the
// About entry.

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "app/dlg_about.h"
#include "ui/forms.h"
#include "tests/app/window_fixture.h"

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
    const QString awkward = dir_.path() + QStringLiteral("/a folder; $(rm -rf x) 'quoted'");
    ASSERT_TRUE(QDir().mkpath(awkward));
    frmM& w = open(awkward);
    w.show();
    messages_.clear();
    w.btnEditLst->click();
    ASSERT_EQ(started_.size(), 1u);
    EXPECT_EQ(started_[0].first, QStringLiteral("xdg-open"));
    EXPECT_EQ(started_[0].second, QStringList{awkward + QStringLiteral("/Pelmox.txt")});
    EXPECT_TRUE(messages_.empty());
}

TEST_F(Commands, AnEditorThatCannotBeStartedIsReported) {
    frmM& w = shown();
    startSucceeds_ = false;
    w.btnEditLst->click();
    ASSERT_EQ(started_.size(), 1u);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].icon, ui::MsgIcon::Critical);
    EXPECT_EQ(messages_[0].title, QStringLiteral("Pelmox"));
    EXPECT_TRUE(messages_[0].text.startsWith(listPath() + QStringLiteral("\n\n")));
    EXPECT_TRUE(w.isVisible());
}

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
