#pragma once
// A report list (lsvM, lsvMarked): a flat QTreeView over an InventoryModel,
// columns sized from the model's header widths. A column the user drags
// keeps its new width in the model, as a list control's header does.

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

  private:
    void applyColumnWidths();
    void keepColumnWidth(int column, int oldPixels, int newPixels);
    InventoryModel* model_ = nullptr;
    bool applying_ = false;
};

}  // namespace tarnwick::inventory
