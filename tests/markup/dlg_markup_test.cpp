// The conditions dialog on the offscreen platform.
#include "markup/dlg_markup.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>

#include "markup/frm_marked.h"
#include "tests/markup/window_fixture.h"
#include "ui/forms.h"

namespace tarnwick::markup {
namespace {

using testing::clickDown;
using testing::clickUp;
using testing::onNextModal;
using testing::runDeferredDeletes;

const QColor kGreen(0xC0, 0xFF, 0xC0);
QColor base(const QWidget* w) { return w->palette().color(QPalette::Base); }
QColor windowBackground() { return QApplication::palette().color(QPalette::Base); }

class DlgMarkupTest : public ::testing::Test {
  protected:
    // A loaded dialog, shown without modality so that the test can drive it.
    dlgMarkup& shown() {
        auto* d = new dlgMarkup(f.context());
        d->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(d));
        return *d;
    }
    void typeInto(QLineEdit* box, const QString& text) {
        box->selectAll();
        QTest::keyClick(box, Qt::Key_Delete);
        QTest::keyClicks(box, text);
    }
    testing::WindowFixture f;
    testing::ModalWatchdog watchdog;
};

TEST_F(DlgMarkupTest, LoadsInItsInitialState) {
    auto* d = new dlgMarkup(f.context());
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Mark up conditions"));
    EXPECT_EQ(d->parentWidget(), f.owner);
    EXPECT_EQ(d->windowIcon().cacheKey(), f.icon.cacheKey());
    EXPECT_EQ(dlgMarkup::Loaded(f.owner), d);
    // Fixed 4785 x 3195 twips, no minimise or maximise box.
    EXPECT_EQ(d->minimumSize(), QSize(319, 213));
    EXPECT_EQ(d->maximumSize(), QSize(319, 213));
    EXPECT_FALSE(d->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));

