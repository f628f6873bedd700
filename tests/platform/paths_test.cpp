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
  const test::Scratch scratch_{"paths"};
  const fs::path root_ = scratch_.path();
  test::EnvGuard env_;
};

TEST_F(Paths, data_base_prefers_localappdata_then_xdg_then_home) {
  env_.set("LOCALAPPDATA", "/la");
  env_.set("XDG_DATA_HOME", "/xdg");
  env_.set("HOME", "/home/u");
  EXPECT_EQ(app_data_base(), fs::path("/la"));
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
  env_.set("XDG_RUNTIME_DIR", std::nullopt);
  env_.set("XDG_CACHE_HOME", (root_ / "cache").string());
  auto dir = temp_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, root_ / "cache" / "velunor" / "tmp");
  struct stat st {};
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST_F(Paths, temp_dir_uses_a_private_runtime_folder) {
  fs::create_directories(root_ / "run");
  fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
  env_.set("XDG_RUNTIME_DIR", (root_ / "run").string());
  auto dir = temp_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, root_ / "run" / "velunor-tmp");
}

TEST_F(Paths, temp_dir_refuses_a_folder_others_can_read_or_a_link) {
  env_.set("XDG_RUNTIME_DIR", std::nullopt);
  env_.set("XDG_CACHE_HOME", (root_ / "cache").string());
  fs::create_directories(root_ / "cache" / "velunor" / "tmp");
  fs::permissions(root_ / "cache" / "velunor" / "tmp", fs::perms::all, fs::perm_options::replace);
  EXPECT_FALSE(temp_dir());

  env_.set("XDG_CACHE_HOME", (root_ / "cache2").string());
  fs::create_directories(root_ / "cache2" / "velunor");
  fs::create_directories(root_ / "elsewhere");
  fs::permissions(root_ / "elsewhere", fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "cache2" / "velunor" / "tmp");
  EXPECT_FALSE(temp_dir());
}

TEST_F(Paths, temp_dir_skips_a_runtime_folder_others_can_enter) {
  fs::create_directories(root_ / "run");
  fs::permissions(root_ / "run", fs::perms::all, fs::perm_options::replace);
  env_.set("XDG_RUNTIME_DIR", (root_ / "run").string());
  env_.set("XDG_CACHE_HOME", (root_ / "cache").string());
  auto dir = temp_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, root_ / "cache" / "velunor" / "tmp");
}

TEST(Disk, free_space_is_known_for_an_existing_folder_and_absent_otherwise) {
  EXPECT_TRUE(free_space("/").has_value());
  EXPECT_FALSE(free_space("/no/such/folder/anywhere").has_value());
}

TEST(Disk, full_disk_is_recognised_from_the_error_not_from_a_text) {
  EXPECT_TRUE(is_disk_full(std::make_error_code(std::errc::no_space_on_device)));
  EXPECT_TRUE(is_disk_full(std::error_code(EDQUOT, std::system_category())));
  EXPECT_FALSE(is_disk_full(std::make_error_code(std::errc::permission_denied)));
  EXPECT_FALSE(is_disk_full({}));
}

}  // namespace
}  // namespace velunor::platform
