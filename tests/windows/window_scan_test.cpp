// The Windows main window, on the windows platform under wine, scanning the
// farm's real servers: a server's shares in rows of their true values, and a
// server where nothing answers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>

#include "platform/smb/smb_drive_query.h"
#include "tests/scan/gui_test_support.h"
#include "tests/scan/scan_test_support.h"

namespace tarnwick::scan::testing {
namespace {

QJsonObject farmServers() {
    QFile f(qEnvironmentVariable("TARNWICK_FARM"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll())["servers"].toObject();
}

class WindowsWindow : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(servers.isEmpty()) << "TARNWICK_FARM names no farm"; }
    std::string host(const char* name) const {
        return servers[QLatin1String(name)]["host"].toString().toStdString();
    }
    std::string unc(const char* name, const char* share) const {
        return "\\\\" + host(name) + "\\" + share;
    }
    void open(const QByteArray& list, const std::string& letters) {
        folder = std::make_unique<ProgramFolder>(list);
        window = std::make_unique<app::frmM>(folder->path());
        smb::SmbOptions options;
        options.credentials = window->credentialProvider();
        window->setDriveQueryFactory(std::make_shared<smb::SmbDriveQueryFactory>(options));
        tickOnly(*window, letters);
        window->show();
    }

    QJsonObject servers = farmServers();
    ScriptedBoxes boxes;
    // For the whole test, across windows: the user's own list stays out.
    ::tarnwick::testing_support::OwnConfigHome configHome;
    std::unique_ptr<ProgramFolder> folder;
    std::unique_ptr<app::frmM> window;
};

TEST_F(WindowsWindow, ScanAllShowsTheTrueValuesOfEveryShare) {
    open(QByteArray("guest,") + host("guest").c_str() + "\r\ndead," + host("dead").c_str() + "\r\n",
         "CD");
    window->btnRefresAll->click();
    const std::vector<std::string> expected = {
        "guest|SVR|-|" + host("guest") + "|||||||",
        "C:|DRV|b||50.0|NTFS|51200MB|51200MB|102400MB|SYSTEM|" + unc("guest", "C$"),
        "D:|DRV|b||33.3|FAT32|1048576MB|2097152MB|3145728MB|データ ボリューム|" +
            unc("guest", "D$"),
        "dead|SVR_DIS|-|" + host("dead") + "|||||||",
    };
    EXPECT_EQ(dump(window->inventory()), expected);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"completed."});
}

}  // namespace
}  // namespace tarnwick::scan::testing
