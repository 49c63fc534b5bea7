// The portal's restore token is kept per display in the user's state folder.
#include "platform/portal/restore_token_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using kavlin::portal::RestoreTokenStore;
namespace fs = std::filesystem;

// Gives each test its own empty folder under /tmp and points both variables that can place the
// state folder into it, so saving never touches the real user's tokens.
class RestoreTokenStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into this buffer, so it has to be a writable array.
        char pattern[] = "/tmp/kavlin-token-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        setenv("HOME", (root_ / "home").c_str(), 1);
        // Set anew for each test, which undoes the unsetenv in the last one.
        setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
};

TEST_F(RestoreTokenStoreTest, KeepsTheLastTokenPerDisplayInFoldersItMakes) {
    RestoreTokenStore first("wayland-1");
    RestoreTokenStore second("wayland-2");
    EXPECT_EQ(first.load(), std::nullopt);
    first.save("token-a");
    first.save("token-b");
    second.save("token-c");
    EXPECT_EQ(first.path(), (root_ / "state/kavlin/screencast-wayland-1.token").string());
    // A new store object for the same display must find the token, which proves that it comes from
    // the file and not from memory.
    EXPECT_EQ(RestoreTokenStore("wayland-1").load(), "token-b");
    EXPECT_EQ(second.load(), "token-c");
    EXPECT_EQ(fs::status(first.path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // Nothing is left beside the token by the replacing write.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "state/kavlin"), fs::directory_iterator()), 2);
}

// The slashes in the name must not turn into subfolders.
TEST_F(RestoreTokenStoreTest, ADisplayNamedByAPathStaysOneFileInTheFolder) {
    RestoreTokenStore store("/run/user/1000/wayland-0");
    store.save("token");
    EXPECT_EQ(fs::path(store.path()).parent_path(), root_ / "state/kavlin");
    EXPECT_EQ(store.load(), "token");
}

TEST_F(RestoreTokenStoreTest, ATokenThatCannotBeKeptSaysWhy) {
    // A file where the state folder should be.
    ASSERT_TRUE(fs::create_directories(root_ / "state"));
    { std::ofstream(root_ / "state/kavlin") << "in the way"; }
    RestoreTokenStore store("wayland-0");
    // save() hands back the reason as text. Error 20 is ENOTDIR: "kavlin" is a plain file here, so
    // nothing can be created under it.
    EXPECT_EQ(store.save("token"), "Cannot create a file beside " + store.path() + ": Not a directory (errno 20)");
    EXPECT_EQ(store.load(), std::nullopt);
}

TEST_F(RestoreTokenStoreTest, WithoutXdgStateHomeTheFolderIsUnderHome) {
    unsetenv("XDG_STATE_HOME");
    RestoreTokenStore store("wayland-0");
    store.save("token");
    // SetUp names "home" but does not create it, so save() has to make the whole chain of folders.
    EXPECT_EQ(store.path(), (root_ / "home/.local/state/kavlin/screencast-wayland-0.token").string());
    EXPECT_EQ(store.load(), "token");
}

}  // namespace
