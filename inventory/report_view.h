#pragma once
// A report list (lsvM, lsvMarked): a flat QTreeView over an InventoryModel,
// columns sized from the model's header widths.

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
    InventoryModel* model_ = nullptr;
};

}  // namespace tarnwick::inventory
