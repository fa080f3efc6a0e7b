// What "Connect as" leaves in memory: the typed password only in the secret it
// hands out, and nowhere at all once that is gone.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "app/connect_as_dialog.h"
#include "platform/drivequery/secret.h"
#include "tests/smb/memory_scan.h"

namespace tarnwick::app {
namespace {

using smb::testing::Scanner;

TEST(ConnectAsMemory, TypedPasswordLivesOnlyInTheSecret) {
    // Made at run time, so that the whole text is in no read-only data.
    std::string password = std::string("Zq7") + "-wKm" + "3#pL";
    Scanner scanner(password);
    std::optional<drivequery::Credentials> taken;
    {
        ConnectAsDialog dialog(QStringLiteral("srv1"));
        dialog.show();
        QTest::keyClicks(dialog.txtUser, QStringLiteral("alice"));
        for (char c : password) QTest::keyClick(dialog.txtPassword, c);
        ASSERT_FALSE(scanner.find(0, 0).empty()) << "the scan does not see the field's text";
        dialog.accept();
        taken = dialog.takeCredentials();
    }
    drivequery::wipeMemory(password.data(), password.size());
    ASSERT_TRUE(taken.has_value());
    int live = 0;
    for (const auto& h : scanner.find(0, 0)) {
        if (h.inSecretPages) {
            ++live;
            continue;
        }
        ADD_FAILURE() << "a copy of the typed password at 0x" << std::hex << h.at;
    }
    EXPECT_EQ(live, 1);
    taken.reset();
    EXPECT_TRUE(scanner.find(0, 0).empty());
}

}  // namespace
}  // namespace tarnwick::app