    EXPECT_TRUE(d->optLower[0]->isChecked());
    EXPECT_FALSE(d->optLower[1]->isChecked());
    EXPECT_EQ(d->txtPercent->text(), QStringLiteral("15"));
    EXPECT_TRUE(d->txtPercent->isReadOnly());
    EXPECT_EQ(d->txtMB->text(), QStringLiteral("500"));
    EXPECT_FALSE(d->txtMB->isReadOnly());
    for (QLineEdit* box : {d->txtPercent, d->txtMB})
        EXPECT_EQ(box->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_EQ(base(d->txtPercent), windowBackground());
    EXPECT_EQ(base(d->txtMB), kGreen);

    struct Bar {
        QScrollBar* bar;
        int maximum;
        bool enabled;
    };
    for (const Bar& b : {Bar{d->scrPercent, 2, true}, Bar{d->scrMB, 32767, false}}) {
        EXPECT_EQ(b.bar->orientation(), Qt::Vertical);
        EXPECT_EQ(b.bar->minimum(), 0);
        EXPECT_EQ(b.bar->maximum(), b.maximum);
        EXPECT_EQ(b.bar->value(), 1);
        EXPECT_EQ(b.bar->isEnabled(), b.enabled) << b.bar->objectName().toStdString();
    }

    struct Check {
        QCheckBox* box;
        const char* text;
        bool ticked;
    };
    for (const Check& c : {Check{d->chkCDFS, "CDFS", true}, Check{d->chkFAT32, "FAT32", false},
                           Check{d->chkFAT16, "FAT", false}, Check{d->chkNTFS, "NTFS", false}}) {
        EXPECT_EQ(c.box->text(), QString::fromLatin1(c.text));
        EXPECT_EQ(c.box->isChecked(), c.ticked) << c.text;
    }
    EXPECT_EQ(d->Frame1->title(), QStringLiteral("Lower than..."));
    EXPECT_EQ(d->Frame2->title(), QStringLiteral("Ignored file system"));
    EXPECT_EQ(d->lblPercent->text(), QStringLiteral("%"));
    EXPECT_EQ(d->lblMB->text(), QStringLiteral("MB"));
    EXPECT_EQ(d->OKButton->text(), QStringLiteral("Mark up"));
    EXPECT_EQ(d->CancelButton->text(), QStringLiteral("Cancel"));
}

TEST_F(DlgMarkupTest, ControlsHaveTheirNamesPlacesAndColours) {
    auto* d = new dlgMarkup(f.context());
    struct Named {
        QWidget* widget;
        const char* name;
    };
    for (const Named& n :
         {Named{d->optLower[0], "optLower(0)"}, Named{d->optLower[1], "optLower(1)"},
          Named{d->txtPercent, "txtPercent"}, Named{d->scrPercent, "scrPercent"},
          Named{d->txtMB, "txtMB"}, Named{d->scrMB, "scrMB"}, Named{d->chkCDFS, "chkCDFS"},
          Named{d->chkFAT32, "chkFAT32"}, Named{d->chkFAT16, "chkFAT16"},
          Named{d->chkNTFS, "chkNTFS"}, Named{d->Frame1, "Frame1"}, Named{d->Frame2, "Frame2"},
          Named{d->OKButton, "OKButton"}, Named{d->CancelButton, "CancelButton"}})
        EXPECT_EQ(n.widget->objectName(), QString::fromLatin1(n.name));

    // Twips / 15, the frames holding their controls.
    EXPECT_EQ(d->Frame1->geometry(), QRect(16, 8, 177, 89));
    EXPECT_EQ(d->Frame2->geometry(), QRect(16, 112, 177, 89));
    EXPECT_EQ(d->OKButton->geometry(), QRect(224, 16, 81, 25));
    EXPECT_EQ(d->CancelButton->geometry(), QRect(224, 48, 81, 25));
    for (QWidget* w : {static_cast<QWidget*>(d->optLower[0]), static_cast<QWidget*>(d->optLower[1]),
                       static_cast<QWidget*>(d->txtPercent), static_cast<QWidget*>(d->txtMB),
                       static_cast<QWidget*>(d->scrPercent), static_cast<QWidget*>(d->scrMB)})
        EXPECT_EQ(w->parentWidget(), d->Frame1) << w->objectName().toStdString();
    EXPECT_EQ(d->txtPercent->y(), 24);  // percent row at 360 twips
    EXPECT_EQ(d->txtMB->y(), 56);       // megabyte row at 840 twips
    for (QWidget* w : {d->chkCDFS, d->chkFAT32, d->chkFAT16, d->chkNTFS})
        EXPECT_EQ(w->parentWidget(), d->Frame2);

    // Green behind the dialog, its frames, options, check boxes and buttons.
    for (QWidget* w : {static_cast<QWidget*>(d), static_cast<QWidget*>(d->Frame1),
                       static_cast<QWidget*>(d->Frame2), static_cast<QWidget*>(d->optLower[0]),
                       static_cast<QWidget*>(d->optLower[1]), static_cast<QWidget*>(d->chkCDFS),
                       static_cast<QWidget*>(d->chkNTFS)})
        EXPECT_EQ(w->palette().color(QPalette::Window), kGreen) << w->objectName().toStdString();
    for (QPushButton* b : {d->OKButton, d->CancelButton}) {
        EXPECT_EQ(b->palette().color(QPalette::Button), kGreen);
        EXPECT_FALSE(b->isDefault());
        EXPECT_FALSE(b->autoDefault());
    }
}

TEST_F(DlgMarkupTest, FocusStartsOnTheFirstOptionAndTabFollowsTheOrder) {
    dlgMarkup& d = shown();
    EXPECT_EQ(d.focusWidget(), d.optLower[0]);

    const std::vector<QWidget*> expected = {d.optLower[0], d.optLower[1],  d.scrPercent, d.scrMB,
                                            d.chkCDFS,     d.chkFAT16,     d.chkFAT32,   d.chkNTFS,
                                            d.OKButton,    d.CancelButton, d.txtPercent, d.txtMB};
    std::vector<QWidget*> chain;
    QWidget* w = d.optLower[0];
    do {
        if (std::find(expected.begin(), expected.end(), w) != expected.end()) chain.push_back(w);
        w = w->nextInFocusChain();
    } while (w != d.optLower[0] && chain.size() < 20);
    EXPECT_EQ(chain, expected);

    // Real Tab presses reach the selected option of the pair only, and skip
    // the disabled megabyte spinner.
    d.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    const std::vector<QWidget*> visited = {d.scrPercent, d.chkCDFS,    d.chkFAT16,     d.chkFAT32,
                                           d.chkNTFS,    d.OKButton,   d.CancelButton, d.txtPercent,
                                           d.txtMB,      d.optLower[0]};
    std::vector<QWidget*> seen;
    for (std::size_t i = 0; i < visited.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(seen, visited);
}

TEST_F(DlgMarkupTest, OptionButtonsSwitchWhichRowLooksLikeAnInput) {
    dlgMarkup& d = shown();
    struct State {
        int option;
        QColor percentBase, mbBase;
        bool percentSpins, mbSpins;
    };
    for (const State& s : {State{1, kGreen, windowBackground(), false, true},
                           State{0, windowBackground(), kGreen, true, false},
                           State{1, kGreen, windowBackground(), false, true}}) {
        QRadioButton* opt = d.optLower[static_cast<std::size_t>(s.option)];
        QTest::mouseClick(opt, Qt::LeftButton, Qt::NoModifier, opt->rect().center());
        ASSERT_TRUE(opt->isChecked()) << s.option;
        EXPECT_EQ(base(d.txtPercent), s.percentBase) << s.option;
        EXPECT_EQ(base(d.txtMB), s.mbBase) << s.option;
        EXPECT_EQ(d.scrPercent->isEnabled(), s.percentSpins) << s.option;
        EXPECT_EQ(d.scrMB->isEnabled(), s.mbSpins) << s.option;
        // The percentage stays readable but is never typed into.
        EXPECT_TRUE(d.txtPercent->isReadOnly());
    }
}

TEST_F(DlgMarkupTest, PercentSpinnerStepsByOneBetweenZeroAndHundred) {
    dlgMarkup& d = shown();
    clickUp(d.scrPercent);
    EXPECT_EQ(d.txtPercent->text(), QStringLiteral("16"));
    EXPECT_EQ(d.scrPercent->value(), 1);
    clickDown(d.scrPercent);
    clickDown(d.scrPercent);
    EXPECT_EQ(d.txtPercent->text(), QStringLiteral("14"));
    EXPECT_EQ(d.scrPercent->value(), 1);

    d.txtPercent->setText(QStringLiteral("100"));
    clickUp(d.scrPercent);
    EXPECT_EQ(d.txtPercent->text(), QStringLiteral("100"));
    d.txtPercent->setText(QStringLiteral("0"));
    clickDown(d.scrPercent);
    EXPECT_EQ(d.txtPercent->text(), QStringLiteral("0"));
    EXPECT_EQ(d.scrPercent->value(), 1);
}

TEST_F(DlgMarkupTest, MegabyteSpinnerStepsWhatWasTyped) {
    dlgMarkup& d = shown();
    QTest::mouseClick(d.optLower[1], Qt::LeftButton, Qt::NoModifier,
                      d.optLower[1]->rect().center());
    ASSERT_TRUE(d.scrMB->isEnabled());

    typeInto(d.txtMB, QStringLiteral("750abc"));
    ASSERT_EQ(d.txtMB->text(), QStringLiteral("750abc"));
    clickUp(d.scrMB);
    EXPECT_EQ(d.txtMB->text(), QStringLiteral("800"));
    EXPECT_EQ(d.scrMB->value(), 1);

    d.txtMB->setText(QStringLiteral("9950"));
    clickUp(d.scrMB);
    EXPECT_EQ(d.txtMB->text(), QStringLiteral("10000"));
    clickUp(d.scrMB);
    EXPECT_EQ(d.txtMB->text(), QStringLiteral("10000"));

    d.txtMB->setText(QStringLiteral("30"));
    clickDown(d.scrMB);
    EXPECT_EQ(d.txtMB->text(), QStringLiteral("-20"));
    clickDown(d.scrMB);
    EXPECT_EQ(d.txtMB->text(), QStringLiteral("-20"));
    EXPECT_EQ(d.scrMB->value(), 1);
}

TEST_F(DlgMarkupTest, ADisabledSpinnerChangesNothing) {
    dlgMarkup& d = shown();  // percent mode: scrMB is disabled
    clickUp(d.scrMB);
    EXPECT_EQ(d.txtMB->text(), QStringLiteral("500"));
}

TEST_F(DlgMarkupTest, ConditionsComeStraightFromTheControls) {
    dlgMarkup& d = shown();
    MarkupConditions c = d.Conditions();
    EXPECT_EQ(c.mode, ThresholdMode::Percent);
    EXPECT_EQ(c.threshold, 15.0f);
    EXPECT_TRUE(c.ignoreCDFS);
    EXPECT_FALSE(c.ignoreFAT16 || c.ignoreFAT32 || c.ignoreNTFS);

    // In percent mode the megabyte box still takes typing; it counts once chosen.
    typeInto(d.txtMB, QStringLiteral("1 250MB"));
    EXPECT_EQ(d.Conditions().threshold, 15.0f);
    QTest::mouseClick(d.optLower[1], Qt::LeftButton, Qt::NoModifier,
                      d.optLower[1]->rect().center());
    for (QCheckBox* box : {d.chkCDFS, d.chkFAT16, d.chkFAT32, d.chkNTFS})
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(8, box->height() / 2));
    c = d.Conditions();
    EXPECT_EQ(c.mode, ThresholdMode::Megabytes);
    EXPECT_EQ(c.threshold, 1250.0f);
    EXPECT_FALSE(c.ignoreCDFS);
    EXPECT_TRUE(c.ignoreFAT16 && c.ignoreFAT32 && c.ignoreNTFS);
}

TEST_F(DlgMarkupTest, EnterAndEscapeHaveNoMeaning) {
    dlgMarkup& d = shown();
    d.activateWindow();
    for (QWidget* target :
         {static_cast<QWidget*>(d.optLower[0]), static_cast<QWidget*>(d.txtMB),
          static_cast<QWidget*>(d.OKButton), static_cast<QWidget*>(d.CancelButton)}) {
        target->setFocus();
        for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter})
            QTest::keyClick(target, key);
        EXPECT_TRUE(d.isVisible()) << target->objectName().toStdString();
    }
    runDeferredDeletes();
    EXPECT_EQ(dlgMarkup::Loaded(f.owner), &d);
    EXPECT_EQ(f.owner->findChild<frmMarked*>(), nullptr);
}

