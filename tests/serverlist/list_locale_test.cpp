// The list is text in the character set of the user's locale: a Shift_JIS
// list under a Shift_JIS locale, UTF-8 under a UTF-8 one. The Shift_JIS
// locale is compiled here, into a folder of the test's own.

#include <gtest/gtest.h>
#include <langinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <clocale>
#include <cstdlib>
#include <string>

#include "inventory/inventory_model.h"
#include "serverlist/list_text.h"
#include "serverlist/server_list.h"

namespace inv = tarnwick::inventory;
namespace sl = tarnwick::serverlist;

namespace {

// "サーバー１", "ソフト表" (ソ and 表 end in 0x5C, the byte of a backslash).
const QByteArray kServerSjis = "\x83\x54\x81\x5B\x83\x6F\x81\x5B\x82\x50";
const QString kServer = QStringLiteral("サーバー１");
const QByteArray kSoftSjis = "\x83\x5C\x83\x74\x83\x67\x95\x5C";
const QString kSoft = QStringLiteral("ソフト表");

bool onPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Runs argv and returns its exit status, or -1.
int run(const std::vector<std::string>& argv) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        std::vector<char*> a;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        execvp(a[0], a.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

class LocaleList : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!onPath("localedef")) return;
        dir_ = new QTemporaryDir();
        const std::string where = dir_->path().toStdString();
        built_ = run({"localedef", "--no-warnings=ascii", "-f", "SHIFT_JIS", "-i", "ja_JP",
                      where + "/ja_JP.SJIS"}) == 0;
        setenv("LOCPATH", where.c_str(), 1);
    }
    static void TearDownTestSuite() {
        unsetenv("LOCPATH");
        delete dir_;
        dir_ = nullptr;
    }

    void SetUp() override {
        if (dir_ == nullptr) GTEST_SKIP() << "localedef is not installed, so no Shift_JIS locale";
        ASSERT_TRUE(built_) << "localedef could not build ja_JP.SJIS";
    }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }

    void useLocale(const char* name) { ASSERT_NE(std::setlocale(LC_ALL, name), nullptr) << name; }

    // Name and address of each row the window's reader makes of bytes.
    std::vector<std::pair<QString, QString>> read(const QByteArray& bytes) {
        const QString path = list_.filePath(sl::kListFileName);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        inv::InventoryModel model;
        EXPECT_FALSE(sl::ReadServerList(path, model).has_value());
        std::vector<std::pair<QString, QString>> rows;
        for (int i = 1; i <= model.Count(); ++i)
            rows.emplace_back(model.Text(i), model.SubItemText(i, 1));
        return rows;
    }

    static QTemporaryDir* dir_;
    static bool built_;
    QTemporaryDir list_;
};

QTemporaryDir* LocaleList::dir_ = nullptr;
bool LocaleList::built_ = false;

using Rows = std::vector<std::pair<QString, QString>>;

}  // namespace

TEST_F(LocaleList, AShiftJisListUnderAShiftJisLocale) {
    useLocale("ja_JP.SJIS");
    ASSERT_STREQ(nl_langinfo(CODESET), "SHIFT_JIS");
    EXPECT_EQ(read(kServerSjis + ",10.0.0.1\r\n" + kSoftSjis + "\r\n"),
              (Rows{{kServer, "10.0.0.1"}, {kSoft, kSoft}}));
    // The core gives the tool the same text, in UTF-8.
    const auto lines = sl::ParseList(std::string_view(kSoftSjis.constData(), kSoftSjis.size()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(QString::fromStdString(lines[0].name), kSoft);
}

TEST_F(LocaleList, AUtf8ListUnderAUtf8Locale) {
    useLocale("C.UTF-8");
    EXPECT_EQ(read(kServer.toUtf8() + ",10.0.0.1\r\n"), (Rows{{kServer, "10.0.0.1"}}));
}

TEST_F(LocaleList, AByteOrderMarkCountsOnlyAtTheStartOfTheFile) {
    useLocale("C.UTF-8");
    const QString mark(QChar(0xFEFF));
    EXPECT_EQ(read("\xEF\xBB\xBF"
                   "A\r\n\xEF\xBB\xBF"
                   "B\r\n"),
              (Rows{{"A", "A"}, {mark + "B", mark + "B"}}));
    // Under a Shift_JIS locale the mark still says the file is UTF-8.
    useLocale("ja_JP.SJIS");
    EXPECT_EQ(read("\xEF\xBB\xBF" + kServer.toUtf8() + "\r\n"), (Rows{{kServer, kServer}}));
}

TEST_F(LocaleList, BytesNotInTheLocalesSetStayOnTheirLine) {
    useLocale("ja_JP.SJIS");
    // 0x83 opens a two-byte character that the line end cuts off.
    const Rows rows = read("A\x83\r\n" + kServerSjis + "\r\n");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].first.startsWith(u'A'));
    EXPECT_EQ(rows[1].first, kServer);
}
