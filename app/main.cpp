// The program: loads the main window and runs until it is closed.

#include <QApplication>
#include <memory>

#include "app/frm_m.h"
#include "inventory/image_list.h"
#include "platform/drivequery/process_guard.h"
#include "platform/smb/smb_drive_query.h"

int main(int argc, char* argv[]) {
    tarnwick::drivequery::guardProcess();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication::setApplicationVersion(QStringLiteral(TARNWICK_VERSION));
    QApplication::setWindowIcon(tarnwick::inventory::programIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tarnwick.Tarnwick"));

    tarnwick::app::frmM window;
    // The scans reach the servers through our SMB client; a server that wants
    // a logon is answered through the window's "Connect as" question.
    tarnwick::smb::SmbOptions smb;
    smb.credentials = window.credentialProvider();
    window.setDriveQueryFactory(std::make_shared<tarnwick::smb::SmbDriveQueryFactory>(smb));
    window.show();
    return app.exec();
}