TEST_F(DlgMarkupTest, CancelHidesAndTheNextOpeningShowsTheEdits) {
    QPointer<dlgMarkup> first;
    onNextModal([&](QWidget* modal) {
        first = qobject_cast<dlgMarkup*>(modal);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->parentWidget(), f.owner);
        first->optLower[1]->click();
        first->txtMB->setText(QStringLiteral("700"));
        first->chkNTFS->click();
        first->CancelButton->click();
    });
    dlgMarkup::ShowModal(f.context());
    runDeferredDeletes();
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->isVisible());
    EXPECT_EQ(dlgMarkup::Loaded(f.owner), first.data());

    bool checked = false;
    onNextModal([&](QWidget* modal) {
        EXPECT_EQ(modal, first.data());
        EXPECT_TRUE(first->optLower[1]->isChecked());
        EXPECT_EQ(first->txtMB->text(), QStringLiteral("700"));
        EXPECT_TRUE(first->chkNTFS->isChecked());
        EXPECT_TRUE(first->scrMB->isEnabled());
        EXPECT_EQ(base(first->txtMB), windowBackground());
        checked = true;
        first->CancelButton->click();
    });
    dlgMarkup::ShowModal(f.context());
    EXPECT_TRUE(checked);
}

TEST_F(DlgMarkupTest, TheCloseBoxUnloadsAndTheNextOpeningStartsFresh) {
    QPointer<dlgMarkup> first;
    onNextModal([&](QWidget* modal) {
        first = qobject_cast<dlgMarkup*>(modal);
        ASSERT_TRUE(first);
        first->optLower[1]->click();
        first->txtPercent->setText(QStringLiteral("40"));
        first->chkCDFS->click();
        first->close();
    });
    dlgMarkup::ShowModal(f.context());
    EXPECT_EQ(dlgMarkup::Loaded(f.owner), nullptr);
    runDeferredDeletes();
    EXPECT_TRUE(first.isNull());

    bool checked = false;
    onNextModal([&](QWidget* modal) {
        auto* d = qobject_cast<dlgMarkup*>(modal);
        ASSERT_TRUE(d);
        EXPECT_TRUE(d->optLower[0]->isChecked());
        EXPECT_EQ(d->txtPercent->text(), QStringLiteral("15"));
        EXPECT_TRUE(d->chkCDFS->isChecked());
        EXPECT_FALSE(d->scrMB->isEnabled());
        EXPECT_EQ(d->focusWidget(), d->optLower[0]);
        checked = true;
        d->CancelButton->click();
    });
    dlgMarkup::ShowModal(f.context());
    EXPECT_TRUE(checked);
}

