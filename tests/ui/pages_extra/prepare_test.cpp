/*
 * Checks how the choices of the backup page become a folder ready to be the target, first by
 * calling prepare_backup() directly and then as a job started through an App. The direct tests run
 * the new, replace and extend modes on real folders in a scratch directory and read the manifests
 * back. Cached keys outlive a test object, so they are dropped after an existing backup is made
 * and again at the end of each test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "devices/folder/folder_device.hpp"
#include "devices/folder/keys.hpp"
#include "devices/folder/manifest.hpp"
#include "support/files.hpp"
#include "support/scratch.hpp"
#include "ui/pages_extra/prepare.hpp"

namespace velunor::ui::pages_extra {
namespace {

using devices::DeviceKind;
namespace folder = devices::folder;

class Prepare : public ::testing::Test {
 protected:
  void TearDown() override { folder::forget_keys(); }
  // A backup made as the backup page would make it.
  fs::path existing(const std::string& name, std::optional<std::string> password) {
    const fs::path p = s / name;
    EXPECT_TRUE(folder::FolderDevice::create(p, name, "Handy A", password));
    test::write_file(p / "bilder" / "DCIM" / "alt.jpg", "alt");
    folder::forget_keys();
    return p;
  }
  test::Scratch s;
};

TEST_F(Prepare, new_makes_the_backup_with_a_password_only_when_one_is_used) {
  // Both rows pass the password "geheim", so the flag alone decides whether the manifest gets an
  // encryption entry.
  struct Case {
    bool use_password;
    bool encrypted;
  } cases[] = {{false, false}, {true, true}};
  for (const Case& c : cases) {
    const fs::path p = s / (c.use_password ? "mit" : "ohne");
    auto made = prepare_backup(p, "Backup 01.02.2025 10-00", "Handy A", BackupMode::New, c.use_password, "geheim");
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->id, p.string());
    EXPECT_EQ(made->name, "Backup 01.02.2025 10-00");
    EXPECT_EQ(made->kind, DeviceKind::Folder);
    auto m = folder::read_manifest(p);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->device, "Handy A");
    EXPECT_EQ(m->encryption.has_value(), c.encrypted);
  }
}

TEST_F(Prepare, replace_deletes_the_old_backup_first) {
  const fs::path p = existing("Alt", "altes Passwort");
  // The old backup is protected, yet no password is passed: replacing does not need to open what
  // it deletes.
  auto made = prepare_backup(p, "Neu", "Handy B", BackupMode::Replace, false, "");
  ASSERT_TRUE(made) << made.error();
  EXPECT_FALSE(fs::exists(p / "bilder"));
  auto m = folder::read_manifest(p);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->name, "Neu");
  EXPECT_FALSE(m->encryption);
}

TEST_F(Prepare, extend_unlocks_the_existing_backup_and_keeps_its_content) {
  const fs::path plain = existing("Offen", std::nullopt);
  const fs::path locked = existing("Geschützt", "richtig");
  const fs::path empty = s / "Leer";
  // A folder without a manifest is no backup, so there is nothing to extend.
  fs::create_directories(empty);
  struct Case {
    fs::path folder;
    std::string password;
    // The text for the wrong password is taken from folder::unlock() itself, so the test requires
    // that message to be passed on unchanged. That row follows the one with the right password, so
    // a key already in the cache must not let "falsch" through.
    std::expected<std::string, std::string> want;  // the backup's name, or the error
  } cases[] = {
      {plain, "", "Offen"},
      {locked, "richtig", "Geschützt"},
      {locked, "falsch", std::unexpected(folder::unlock(locked, "falsch").error().text)},
      {empty, "", std::unexpected("Backup kann nicht ausgewählt werden")},
  };
  for (const Case& c : cases) {
    // The flag is false for the protected backup too: when extending, the existing manifest
    // decides whether the password is used.
    auto got = prepare_backup(c.folder, "anderer Name", "Handy B", BackupMode::Extend, false, c.password);
    if (!c.want) {
      EXPECT_EQ(got, std::unexpected(c.want.error())) << c.folder;
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->name, *c.want);  // the backup as it was made, not the typed name
    // A key is cached exactly for the row with a password; the plain backup has none to cache.
    EXPECT_EQ(folder::cached_key(c.folder).has_value(), !c.password.empty());
    // The model comes from the stored manifest, so "Handy B" from this call must not show up.
    EXPECT_EQ(got->model, "Handy A");
    EXPECT_EQ(test::read_file(c.folder / "bilder" / "DCIM" / "alt.jpg"), "alt");
  }
}

TEST_F(Prepare, the_job_gives_its_result_once) {
  App app(watch::Shared(false, watch::Services{}), std::nullopt);
  std::vector<std::function<void()>> queued;
  // Queues the work instead of running it, so the job can be seen in its running state.
  app.services.spawn = [&](std::function<void()> work) { queued.push_back(std::move(work)); };
  start_prepare(app, s / "B", "B", "Handy A", BackupMode::New, false, "");
  EXPECT_TRUE(app.prepare_job.is_running());
  // Asking too early gives nothing and must not use up the result, which the later call still
  // expects.
  EXPECT_FALSE(app.prepare_job.take().has_value());
  ASSERT_EQ(queued.size(), 1u);
  queued[0]();
  EXPECT_FALSE(app.prepare_job.is_running());
  auto got = app.prepare_job.take();
  // The outer optional says that a result is there, the inner value that the preparation
  // succeeded.
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ((*got)->name, "B");
  EXPECT_FALSE(app.prepare_job.take().has_value());
}

}  // namespace
}  // namespace velunor::ui::pages_extra
