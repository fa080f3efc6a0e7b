#pragma once
// "Marked Items": the servers with drives below the mark-up threshold, each
// followed by those drives, in the main table's columns. A snapshot, rebuilt
// by every mark-up; shown modally over the main window and unloaded when the
// user closes it. A child of the main window; window thread only.

#include <QDialog>

#include "inventory/inventory_model.h"
#include "markup/markup_context.h"

class QAction;
class QMenu;
class QMenuBar;

namespace tarnwick::inventory {
class ReportView;
}

namespace tarnwick::markup {

// Where the list goes in a client area of the given size: 100 twips in from
// the top left, 200 twips narrower and lower, never below a zero size.
[[nodiscard]] QRect MarkedListGeometry(const QSize& client);

class frmMarked : public QDialog {
    Q_OBJECT
  public:
    // Form_Load: copies the column headers of context.table and borrows its image list.
    explicit frmMarked(const MarkupContext& context);
    ~frmMarked() override;

    // The owner's loaded window, loading a fresh one when none is loaded.
    [[nodiscard]] static frmMarked* Load(const MarkupContext& context);

    // Rebuilds the list from the main table under the conditions of the owner's
    // conditions dialog (the initial ones when it is not loaded), then shows
    // the window modally. The window may be gone when this returns.
    void psub_Markup();

    // The rows shown; owned by the window.
    [[nodiscard]] const inventory::InventoryModel& marked() const { return marked_; }

    inventory::ReportView* lsvMarked = nullptr;
    QMenuBar* menuBar = nullptr;
    QMenu* mnuFile = nullptr;         // hidden
    QAction* mnuExportCSV = nullptr;  // no action

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Closing unloads the window; so does ESC, like the close box.
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void Form_Resize();

    MarkupContext context_;
    inventory::InventoryModel marked_;
    bool unloading_ = false;
};

}  // namespace tarnwick::markup
