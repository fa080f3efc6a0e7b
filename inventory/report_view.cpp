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
    connect(header(), &QHeaderView::sectionResized, this, &ReportView::keepColumnWidth);
}

void ReportView::setInventory(InventoryModel* model) {
    model_ = model;
    setModel(model);
    applyColumnWidths();
    connect(model, &QAbstractItemModel::columnsInserted, this, &ReportView::applyColumnWidths);
}

void ReportView::applyColumnWidths() {
    if (!model_) return;
    applying_ = true;
    for (int c = 0; c < model_->ColumnCount(); ++c)
        header()->resizeSection(c, ui::Px(model_->Column(c).widthTwips));
    applying_ = false;
}

void ReportView::keepColumnWidth(int column, int, int newPixels) {
    if (applying_ || !model_ || column >= model_->ColumnCount()) return;
    // Twips stay as designed while they still give the same pixels.
    if (ui::Px(model_->Column(column).widthTwips) == newPixels) return;
    model_->SetColumnWidth(column, newPixels * 15);
}

}  // namespace tarnwick::inventory
