#pragma once
// The running farm's description: the farm.json that TARNWICK_FARM names,
// which smbfarm writes and sets for the tests and benchmarks it runs.

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace tarnwick::testing_support {

struct FarmDescription {
    QJsonObject root;
    QJsonObject servers;  // by name: host, address, port, kind, shares, users, log
    QString error;        // why there is none; empty when read
    [[nodiscard]] bool ok() const { return error.isEmpty(); }
};

// Reads it afresh on every call.
[[nodiscard]] inline FarmDescription readFarmDescription() {
    FarmDescription d;
    const QString path = qEnvironmentVariable("TARNWICK_FARM");
    if (path.isEmpty()) {
        d.error = QStringLiteral("TARNWICK_FARM is not set: run through CTest or a bench's run");
        return d;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        d.error = QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
        return d;
    }
    d.root = QJsonDocument::fromJson(f.readAll()).object();
    d.servers = d.root.value(QStringLiteral("servers")).toObject();
    if (d.servers.isEmpty()) d.error = path + QStringLiteral(" describes no server");
    return d;
}

}  // namespace tarnwick::testing_support
