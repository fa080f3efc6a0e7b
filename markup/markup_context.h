#pragma once
// What the mark-up windows borrow from the main window. Everything here is
// owned by the main window, which outlives both windows (they are its children).

class QWidget;

namespace tarnwick::inventory {
class InventoryModel;
class ImageList;
}  // namespace tarnwick::inventory

namespace tarnwick::markup {

struct MarkupContext {
    QWidget* owner = nullptr;                          // parent, icon and modal owner
    const inventory::InventoryModel* table = nullptr;  // lsvM: its rows and column headers
    const inventory::ImageList* images = nullptr;      // imlsM
};

}  // namespace tarnwick::markup
