// What one mistyped password costs: "Scan All" on the real window over every
// address of the farm (servers that need tw_alice's password and audit their
// logons), the first "Connect as" answered with a typo and any later one with
// the right password. Prints, per pool size, the questions asked, the failed
// logons of the account that the servers recorded, and the drive rows.
#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "app/connect_as_dialog.h"
#include "app/frm_m.h"
#include "inventory/inventory_model.h"
#include "platform/smb/smb_drive_query.h"
#include "tests/support/farm_description.h"
#include "ui/message_box.h"

using namespace tarnwick;

namespace {

struct FarmView {
    QStringList hosts;
    QSet<QString> logs;
    QString account;
    QString password;
};

FarmView readFarm() {
    FarmView v;
    const ::tarnwick::testing_support::FarmDescription farm =
        ::tarnwick::testing_support::readFarmDescription();
    if (!farm.ok()) {
        std::fprintf(stderr, "%s (bench/logons/run starts a farm)\n", qPrintable(farm.error));
        std::exit(2);
    }
    const QJsonObject& servers = farm.servers;
    for (auto it = servers.begin(); it != servers.end(); ++it) {
        const QJsonObject s = it.value().toObject();
        if (s["kind"].toString() != QLatin1String("smb")) continue;
        v.hosts << s["host"].toString();
        v.logs << s["log"].toString();
        v.account = s["users"]["tw_alice"]["name"].toString();
        v.password = s["users"]["tw_alice"]["password"].toString();
    }
    v.hosts.sort();
    return v;
}

int failedLogons(const FarmView& v) {
    int n = 0;
    const QByteArray user = "\\[" + v.account.toUtf8() + "] at";
    for (const QString& log : v.logs) {
        QFile f(log);
        if (!f.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.contains("Auth: [") && line.contains(user) &&
                line.contains("status [NT_STATUS_") && !line.contains("status [NT_STATUS_OK]"))
                ++n;
    }
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const FarmView farm = readFarm();
    for (int pool : {0, 32}) {
        QTemporaryDir dir;
        {
            QFile list(dir.filePath(QStringLiteral("Pelmox.txt")));
            if (!list.open(QIODevice::WriteOnly)) return 2;
            for (int i = 0; i < farm.hosts.size(); ++i)
                list.write(QStringLiteral("s%1,%2\n").arg(i + 1).arg(farm.hosts[i]).toUtf8());
        }
        app::frmM window(dir.path());
        smb::SmbOptions options;
        options.credentials = window.credentialProvider();
        options.kerberos = false;
        window.setDriveQueryFactory(std::make_shared<smb::SmbDriveQueryFactory>(options));
        window.setScanPoolSize(pool);
        for (int k = 0; k < 24; ++k) {
            QListWidget* l = k < 12 ? window.lstDrive1 : window.lstDrive2;
            QListWidgetItem* item = l->item(k < 12 ? k : k - 12);
            item->setCheckState(k == 0 ? Qt::Checked : Qt::Unchecked);
        }
        window.show();
        QApplication::processEvents();
        int errorBoxes = 0;
        ui::setMessageHandler([&](const ui::MessageRequest& r) {
            if (r.text != QLatin1String("completed.")) ++errorBoxes;
            return r.buttons == ui::MsgButtons::YesNo ? ui::MsgAnswer::No : ui::MsgAnswer::Ok;
        });
        int questions = 0;
        QPointer<app::ConnectAsDialog> last;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* d = qobject_cast<app::ConnectAsDialog*>(QApplication::activeModalWidget());
            if (!d || d == last) return;
            last = d;
            ++questions;
            QTest::keyClicks(d->txtUser, farm.account);
            QTest::keyClicks(d->txtPassword, questions == 1
                                                 ? QStringLiteral("typo-") + farm.password
                                                 : farm.password);
            d->accept();
        });
        poll.start(2);
        const int before = failedLogons(farm);
        window.btnRefresAll->click();
        poll.stop();
        ui::setMessageHandler(nullptr);
        int rows = 0;
        for (int i = 1; i <= window.inventory().Count(); ++i)
            if (window.inventory().IconKey(i) == inventory::kKeyDrive) ++rows;
        std::printf(
            "pool %2d: %d servers, one typo: %d questions, %d failed logons of %s,"
            " %d drive rows, %d error boxes\n",
            pool, static_cast<int>(farm.hosts.size()), questions, failedLogons(farm) - before,
            qPrintable(farm.account), rows, errorBoxes);
        std::fflush(stdout);
    }
    return 0;
}
