#include "app/dlg_about.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "inventory/image_list.h"
#include "ui/fitted_label.h"
#include "ui/forms.h"
#include "ui/message_box.h"
#include "ui/twips.h"

namespace tarnwick::app {

namespace {
// Each label keeps its designed place and may grow down to the next control,
// so that a desktop font with taller lines neither cuts a line nor runs it
// into the next one.
ui::FittedLabel* makeLabel(QWidget* parent, const char* name, const QString& text,
                           const QRect& geometry, int limit) {
    auto* label = new ui::FittedLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->place(geometry, limit);
    return label;
}
}  // namespace

dlgAbout::dlgAbout(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    ui::Forms::loaded(this);
    setObjectName(QStringLiteral("dlgAbout"));
    setModal(true);
    setFixedSize(ui::Px(5730), ui::Px(2820));

    picIcon = new QLabel(this);
    picIcon->setObjectName(QStringLiteral("picIcon"));
    const QPixmap picture = inventory::programIcon().pixmap(QSize(32, 32));
    picIcon->setPixmap(picture);
    picIcon->setGeometry(QRect(QPoint(ui::Px(240), ui::Px(240)), picture.size()));

    lblTitle = makeLabel(this, "lblTitle", QStringLiteral("ｱﾌﾟﾘｹｰｼｮﾝ ﾀｲﾄﾙ"),
                         ui::TwipsRect(1050, 240, 3885, 480), ui::Px(780));
    QFont titleFont = lblTitle->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    titleFont.setBold(true);
    lblTitle->setFont(titleFont);
    lblVersion = makeLabel(this, "lblVersion", QStringLiteral("ﾊﾞｰｼﾞｮﾝ"),
                           ui::TwipsRect(1050, 780, 3885, 225), ui::Px(1125));
    // Down to the etched rule.
    lblDescription =
        makeLabel(this, "lblDescription", QStringLiteral("Copyright (C) The Tarnwick developers."),
                  ui::TwipsRect(1050, 1125, 3885, 210), ui::Px(1605));
    lblDisclaimer =
        makeLabel(this, "lblDisclaimer",
                  QStringLiteral("免責事項・再配布については、ReadMe.txtを参照してください。"),
                  ui::TwipsRect(255, 1785, 3870, 345), ui::Px(2280));
    Label1 = makeLabel(this, "Label1", QStringLiteral("All rights reserved."),
                       ui::TwipsRect(240, 2280, 3870, 345), ui::Px(2820));

    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setGeometry(ui::TwipsRect(4245, 2040, 1380, 345));
    cmdOK->setDefault(true);
    cmdOK->setAutoDefault(true);
    connect(cmdOK, &QPushButton::clicked, this, &dlgAbout::cmdOK_Click);
    cmdOK->setFocus();

    Form_Load();
}

void dlgAbout::Form_Load() {
    if (parentWidget()) setWindowIcon(parentWidget()->windowIcon());
    const QString title = ui::kProgramTitle;
    setWindowTitle(title + QStringLiteral("のﾊﾞｰｼﾞｮﾝ情報"));
    lblVersion->setText(QStringLiteral("ﾊﾞｰｼﾞｮﾝ %1.%2.%3")
                            .arg(TARNWICK_VERSION_MAJOR)
                            .arg(TARNWICK_VERSION_MINOR)
                            .arg(TARNWICK_VERSION_PATCH));
    lblTitle->setText(title);
    for (ui::FittedLabel* label : {lblTitle, lblVersion}) label->fit();
}

void dlgAbout::cmdOK_Click() { done(QDialog::Accepted); }

// Esc and the close box act as the OK button.
void dlgAbout::reject() { cmdOK_Click(); }

void dlgAbout::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    // The etched rule: a grey line with a white one, two pixels high, below it.
    QPainter painter(this);
    painter.fillRect(QRect(QPoint(ui::Px(90), ui::Px(1605)), QPoint(ui::Px(5654), ui::Px(1605))),
                     QColor(0x80, 0x80, 0x80));
    painter.fillRect(
        QRect(QPoint(ui::Px(105), ui::Px(1620)), QPoint(ui::Px(5654), ui::Px(1620) + 1)),
        Qt::white);
}

}  // namespace tarnwick::app
