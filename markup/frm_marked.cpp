#include "markup/frm_marked.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <algorithm>

#include "inventory/report_view.h"
#include "markup/dlg_markup.h"
#include "markup/markup_walk.h"
#include "ui/forms.h"
#include "ui/twips.h"

namespace tarnwick::markup {

QRect MarkedListGeometry(const QSize& client) {
    const int width = client.width() * 15 - 200;
    const int height = client.height() * 15 - 200;
    return QRect(ui::Px(100), ui::Px(100), ui::Px(std::max(0, width)), ui::Px(std::max(0, height)));
}

frmMarked::frmMarked(const MarkupContext& context)
    : QDialog(context.owner, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                 Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      context_(context) {
    ui::Forms::loaded(this);
    setObjectName(QStringLiteral("frmMarked"));
    setWindowTitle(QStringLiteral("Marked Items"));
    setSizeGripEnabled(false);
    if (context.owner) setWindowIcon(context.owner->windowIcon());

    // The menu exists for a later export; it is never shown.
    menuBar = new QMenuBar(this);
    menuBar->setObjectName(QStringLiteral("menuBar"));
    mnuFile = menuBar->addMenu(QStringLiteral("File(&F)"));
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    mnuExportCSV = mnuFile->addAction(QStringLiteral("Export CSV(&E)..."));
    mnuExportCSV->setObjectName(QStringLiteral("mnuExportCSV"));
    mnuFile->menuAction()->setVisible(false);
    menuBar->hide();

    if (context.table)
        for (int c = 0; c < context.table->ColumnCount(); ++c)
            marked_.AddColumn(context.table->Column(c).text, context.table->Column(c).widthTwips);
    marked_.SetImageList(context.images);

    lsvMarked = new inventory::ReportView(this);
    lsvMarked->setObjectName(QStringLiteral("lsvMarked"));
    lsvMarked->setInventory(&marked_);

    resize(ui::Px(6900), ui::Px(4830));
    Form_Resize();
}

frmMarked::~frmMarked() {
    // The view goes before the model it shows.
    delete lsvMarked;
}

frmMarked* frmMarked::Load(const MarkupContext& context) {
    if (context.owner)
        for (auto* w :
             context.owner->findChildren<frmMarked*>(QString(), Qt::FindDirectChildrenOnly))
            if (!w->unloading_) return w;
    return new frmMarked(context);
}

void frmMarked::psub_Markup() {
    // The walk replaces every row, so nothing of an earlier mark-up stays.
    const dlgMarkup* conditions = dlgMarkup::Loaded(context_.owner);
    const MarkupConditions c = conditions ? conditions->Conditions() : MarkupConditions{};
    if (context_.table)
        MarkupWalk(c, *context_.table, marked_);
    else
        marked_.Clear();
    exec();
}

void frmMarked::Form_Resize() {
    if (isMinimized()) return;
    lsvMarked->setGeometry(MarkedListGeometry(size()));
}

void frmMarked::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    Form_Resize();
}

void frmMarked::paintEvent(QPaintEvent* event) {
    // Red behind the list only: a palette would spread to the list itself.
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0xFF, 0x00, 0x00));
    QDialog::paintEvent(event);
}

void frmMarked::closeEvent(QCloseEvent* event) {
    QDialog::closeEvent(event);
    if (!event->isAccepted()) return;
    unloading_ = true;
    deleteLater();
}

void frmMarked::keyPressEvent(QKeyEvent* event) {
    // A dialog only hides itself on ESC; this window is unloaded, so the next
    // mark-up opens a fresh one at its designed size.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace tarnwick::markup
