// The exporter's list for a fleet: what service discovery hands Prometheus,
// and a list read again that keeps the old one when the new one is bad.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "cli/exporter/discovery.h"
#include "cli/exporter/server_list.h"

namespace tarnwick::cli::exporter {
namespace {

TEST(Discovery, OneTargetAnEntryNamedAsProbeTakesIt) {
    const std::string json = discoveryJson({{"fs1", "127.0.0.5"},
                                            {"", "127.0.0.6:4450"},
                                            {"fs1", "127.0.0.7"},
                                            {"ファイル \"q\"", "[::1]:4451"}});
    EXPECT_EQ(json,
              "[\n"
              "{\"targets\":[\"fs1\"],\"labels\":{\"__meta_tarnwick_name\":\"fs1\","
              "\"__meta_tarnwick_address\":\"127.0.0.5\"}},\n"
              "{\"targets\":[\"127.0.0.6:4450\"],\"labels\":{\"__meta_tarnwick_name\":\"\","
              "\"__meta_tarnwick_address\":\"127.0.0.6:4450\"}},\n"
              "{\"targets\":[\"ファイル \\\"q\\\"\"],\"labels\":{\"__meta_tarnwick_name\":"
              "\"ファイル \\\"q\\\"\",\"__meta_tarnwick_address\":\"[::1]:4451\"}}\n"
              "]\n");
    EXPECT_EQ(discoveryJson({}), "[]\n");
}

class ListFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tw-list-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/Pelmox.txt";
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    // Written beside and renamed into place, as an editor saves.
    void write(const std::string& text) {
        const std::string tmp = path_ + ".new";
        std::ofstream(tmp, std::ios::binary) << text;
        ASSERT_EQ(::rename(tmp.c_str(), path_.c_str()), 0);
    }
    std::string dir_, path_;
};

TEST_F(ListFile, ABadNewListKeepsTheOldOneInForce) {
    write("fs1,127.0.0.5\n\nfs2\n");
    ServerList list(path_);
    std::string error;
    ASSERT_TRUE(list.reload(error)) << error;
    const auto first = list.entries();
    ASSERT_EQ(first->size(), 2u);
    EXPECT_FALSE(list.changed());

    write("fs1,127.0.0.5\nfs2\nfs3,127.0.0.9\n");
    EXPECT_TRUE(list.changed());
    ASSERT_TRUE(list.reload(error));
    EXPECT_EQ(list.entries()->size(), 3u);
    EXPECT_EQ(first->size(), 2u);  // a scrape that holds the old list keeps it whole

    // Beyond the bounds: refused, the list in force stays, and it is not read
    // again until the file changes.
    write(std::string(9 * 1024 * 1024, 'x'));
    EXPECT_TRUE(list.changed());
    EXPECT_FALSE(list.reload(error));
    EXPECT_NE(error.find(path_), std::string::npos) << error;
    EXPECT_FALSE(list.lastReloadSucceeded());
    EXPECT_EQ(list.entries()->size(), 3u);
    EXPECT_FALSE(list.changed());

    ASSERT_EQ(::unlink(path_.c_str()), 0);
    EXPECT_TRUE(list.changed());
    EXPECT_FALSE(list.reload(error));
    EXPECT_EQ(list.entries()->size(), 3u);

    write("fs9,127.0.0.10\n");
    ASSERT_TRUE(list.reload(error));
    EXPECT_TRUE(list.lastReloadSucceeded());
    EXPECT_EQ(list.entries()->at(0).name, "fs9");
}

}  // namespace
}  // namespace tarnwick::cli::exporter
