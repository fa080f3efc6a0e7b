#include "inventory/report_view.h"

#include <QHeaderView>

#include "inventory/inventory_model.h"
#include "ui/twips.h"

namespace tarnwick::inventory {

ReportView::ReportView(QWidget* parent) : QTreeView(parent) {
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setItemsExpandable(false);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    header()->setStretchLastSection(false);
}

void ReportView::setInventory(InventoryModel* model) {
    model_ = model;
    setModel(model);
    applyColumnWidths();
    connect(model, &QAbstractItemModel::columnsInserted, this, &ReportView::applyColumnWidths);
}

void ReportView::applyColumnWidths() {
    if (!model_) return;
    for (int c = 0; c < model_->ColumnCount(); ++c)
        header()->resizeSection(c, ui::Px(model_->Column(c).widthTwips));
}

}  // namespace tarnwick::inventory
