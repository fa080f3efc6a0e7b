#include "tests/smb/farm.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <QJsonObject>

#include "platform/smb/share_path.h"
#include "platform/smb/smb_client.h"
#include "platform/smb/tcp_transport.h"
#include "tests/smb/harness.h"
#include "tests/support/farm_description.h"

namespace tarnwick::smb::testing {

namespace {
std::string text(const QJsonValue& v) { return v.toString().toStdString(); }
std::uint64_t bytes(const QJsonValue& v) {
    // JSON numbers arrive as doubles: exact for whole numbers below 2^53 (8 PiB).
    return static_cast<std::uint64_t>(v.toVariant().toULongLong());
}
}  // namespace

const Farm& Farm::get() {
    static const Farm farm = [] {
        Farm f;
        const testing_support::FarmDescription d = testing_support::readFarmDescription();
        if (!d.ok()) {
            ADD_FAILURE() << d.error.toStdString();
            return f;
        }
        const QJsonObject& root = d.root;
        const QJsonObject& servers = d.servers;
        for (auto it = servers.begin(); it != servers.end(); ++it) {
            const QJsonObject s = it.value().toObject();
            FarmServer server;
            server.host = text(s.value("host"));
            server.address = text(s.value("address"));
            server.port = s.value("port").toInt();
            const QJsonObject shares = s.value("shares").toObject();
            for (auto sh = shares.begin(); sh != shares.end(); ++sh) {
                const QJsonObject o = sh.value().toObject();
                FarmShare share;
                share.unc = text(o.value("unc"));
                share.fileSystem = text(o.value("fstype"));
                share.volume = text(o.value("expect_volume"));
                share.total = bytes(o.value("expect_total"));
                share.free = bytes(o.value("expect_free"));
                server.shares[sh.key().toStdString()] = share;
            }
            f.servers_[it.key().toStdString()] = server;
        }
        const QJsonObject users = root.value("users").toObject();
        for (auto it = users.begin(); it != users.end(); ++it) {
            const QJsonObject u = it.value().toObject();
            f.users_[it.key().toStdString()] =
                FarmUser{text(u.value("name")), text(u.value("password"))};
        }
        f.loaded_ = !f.servers_.empty();
        return f;
    }();
    return farm;
}

const FarmServer& Farm::server(const std::string& name) const {
    static const FarmServer none;
    auto it = servers_.find(name);
    if (it == servers_.end()) {
        ADD_FAILURE() << "no server " << name << " in the farm";
        return none;
    }
    return it->second;
}

const FarmUser& Farm::user(const std::string& name) const {
    static const FarmUser none;
    auto it = users_.find(name);
    if (it == users_.end()) {
        ADD_FAILURE() << "no user " << name << " in the farm";
        return none;
    }
    return it->second;
}

bool underWine() {
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

LogonKind guestLogonKind() { return underWine() ? LogonKind::Anonymous : LogonKind::Guest; }

std::string noSignedPasswordLogon() {
    static const std::string why = []() -> std::string {
        if (!underWine()) return {};
        const FarmUser& u = Farm::get().user("tw_alice");
        auto creds = std::make_shared<CountingCredentials>();
        creds->known = credentials(u.name, u.password);
        creds->known->domain.clear();
        SmbOptions options;
        options.credentials = creds;
        options.replyTimeout = std::chrono::milliseconds(2000);
        SmbClient client(options, std::move(TcpTransport::create().value()));
        auto path = parseSharePath("\\\\" + Farm::get().server("signed").host + "\\C$");
        if (!path.ok()) return {};
        auto f = client.probe(path.value());
        if (f.ok() || f.error().detail.find("no session key") == std::string::npos) return {};
        return "wine's NTLM gives no session key, so a password logon cannot be signed (" +
               f.error().detail + ")";
    }();
    return why;
}

}  // namespace tarnwick::smb::testing
