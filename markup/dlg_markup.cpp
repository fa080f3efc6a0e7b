#include "markup/dlg_markup.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>

#include "markup/frm_marked.h"
#include "markup/leading_number.h"
#include "markup/spinner_rule.h"
#include "ui/classic_look.h"
#include "ui/forms.h"
#include "ui/twips.h"

namespace tarnwick::markup {

namespace {

const QColor kBackground(0xC0, 0xFF, 0xC0);

// The box of the selected option looks like an input field, in the
// system's entry colours; the other blends into the dialog, black on its
// colour whatever the desktop's scheme.
void setLooksLikeInput(QLineEdit* box, bool input) {
    const QPalette system = QApplication::palette(box);
    QPalette p = box->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const QColor fixedText =
            group == QPalette::Disabled ? ui::kClassicDisabledText : ui::kClassicText;
        p.setColor(group, QPalette::Base,
                   input ? system.color(group, QPalette::Base) : kBackground);
        p.setColor(group, QPalette::Text, input ? system.color(group, QPalette::Text) : fixedText);
    }
    box->setPalette(p);
}

QScrollBar* spinner(QWidget* parent, const char* name, int maximum, const QRect& at) {
    auto* bar = new QScrollBar(Qt::Vertical, parent);
    bar->setObjectName(QString::fromLatin1(name));
    bar->setRange(0, maximum);
    bar->setSingleStep(1);
    bar->setPageStep(1);
    bar->setValue(1);
    bar->setFocusPolicy(Qt::StrongFocus);
    bar->setGeometry(at);
    // The desktop's scheme would draw black arrows on its dark face.
    ui::setClassicControlColours(bar);
    ui::setSpinnerLook(bar);
    return bar;
}

QLineEdit* numberBox(QWidget* parent, const char* name, const QString& text, const QRect& at) {
    auto* box = new QLineEdit(text, parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    box->setGeometry(at);
    return box;
}

QCheckBox* checkBox(QWidget* parent, const char* name, const QString& text, bool ticked,
                    const QRect& at) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(QString::fromLatin1(name));
    ui::setClassicIndicatorColours(box);
    box->setChecked(ticked);
    box->setGeometry(at);
    return box;
}

QPushButton* button(QWidget* parent, const char* name, const QString& text, const QRect& at) {
    auto* b = new ui::GraphicalButton(text, kBackground, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    b->setDefault(false);
    b->setGeometry(at);
    return b;
}

}  // namespace

dlgMarkup::dlgMarkup(const MarkupContext& context)
    : QDialog(context.owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                 Qt::WindowCloseButtonHint),
      context_(context) {
    ui::Forms::loaded(this);
    setObjectName(QStringLiteral("dlgMarkup"));
    setWindowTitle(QStringLiteral("Mark up conditions"));
    setFixedSize(ui::Px(4785), ui::Px(3195));
    if (context.owner) setWindowIcon(context.owner->windowIcon());

    // Window is what the frames, option buttons and check boxes draw on;
    // their text is black on it whatever the desktop's colour scheme.
    ui::setFixedBackground(this, kBackground);

    Frame1 = new ui::EtchedFrame(QStringLiteral("Lower than..."), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(ui::TwipsRect(240, 120, 2655, 1335));
    for (int i = 0; i < 2; ++i) {
        auto* opt = new QRadioButton(Frame1);
        opt->setObjectName(QStringLiteral("optLower(%1)").arg(i));
        opt->setAccessibleName(i == 0 ? QStringLiteral("%") : QStringLiteral("MB"));
        // On the fixed green the states must read apart under any scheme.
        ui::setClassicIndicatorColours(opt);
        opt->setGeometry(ui::TwipsRect(240, i == 0 ? 360 : 840, 300, 315));
        optLower[static_cast<std::size_t>(i)] = opt;
    }
    optLower[0]->setChecked(true);
    txtPercent =
        numberBox(Frame1, "txtPercent", QStringLiteral("15"), ui::TwipsRect(600, 360, 1095, 315));
    txtPercent->setReadOnly(true);
    scrPercent = spinner(Frame1, "scrPercent", 2, ui::TwipsRect(1695, 360, 255, 315));
    lblPercent = new QLabel(QStringLiteral("%"), Frame1);
    lblPercent->setObjectName(QStringLiteral("lblPercent"));
    lblPercent->setGeometry(ui::TwipsRect(2040, 360, 495, 315));
    txtMB = numberBox(Frame1, "txtMB", QStringLiteral("500"), ui::TwipsRect(600, 840, 1095, 315));
    scrMB = spinner(Frame1, "scrMB", 32767, ui::TwipsRect(1695, 840, 255, 315));
    lblMB = new QLabel(QStringLiteral("MB"), Frame1);
    lblMB->setObjectName(QStringLiteral("lblMB"));
    lblMB->setGeometry(ui::TwipsRect(2040, 840, 495, 315));

    Frame2 = new ui::EtchedFrame(QStringLiteral("Ignored file system"), this);
    Frame2->setObjectName(QStringLiteral("Frame2"));
    Frame2->setGeometry(ui::TwipsRect(240, 1680, 2655, 1335));
    chkCDFS = checkBox(Frame2, "chkCDFS", QStringLiteral("CDFS"), true,
                       ui::TwipsRect(240, 360, 1095, 315));
    chkFAT16 = checkBox(Frame2, "chkFAT16", QStringLiteral("FAT"), false,
                        ui::TwipsRect(1440, 360, 1095, 315));
    chkFAT32 = checkBox(Frame2, "chkFAT32", QStringLiteral("FAT32"), false,
                        ui::TwipsRect(240, 840, 1095, 315));
    chkNTFS = checkBox(Frame2, "chkNTFS", QStringLiteral("NTFS"), false,
                       ui::TwipsRect(1440, 840, 1095, 315));

    OKButton =
        button(this, "OKButton", QStringLiteral("Mark up"), ui::TwipsRect(3360, 240, 1215, 375));
    CancelButton =
        button(this, "CancelButton", QStringLiteral("Cancel"), ui::TwipsRect(3360, 720, 1215, 375));

    // The percentage row starts as the input field, the megabyte row blends in.
    setLooksLikeInput(txtPercent, true);
    setLooksLikeInput(txtMB, false);
    scrPercent->setEnabled(true);
    scrMB->setEnabled(false);

    QWidget* order[] = {optLower[0], optLower[1], scrPercent, scrMB,        chkCDFS,    chkFAT16,
                        chkFAT32,    chkNTFS,     OKButton,   CancelButton, txtPercent, txtMB};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);

    for (int i = 0; i < 2; ++i)
        connect(optLower[static_cast<std::size_t>(i)], &QRadioButton::toggled, this,
                [this, i](bool on) {
                    if (on) optLower_Click(i);
                });
    connect(scrPercent, &QScrollBar::valueChanged, this, &dlgMarkup::scrPercent_Change);
    connect(scrMB, &QScrollBar::valueChanged, this, &dlgMarkup::scrMB_Change);
    connect(OKButton, &QPushButton::clicked, this, &dlgMarkup::OKButton_Click);
    connect(CancelButton, &QPushButton::clicked, this, &dlgMarkup::CancelButton_Click);

    optLower[0]->setFocus();
}

dlgMarkup::~dlgMarkup() = default;

dlgMarkup* dlgMarkup::Loaded(const QWidget* owner) {
    if (!owner) return nullptr;
    for (auto* d : owner->findChildren<dlgMarkup*>(QString(), Qt::FindDirectChildrenOnly))
        if (!d->unloading_) return d;
    return nullptr;
}

void dlgMarkup::ShowModal(const MarkupContext& context) {
    dlgMarkup* dialog = Loaded(context.owner);
    if (!dialog) dialog = new dlgMarkup(context);
    dialog->exec();
}

MarkupConditions dlgMarkup::Conditions() const {
    MarkupConditions c;
    const bool percent = optLower[0]->isChecked();
    c.mode = percent ? ThresholdMode::Percent : ThresholdMode::Megabytes;
    c.threshold = ToSingle(LeadingNumber(percent ? txtPercent->text() : txtMB->text()));
    c.ignoreCDFS = chkCDFS->isChecked();
    c.ignoreNTFS = chkNTFS->isChecked();
    c.ignoreFAT16 = chkFAT16->isChecked();
    c.ignoreFAT32 = chkFAT32->isChecked();
    return c;
}

void dlgMarkup::optLower_Click(int index) {
    const bool percent = index == 0;
    setLooksLikeInput(txtPercent, percent);
    setLooksLikeInput(txtMB, !percent);
    scrPercent->setEnabled(percent);
    scrMB->setEnabled(!percent);
}

namespace {
// Applies the bar's move to its box and puts the bar back at rest, which
// raises the change once more with value 1 and changes nothing.
void spin(QScrollBar* bar, QLineEdit* box, double step, double limit) {
    const QString text = SpinnerRule(bar->value(), box->text(), step, limit);
    if (text != box->text()) box->setText(text);
    bar->setValue(1);
}
}  // namespace

void dlgMarkup::scrPercent_Change() { spin(scrPercent, txtPercent, kPercentStep, kPercentLimit); }

void dlgMarkup::scrMB_Change() { spin(scrMB, txtMB, kMegabyteStep, kMegabyteLimit); }

void dlgMarkup::OKButton_Click() {
    hide();
    frmMarked::Load(context_)->psub_Markup();
}

void dlgMarkup::CancelButton_Click() { hide(); }

void dlgMarkup::closeEvent(QCloseEvent* event) {
    QDialog::closeEvent(event);
    if (!event->isAccepted()) return;
    // The close box unloads: the next opening builds a fresh dialog. Deleted
    // once its modal loop has returned.
    unloading_ = true;
    deleteLater();
}

void dlgMarkup::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
        case Qt::Key_Enter:
        case Qt::Key_Return:
            event->ignore();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

}  // namespace tarnwick::markup
