#pragma once
// The program's loaded windows, in the order they were loaded. A window is
// "loaded" while its object exists (hidden or shown) and "unloaded" when it
// is destroyed. Window thread only.

#include <QPointer>
#include <QWidget>
#include <vector>

namespace tarnwick::ui {

class Forms {
  public:
    // Call from a window's constructor; it leaves the list by itself when destroyed.
    static void loaded(QWidget* window);
    // The loaded windows, first loaded first.
    [[nodiscard]] static std::vector<QWidget*> all();
    // Destroys every loaded window but `keep`, most recently loaded first.
    static void unloadAllExcept(QWidget* keep);
};

}  // namespace tarnwick::ui
