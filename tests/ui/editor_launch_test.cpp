#include "ui/editor_launch.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

namespace pf = tarnwick::ui;

namespace {

// A folder name that a shell would split, expand or run.
const QString kAwkwardName = QStringLiteral("it's \"a\" $(touch pwned); `touch pwned` & | > x");

class StarterSeam : public testing::Test {
  protected:
    void TearDown() override { pf::setProcessStarter({}); }
};

}  // namespace

TEST_F(StarterSeam, TheEditorGetsThePathAsItsOneArgument) {
    const QString path = QStringLiteral("/srv/") + kAwkwardName + QStringLiteral("/Pelmox.txt");
    std::vector<std::pair<QString, QStringList>> started;
    pf::setProcessStarter([&](const QString& program, const QStringList& args) {
        started.emplace_back(program, args);
        return true;
    });
    EXPECT_TRUE(pf::OpenInTextEditor(path));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].first, QStringLiteral("xdg-open"));
    EXPECT_EQ(started[0].second, QStringList{path});
}

TEST_F(StarterSeam, AFailedStartIsReported) {
    pf::setProcessStarter([](const QString&, const QStringList&) { return false; });
    EXPECT_FALSE(pf::OpenInTextEditor(QStringLiteral("/srv/Pelmox.txt")));
}

TEST(StartDetachedProcess, AProgramThatDoesNotExistIsNotStarted) {
    QTemporaryDir dir;
    EXPECT_FALSE(pf::startDetachedProcess(dir.filePath("no-such-program"), {}));
}

TEST(StartDetachedProcess, ArgumentsReachTheProgramUnchangedWithoutAShell) {
    QTemporaryDir dir;
    const QString target = dir.filePath(kAwkwardName);
    ASSERT_TRUE(pf::startDetachedProcess(QStringLiteral("touch"), {target}));
    // The detached process runs on its own; wait for its one file.
    QDeadlineTimer deadline(10000);
    while (!QFileInfo::exists(target) && !deadline.hasExpired()) QThread::msleep(10);
    EXPECT_TRUE(QFileInfo::exists(target));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{kAwkwardName});
}