TEST_F(DlgMarkupTest, MarkUpHidesTheDialogAndShowsTheMarkedItemsOverTheOwner) {
    testing::addServer(f.table, "SRV1", "127.0.0.1");
    testing::addDrive(f.table, "C", "50.0", "NTFS", "400MB");
    testing::addDrive(f.table, "D", "90.0", "NTFS", "9000MB");
    testing::addServer(f.table, "SRV2", "127.0.0.2");
    testing::addDrive(f.table, "C", "80.0", "NTFS", "800MB");

    QPointer<dlgMarkup> dialog;
    bool sawResult = false;
    onNextModal([&](QWidget* modal) {
        dialog = qobject_cast<dlgMarkup*>(modal);
        ASSERT_TRUE(dialog);
        dialog->optLower[1]->click();
        dialog->txtMB->setText(QStringLiteral("500"));
        onNextModal([&](QWidget* next) {
            auto* marked = qobject_cast<frmMarked*>(next);
            ASSERT_TRUE(marked);
            EXPECT_FALSE(dialog->isVisible());
            EXPECT_EQ(marked->parentWidget(), f.owner);
            EXPECT_TRUE(marked->isVisible());
            const auto& rows = marked->marked();
            ASSERT_EQ(rows.Count(), 2);
            EXPECT_EQ(rows.Text(1), QStringLiteral("SRV1"));
            EXPECT_EQ(rows.Text(2), QStringLiteral("C:"));
            sawResult = true;
            marked->close();
        });
        dialog->OKButton->click();
    });
    dlgMarkup::ShowModal(f.context());
    EXPECT_TRUE(sawResult);
    runDeferredDeletes();
    // The dialog stays loaded and hidden; the result window is gone.
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dlgMarkup::Loaded(f.owner), dialog.data());
    EXPECT_EQ(f.owner->findChild<frmMarked*>(), nullptr);
}

TEST_F(DlgMarkupTest, AHiddenDialogIsUnloadedWithTheOtherWindows) {
    QPointer<dlgMarkup> d = new dlgMarkup(f.context());
    const auto all = ui::Forms::all();
    EXPECT_NE(std::find(all.begin(), all.end(), d.data()), all.end());
    ui::Forms::unloadAllExcept(f.owner);
    EXPECT_TRUE(d.isNull());
    EXPECT_EQ(dlgMarkup::Loaded(f.owner), nullptr);
}

}  // namespace
}  // namespace tarnwick::markup
