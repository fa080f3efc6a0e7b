#include "app/dlg_about.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <algorithm>

#include "inventory/image_list.h"
#include "platform/forms.h"
#include "platform/message_box.h"

namespace tarnwick::app {

namespace {
int px(int twips) { return qRound(twips / 15.0); }
QRect twipsRect(int left, int top, int width, int height) {
    return QRect(px(left), px(top), px(width), px(height));
}
QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, const QRect& geometry) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}
}  // namespace

dlgAbout::dlgAbout(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    platform::Forms::loaded(this);
    setObjectName(QStringLiteral("dlgAbout"));
    setModal(true);
    setFixedSize(px(5730), px(2820));

    picIcon = new QLabel(this);
    picIcon->setObjectName(QStringLiteral("picIcon"));
    const QPixmap picture = inventory::programIcon().pixmap(QSize(32, 32));
    picIcon->setPixmap(picture);
    picIcon->setGeometry(QRect(QPoint(px(240), px(240)), picture.size()));

    lblTitle = makeLabel(this, "lblTitle", QStringLiteral("ｱﾌﾟﾘｹｰｼｮﾝ ﾀｲﾄﾙ"),
                         twipsRect(1050, 240, 3885, 480));
    QFont titleFont = lblTitle->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    titleFont.setBold(true);
    lblTitle->setFont(titleFont);
    lblVersion =
        makeLabel(this, "lblVersion", QStringLiteral("ﾊﾞｰｼﾞｮﾝ"), twipsRect(1050, 780, 3885, 225));
    lblDescription =
        makeLabel(this, "lblDescription", QStringLiteral("Copyright (C) The Tarnwick developers."),
                  twipsRect(1050, 1125, 3885, 210));
    lblDisclaimer =
        makeLabel(this, "lblDisclaimer",
                  QStringLiteral("免責事項・再配布については、ReadMe.txtを参照してください。"),
                  twipsRect(255, 1785, 3870, 345));
    lblDisclaimer->setWordWrap(true);
    // The notice wraps onto two lines; with this desktop's font those may be
    // taller than the designed height, and a cut-off line says nothing.
    lblDisclaimer->resize(
        lblDisclaimer->width(),
        std::max(lblDisclaimer->height(), lblDisclaimer->heightForWidth(lblDisclaimer->width())));
    Label1 = makeLabel(this, "Label1", QStringLiteral("All rights reserved."),
                       twipsRect(240, 2280, 3870, 345));

    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setGeometry(twipsRect(4245, 2040, 1380, 345));
    cmdOK->setDefault(true);
    cmdOK->setAutoDefault(true);
    connect(cmdOK, &QPushButton::clicked, this, &dlgAbout::cmdOK_Click);
    cmdOK->setFocus();

    Form_Load();
}

void dlgAbout::Form_Load() {
    if (parentWidget()) setWindowIcon(parentWidget()->windowIcon());
    const QString title = platform::kProgramTitle;
    setWindowTitle(title + QStringLiteral("のﾊﾞｰｼﾞｮﾝ情報"));
    lblVersion->setText(QStringLiteral("ﾊﾞｰｼﾞｮﾝ %1.%2.%3")
                            .arg(TARNWICK_VERSION_MAJOR)
                            .arg(TARNWICK_VERSION_MINOR)
                            .arg(TARNWICK_VERSION_PATCH));
    lblTitle->setText(title);
}

void dlgAbout::cmdOK_Click() { done(QDialog::Accepted); }

// Esc and the close box act as the OK button.
void dlgAbout::reject() { cmdOK_Click(); }

void dlgAbout::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    // The etched rule: a grey line with a white one, two pixels high, below it.
    QPainter painter(this);
    painter.fillRect(QRect(QPoint(px(90), px(1605)), QPoint(px(5654), px(1605))),
                     QColor(0x80, 0x80, 0x80));
    painter.fillRect(QRect(QPoint(px(105), px(1620)), QPoint(px(5654), px(1620) + 1)), Qt::white);
}

}  // namespace tarnwick::app
