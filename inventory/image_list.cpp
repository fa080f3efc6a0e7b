#include "inventory/image_list.h"

#include <QPixmap>

static void initInventoryResources() { Q_INIT_RESOURCE(inventory); }

namespace tarnwick::inventory {

ImageList::ImageList() {
    initInventoryResources();
    for (const char* key : {"SVR", "IP", "DRV", "SVR_DIS"}) {
        const QString k = QString::fromLatin1(key);
        // The same picture while the table is disabled (during a scan): a
        // greyed icon would hide the red cross of an unreached server.
        const QPixmap picture(QStringLiteral(":/inventory/icons/%1.png").arg(k));
        QIcon icon;
        icon.addPixmap(picture, QIcon::Normal);
        icon.addPixmap(picture, QIcon::Disabled);
        icons_.emplace(k, icon);
    }
}

QIcon ImageList::icon(const QString& key) const {
    auto it = icons_.find(key);
    return it == icons_.end() ? QIcon() : it->second;
}

QIcon programIcon() {
    initInventoryResources();
    QIcon icon;
    icon.addPixmap(QPixmap(QStringLiteral(":/inventory/icons/disc16.png")));
    icon.addPixmap(QPixmap(QStringLiteral(":/inventory/icons/disc32.png")));
    return icon;
}

}  // namespace tarnwick::inventory
