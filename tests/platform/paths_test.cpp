/*
 * Tests how folders are chosen from environment variables, and two small disk queries. The fixture
 * sets variables through env_ and points them at a scratch folder where a real folder is needed.
 * For temp_dir the path runs from a per-user folder below TMPDIR to one below the cache folder,
 * and ends in an error if that one is not private either. Each of its tests sets or clears both
 * TMPDIR and XDG_CACHE_HOME, so the environment of the machine does not decide the result.
 */
#include "platform/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/disk.hpp"
#include "platform/env.hpp"
#include "support/env_guard.hpp"
#include "support/scratch.hpp"

namespace velunor::platform {
namespace {
namespace fs = std::filesystem;

class Paths : public ::testing::Test {
 protected:
  // A test may take rights away inside the folder; the removal needs them back.
  void TearDown() override { fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add); }
  // The members outlive TearDown, so rights can be given back there before scratch_ is destroyed.
  const test::Scratch scratch_{"paths"};
  const fs::path root_ = scratch_.path();
  test::EnvGuard env_;
};

TEST_F(Paths, data_base_prefers_localappdata_then_xdg_then_home) {
  env_.set("LOCALAPPDATA", "/la");
  env_.set("XDG_DATA_HOME", "/xdg");
  env_.set("HOME", "/home/u");
  EXPECT_EQ(app_data_base(), fs::path("/la"));
  // The variables are taken away one by one from the front, so each step shows the next choice
  // while the later ones are still set.
  env_.set("LOCALAPPDATA", std::nullopt);
  EXPECT_EQ(app_data_base(), fs::path("/xdg"));
  env_.set("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(app_data_base(), fs::path("/home/u/.local/share"));
}

TEST_F(Paths, profile_prefers_userprofile_then_home) {
  env_.set("USERPROFILE", "/up");
  env_.set("HOME", "/home/u");
  EXPECT_EQ(user_profile(), fs::path("/up"));
  env_.set("USERPROFILE", std::nullopt);
  EXPECT_EQ(user_profile(), fs::path("/home/u"));
}

TEST_F(Paths, temp_dir_is_created_private_below_the_cache_folder) {
  env_.set("TMPDIR", std::nullopt);
  env_.set("XDG_CACHE_HOME", (root_ / "cache").string());
  auto dir = temp_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, root_ / "cache" / "velunor" / "tmp");
  struct stat st {};
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  // The mask keeps the nine permission bits and drops the file type, so 0700 means full rights for
  // the owner and none for others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST_F(Paths, temp_dir_is_a_private_folder_per_user_below_tmpdir) {
  // Shared like /tmp: others may enter it, the folder below it is ours alone.
  fs::create_directories(root_ / "tmp");
  fs::permissions(root_ / "tmp", fs::perms::all, fs::perm_options::replace);
  env_.set("TMPDIR", (root_ / "tmp").string());
  env_.set("XDG_CACHE_HOME", (root_ / "cache").string());
  auto dir = temp_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, root_ / "tmp" / ("velunor-" + std::to_string(::geteuid())));
  struct stat st {};
  // Uses lstat because stat would follow a link and report the rights of its target.
  ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // When TMPDIR serves, the cache folder is not even created.
  EXPECT_FALSE(fs::exists(root_ / "cache"));
}

TEST_F(Paths, temp_dir_lies_on_disk_not_in_the_runtime_folder) {
  // The runtime folder of a desktop is a small memory disk; staging a video there would fail.
  fs::create_directories(root_ / "run");
  fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
  env_.set("XDG_RUNTIME_DIR", (root_ / "run").string());
  env_.set("TMPDIR", std::nullopt);
  env_.set("XDG_CACHE_HOME", (root_ / "cache").string());
  auto dir = temp_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, root_ / "cache" / "velunor" / "tmp");
  EXPECT_FALSE(fs::exists(root_ / "run" / "velunor-tmp"));
  // A relative TMPDIR names no place of its own.
  env_.set("TMPDIR", "tmp");
  // A relative path would depend on the current folder, so it is treated as if TMPDIR were unset.
  EXPECT_EQ(temp_dir().value(), root_ / "cache" / "velunor" / "tmp");
}

TEST_F(Paths, temp_dir_below_tmpdir_that_is_not_private_gives_way_to_the_cache_folder) {
  const fs::path mine = root_ / "tmp" / ("velunor-" + std::to_string(::geteuid()));
  env_.set("TMPDIR", (root_ / "tmp").string());
  env_.set("XDG_CACHE_HOME", (root_ / "cache").string());
  // Readable by others, or a link planted in its place.
  fs::create_directories(mine);
  fs::permissions(mine, fs::perms::all, fs::perm_options::replace);
  EXPECT_EQ(temp_dir().value(), root_ / "cache" / "velunor" / "tmp");
  // The name has to be free before the link can take it, and remove works here because the folder
  // is still empty.
  fs::remove(mine);
  fs::create_directories(root_ / "elsewhere");
  // The target itself is private, with rights for the owner alone, so the link is the one reason
  // left to turn it down.
  fs::permissions(root_ / "elsewhere", fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directory_symlink(root_ / "elsewhere", mine);
  EXPECT_EQ(temp_dir().value(), root_ / "cache" / "velunor" / "tmp");
}

TEST_F(Paths, temp_dir_refuses_a_folder_others_can_read_or_a_link) {
  env_.set("TMPDIR", std::nullopt);
  env_.set("XDG_CACHE_HOME", (root_ / "cache").string());
  fs::create_directories(root_ / "cache" / "velunor" / "tmp");
  fs::permissions(root_ / "cache" / "velunor" / "tmp", fs::perms::all, fs::perm_options::replace);
  // Unlike a bad folder below TMPDIR, a bad cache folder has nothing to give way to. The call
  // fails, and does not tighten the rights of the folder it found.
  EXPECT_FALSE(temp_dir());

  // A second cache folder gives the link case a fresh start, apart from the open folder made
  // above.
  env_.set("XDG_CACHE_HOME", (root_ / "cache2").string());
  fs::create_directories(root_ / "cache2" / "velunor");
  fs::create_directories(root_ / "elsewhere");
  fs::permissions(root_ / "elsewhere", fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "cache2" / "velunor" / "tmp");
  EXPECT_FALSE(temp_dir());
}

TEST(Disk, free_space_is_known_for_an_existing_folder_and_absent_otherwise) {
  EXPECT_TRUE(free_space("/").has_value());
  // An unknown amount is an empty value, which callers can tell from a disk with 0 bytes free.
  EXPECT_FALSE(free_space("/no/such/folder/anywhere").has_value());
}

TEST(Disk, full_disk_is_recognised_from_the_error_not_from_a_text) {
  EXPECT_TRUE(is_disk_full(std::make_error_code(std::errc::no_space_on_device)));
  // A used-up quota counts as a full disk too. This error is in the system category and the one
  // above in the generic one, so both have to be recognised.
  EXPECT_TRUE(is_disk_full(std::error_code(EDQUOT, std::system_category())));
  EXPECT_FALSE(is_disk_full(std::make_error_code(std::errc::permission_denied)));
  // An empty error_code means success, so it must not count as full.
  EXPECT_FALSE(is_disk_full({}));
}

}  // namespace
}  // namespace velunor::platform
