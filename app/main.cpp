// The program: loads the main window and runs until it is closed.

#include <QApplication>

#include "app/frm_m.h"
#include "inventory/image_list.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    QApplication::setWindowIcon(tarnwick::inventory::programIcon());

    tarnwick::app::frmM window;
    window.show();
    return app.exec();
}
