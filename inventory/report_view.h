#pragma once
// A report list (lsvM, lsvMarked): a flat QTreeView over an InventoryModel,
// columns sized from the model's header widths. A column the user drags
// keeps its new width in the model, as a list control's header does. A
// column never shows its designed width narrower, and widens to fit its
// widest value (and its header) as rows arrive, so no value is cut short;
// the width it widens to is kept in the model too.

#include <QTimer>
#include <QTreeView>

namespace tarnwick::inventory {

class InventoryModel;

class ReportView : public QTreeView {
    Q_OBJECT
  public:
    explicit ReportView(QWidget* parent = nullptr);
    // The view does not own the model.
    void setInventory(InventoryModel* model);
    [[nodiscard]] InventoryModel* inventory() const { return model_; }

    // Widens the columns for every row that arrived or changed since the last
    // fit. Runs by itself from the event loop; a caller that needs the widths
    // at once may run it.
    void fitColumns();

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void applyColumnWidths();
    void keepColumnWidth(int column, int oldPixels, int newPixels);
    void noteRows(int first, int last);
    // Measures at most `most` of the pending rows; the rest wait for the timer.
    void fitRows(int most);
    [[nodiscard]] int cellWidth(int row, int column);
    InventoryModel* model_ = nullptr;
    bool applying_ = false;
    // Rows (0-based) still to be measured; first > last means none.
    int fitFirst_ = 0;
    int fitLast_ = -1;
    QTimer fitTimer_;
};

}  // namespace tarnwick::inventory
