#include "ui/forms.h"

#include <algorithm>

namespace tarnwick::ui {

namespace {
std::vector<QPointer<QWidget>>& registry() {
    static std::vector<QPointer<QWidget>> windows;
    return windows;
}
void prune() {
    auto& r = registry();
    r.erase(
        std::remove_if(r.begin(), r.end(), [](const QPointer<QWidget>& w) { return w.isNull(); }),
        r.end());
}
}  // namespace

void Forms::loaded(QWidget* window) {
    prune();
    registry().emplace_back(window);
}

std::vector<QWidget*> Forms::all() {
    prune();
    std::vector<QWidget*> out;
    for (const auto& w : registry()) out.push_back(w.data());
    return out;
}

void Forms::unloadAllExcept(QWidget* keep) {
    prune();
    auto windows = registry();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        QWidget* w = it->data();
        if (!w || w == keep) continue;
        delete w;
    }
    prune();
}

}  // namespace tarnwick::ui
