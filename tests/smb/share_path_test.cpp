// Paths as the scan writes them: every accepted host form and what is refused.

#include "platform/smb/share_path.h"

#include <gtest/gtest.h>

namespace tarnwick::smb {
namespace {

TEST(SharePath, AcceptedForms) {
    struct Case {
        const char* path;
        const char* host;
        std::uint16_t port;
        const char* share;
        bool ip;
    };
    const Case cases[] = {
        {"\\\\srv1\\C$", "srv1", 445, "C$", false},
        {"\\\\srv1.example.test\\Z$", "srv1.example.test", 445, "Z$", false},
        {"\\\\srv1:4450\\D$", "srv1", 4450, "D$", false},
        {"\\\\192.0.2.7\\C$", "192.0.2.7", 445, "C$", true},
        {"\\\\127.0.0.5:65535\\C$", "127.0.0.5", 65535, "C$", true},
        {"\\\\10.1\\C$", "10.1", 445, "C$", true},  // the resolver's short form
        {"\\\\[::1]\\C$", "::1", 445, "C$", true},
        {"\\\\[fe80::1]:4450\\C$", "fe80::1", 4450, "C$", true},
        {"\\\\fe80::1\\C$", "fe80::1", 445, "C$", true},
        {"\\\\サーバー\\C$", "サーバー", 445, "C$", false},
        {"\\\\srv1\\C$\\", "srv1", 445, "C$", false},
    };
    for (const Case& c : cases) {
        auto p = parseSharePath(c.path);
        ASSERT_TRUE(p.ok()) << c.path;
        EXPECT_EQ(p.value().host, c.host) << c.path;
        EXPECT_EQ(p.value().port, c.port) << c.path;
        EXPECT_EQ(p.value().share, c.share) << c.path;
        EXPECT_EQ(p.value().ipLiteral, c.ip) << c.path;
    }
}

TEST(SharePath, ShareNameKeepsTheHostAsWritten) {
    EXPECT_EQ(parseSharePath("\\\\srv1:4450\\D$").value().shareName(), "\\\\srv1:4450\\D$");
    EXPECT_EQ(parseSharePath("\\\\[::1]:9\\C$").value().shareName(), "\\\\[::1]:9\\C$");
}

TEST(SharePath, MalformedPathsAreRefused) {
    const char* cases[] = {
        "",
        "C$",
        "\\srv\\C$",
        "\\\\srv",
        "\\\\srv\\",
        "\\\\\\C$",
        "//srv/C$",
        "\\\\srv:\\C$",
        "\\\\srv:0\\C$",
        "\\\\srv:65536\\C$",
        "\\\\srv:44a\\C$",
        "\\\\[::1\\C$",
        "\\\\[::1]x\\C$",
        "\\\\[srv]\\C$",
        "\\\\1::2::3\\C$",
        "\\\\s r v\\C$",
        "\\\\srv\\C$\\x",
        "\\\\srv\\C:",
        "\\\\srv\\C$\n",
        "\\\\-srv\\C$",
        "\\\\srv/evil\\C$",
        "\\\\srv@x\\C$",
        "\\\\srv;rm\\C$",
    };
    for (const char* path : cases) {
        auto p = parseSharePath(path);
        EXPECT_FALSE(p.ok()) << path;
        if (!p.ok()) {
            EXPECT_EQ(p.error().kind, FailureKind::BadPath) << path;
        }
    }
}

}  // namespace
}  // namespace tarnwick::smb
