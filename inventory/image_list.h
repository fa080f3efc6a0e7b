#pragma once
// imlsM: the four 16x16 pictures of the report lists, addressed by key.
// Owned by the main window; the marked-items list borrows it.

#include <QIcon>
#include <QString>
#include <map>

namespace tarnwick::inventory {

class ImageList {
  public:
    // Loads "SVR", "IP", "DRV" and "SVR_DIS" from the program's resources.
    ImageList();
    // A null icon for an unknown key.
    [[nodiscard]] QIcon icon(const QString& key) const;
    [[nodiscard]] bool contains(const QString& key) const { return icons_.count(key) != 0; }

  private:
    std::map<QString, QIcon> icons_;
};

// The program's icon, a disc, in 16x16 and 32x32.
[[nodiscard]] QIcon programIcon();

}  // namespace tarnwick::inventory
