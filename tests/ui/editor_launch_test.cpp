#include "ui/editor_launch.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace pf = tarnwick::ui;

namespace {

// A folder name that a shell would split, expand or run.
const QString kAwkwardName = QStringLiteral("it's \"a\" $(touch pwned); `touch pwned` & | > x");

class StarterSeam : public testing::Test {
  protected:
    void TearDown() override {
        pf::setProcessStarter({});
#ifdef Q_OS_WIN
        pf::setShellOpener({});
#endif
    }
};

#ifdef Q_OS_WIN
// A profile folder with blanks and Japanese names, as a Windows user has them.
const QString kUserPath = QStringLiteral("C:/Users/オペレーター/My Lists/サーバー 一覧/Pelmox.txt");
const QString kUserNativePath =
    QStringLiteral("C:\\Users\\オペレーター\\My Lists\\サーバー 一覧\\Pelmox.txt");

// Waits for the file a detached process writes; its text, or a null string.
QString waitForFile(const QString& path) {
    QDeadlineTimer deadline(20000);
    while (!QFileInfo::exists(path) && !deadline.hasExpired()) QThread::msleep(10);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll());
}
#endif

}  // namespace

#ifdef Q_OS_WIN
TEST_F(StarterSeam, TheDesktopGetsTheNativePathAndNothingElseStarts) {
    QStringList opened;
    std::vector<std::pair<QString, QStringList>> started;
    pf::setShellOpener([&](const QString& path) {
        opened << path;
        return true;
    });
    pf::setProcessStarter([&](const QString& program, const QStringList& args) {
        started.emplace_back(program, args);
        return true;
    });
    EXPECT_TRUE(pf::OpenInTextEditor(kUserPath));
    EXPECT_EQ(opened, QStringList{kUserNativePath});
    EXPECT_TRUE(started.empty());
}

TEST_F(StarterSeam, WhereTheDesktopCannotOpenItNotepadGetsThePathAsItsOneArgument) {
    std::vector<std::pair<QString, QStringList>> started;
    pf::setShellOpener([](const QString&) { return false; });
    pf::setProcessStarter([&](const QString& program, const QStringList& args) {
        started.emplace_back(program, args);
        return true;
    });
    EXPECT_TRUE(pf::OpenInTextEditor(kUserPath));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].first, QStringLiteral("notepad.exe"));
    EXPECT_EQ(started[0].second, QStringList{kUserNativePath});
}

TEST_F(StarterSeam, AFailedStartIsReported) {
    pf::setShellOpener([](const QString&) { return false; });
    pf::setProcessStarter([](const QString&, const QStringList&) { return false; });
    EXPECT_FALSE(pf::OpenInTextEditor(kUserPath));
}

namespace {

// The program beside this test that notes its arguments in the file its
// first one names.
QString recorder() {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    return QFileInfo(QString::fromWCharArray(self, static_cast<int>(n)))
        .absoluteDir()
        .filePath(QStringLiteral(TARNWICK_RECORD_ARGS));
}

// For the test's while, files of a kind of their own open with the recorder,
// as text files open with the user's editor. (HKEY_CLASSES_ROOT takes a
// user's own kinds into HKEY_CURRENT_USER.)
class FileKind {
  public:
    FileKind(const QString& extension, const QString& command) {
        const std::wstring kind = L"Tarnwick.TestKind";
        ok_ = set(extension.toStdWString(), kind) &&
              set(kind + L"\\shell\\open\\command", command.toStdWString());
        extension_ = extension.toStdWString();
    }
    ~FileKind() {
        RegDeleteTreeW(HKEY_CLASSES_ROOT, extension_.c_str());
        RegDeleteTreeW(HKEY_CLASSES_ROOT, L"Tarnwick.TestKind");
    }
    FileKind(const FileKind&) = delete;
    FileKind& operator=(const FileKind&) = delete;
    [[nodiscard]] bool ok() const { return ok_; }

  private:
    static bool set(const std::wstring& key, const std::wstring& value) {
        HKEY h = nullptr;
        if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            &h, nullptr) != ERROR_SUCCESS)
            return false;
        const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
        const bool done =
            RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           bytes) == ERROR_SUCCESS;
        RegCloseKey(h);
        return done;
    }
    std::wstring extension_;
    bool ok_ = false;
};

}  // namespace

// The real ShellExecute: the program the desktop has for the file gets its
// whole path, blanks and Japanese included.
TEST_F(StarterSeam, TheDesktopsProgramForTheFileGetsItsWholePath) {
    std::vector<QString> started;
    pf::setProcessStarter([&](const QString& program, const QStringList&) {
        started.push_back(program);
        return false;
    });
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = QDir::toNativeSeparators(dir.filePath(QStringLiteral("サーバー 一覧")));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + QStringLiteral("\\Pelmox.twkind");
    QFile list(file);
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.close();
    const QString seen = QDir::toNativeSeparators(dir.filePath(QStringLiteral("seen")));
    const FileKind kind(QStringLiteral(".twkind"),
                        QStringLiteral("\"%1\" \"%2\" \"%3\"")
                            .arg(QDir::toNativeSeparators(recorder()), seen, QStringLiteral("%1")));
    ASSERT_TRUE(kind.ok());
    ASSERT_TRUE(pf::OpenInTextEditor(file));
    EXPECT_TRUE(started.empty());  // no Notepad in its place
    EXPECT_EQ(waitForFile(seen), file + QLatin1Char('\n'));
}

TEST(ShellOpen, AFileTheDesktopCannotOpenIsRefused) {
    QTemporaryDir dir;
    EXPECT_FALSE(
        pf::shellOpen(QDir::toNativeSeparators(dir.filePath(QStringLiteral("missing.txt")))));
}

TEST(StartDetachedProcess, AProgramThatDoesNotExistIsNotStarted) {
    QTemporaryDir dir;
    EXPECT_FALSE(pf::startDetachedProcess(dir.filePath("no-such-program.exe"), {}));
}

// Windows hands a program one command line: every argument must come back
// out of it whole, quotes, blanks and shell characters included.
TEST(StartDetachedProcess, ArgumentsReachTheProgramUnchangedWithoutAShell) {
    QTemporaryDir dir;
    const QString seen = QDir::toNativeSeparators(dir.filePath(QStringLiteral("seen")));
    const QStringList args = {kAwkwardName, kUserNativePath, QStringLiteral("C:\\trailing\\"),
                              QStringLiteral("%PATH% ^& \"\"")};
    ASSERT_TRUE(pf::startDetachedProcess(recorder(), QStringList{seen} + args));
    EXPECT_EQ(waitForFile(seen), args.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}
#else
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
#endif
