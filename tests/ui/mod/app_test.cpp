/*
 * Tests the App state: its starting values, the default backup folder and name, the device
 * selection and the shutdown. Each App gets a watch state from quiet_watch(), so the tests
 * themselves set its devices and its stopped flag. Tests that depend on environment variables
 * change them before the call that reads them. Shutdown is a handshake: stop_watcher raises the
 * stop flag, then waits for the stopped flag until its limit passes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/scratch.hpp"
#include "ui/mod/app.hpp"

namespace velunor::ui {
namespace {

using namespace std::chrono_literals;

// The same id gives the same values, so expectations can rebuild a device and compare it whole.
DeviceInfo device(std::string id) { return {.id = id, .name = "Gerät " + id}; }

// A watcher state that nothing outside the test drives.
watch::Shared quiet_watch() { return watch::Shared(false, watch::Services{}); }

TEST(App, StartsOnTheHomePageWithDefaultsAndAFolderInTheProfile) {
  test::EnvGuard env("USERPROFILE", "/home/anna");
  App app(quiet_watch(), std::nullopt);
  EXPECT_EQ(app.page, Page::Home);
  EXPECT_EQ(app.flow, Flow::Transfer);
  EXPECT_EQ(app.method, Method::Switch);
  EXPECT_EQ(app.backup_mode, BackupMode::New);
  EXPECT_EQ(app.backup_dir, fs::path("/home/anna/Documents/Velunor Backups"));
  EXPECT_EQ(app.checks.get(), std::nullopt);
  EXPECT_FALSE(app.scan_done.get());
  EXPECT_EQ(app.live.copy(), engine::Live{});
  EXPECT_FALSE(app.picture_path.has_value());
  EXPECT_FALSE(app.style_set);
}

TEST(App, WithoutAProfileTheBackupFolderLiesInTheTemporaryFolder) {
  // Made before the environment changes, because its constructor asks temp_dir() too; the call
  // below asks again under the changed variables.
  test::Scratch s;
  test::EnvGuard env("USERPROFILE", std::nullopt);
  env.set("HOME", std::nullopt);
  env.set("TMPDIR", std::nullopt);
  env.set("XDG_CACHE_HOME", (s / "cache").string());
  auto tmp = platform::temp_dir();
  ASSERT_TRUE(tmp);
  EXPECT_EQ(default_backup_dir(), *tmp / "Documents" / "Velunor Backups");
}

// Seconds are cut, not rounded: 22:13:20 gives 22-13, and the last second of 9999 still gives
// 23-59. Times before 1970 are held at its first minute.
TEST(App, DefaultBackupNameIsTheUtcMinute) {
  struct Case {
    std::int64_t ms;
    std::string name;
  } cases[] = {
      {1700000000000, "Backup 14.11.2023 22-13"},  // 2023-11-14 22:13:20 UTC
      {951782400000, "Backup 29.02.2000 00-00"},
      {0, "Backup 01.01.1970 00-00"},
      {-5000, "Backup 01.01.1970 00-00"},  // a clock before 1970
      {253402300799000, "Backup 31.12.9999 23-59"},
  };
  for (const Case& c : cases) EXPECT_EQ(default_backup_name(c.ms), c.name) << c.ms;
}

// A replacement never takes the device the other side holds. With a, b, c listed, source x gone
// and target a, the first device is taken, so the source becomes b. With only a listed and already
// the target, the source stays empty.
TEST(App, SelectionFollowsTheListedDevices) {
  struct Case {
    std::string what;
    std::vector<std::string> listed;
    std::optional<std::string> source, target;        // before
    std::optional<std::string> want_source, want_target;
  } cases[] = {
      {"empty list clears both", {}, "a", "b", std::nullopt, std::nullopt},
      {"one device fills only the source", {"a"}, std::nullopt, std::nullopt, "a", std::nullopt},
      {"two devices fill both", {"a", "b"}, std::nullopt, std::nullopt, "a", "b"},
      {"a gone source becomes the first other than the target", {"a", "b", "c"}, "x", "a", "b", "a"},
      {"a gone target becomes the first other than the source", {"a", "b"}, "b", "x", "b", "a"},
      {"kept choices stay", {"a", "b", "c"}, "c", "b", "c", "b"},
      {"the only device stays the target", {"a"}, std::nullopt, "a", std::nullopt, "a"},
  };
  for (const Case& c : cases) {
    App app(quiet_watch(), std::nullopt);
    std::vector<DeviceInfo> list;
    for (const auto& id : c.listed) list.push_back(device(id));
    app.source_id = c.source;
    app.target_id = c.target;
    app.sync_selection(list);
    EXPECT_EQ(app.source_id, c.want_source) << c.what;
    EXPECT_EQ(app.target_id, c.want_target) << c.what;
    EXPECT_EQ(app.source_info.has_value(), c.want_source.has_value()) << c.what;
    if (app.source_info) EXPECT_EQ(*app.source_info, device(*c.want_source)) << c.what;
    if (app.target_info) EXPECT_EQ(*app.target_info, device(*c.want_target)) << c.what;
  }
}

TEST(App, DevicesAreTheWatchersThenTheSampleFoldersWhenShown) {
  App app(quiet_watch(), std::nullopt);
  app.watch.set_devices({device("phone")});
  app.test_devices = {device("A"), device("B")};
  EXPECT_EQ(app.devices(), std::vector<DeviceInfo>{device("phone")});
  app.show_test_devices = true;
  EXPECT_EQ(app.devices(), (std::vector<DeviceInfo>{device("phone"), device("A"), device("B")}));
}

TEST(Shutdown, WaitsForTheWatchersStoppedFlag) {
  watch::Shared w = quiet_watch();
  // The thread works on its own copy of w, so the test relies on copies sharing both flags.
  std::thread watcher([w] {
    while (!w.stop().load()) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(150ms);  // a cycle finishing
    w.stopped().store(true);
  });
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(stop_watcher(w, WATCHER_STOP_LIMIT));
  const auto took = std::chrono::steady_clock::now() - begin;
  watcher.join();
  // The stopped flag comes 150 ms after the stop flag is seen, so a shorter time would mean that
  // stop_watcher returned without waiting for it.
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 2s);
}

TEST(Shutdown, GivesUpOnAWatcherThatNeverStops) {
  watch::Shared w = quiet_watch();
  const auto begin = std::chrono::steady_clock::now();
  // No thread sets the stopped flag here, so the whole limit runs out. The stop flag must be
  // raised all the same.
  EXPECT_FALSE(stop_watcher(w, 200ms));
  EXPECT_TRUE(w.stop().load());
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 200ms);
}

TEST(Shutdown, OnExitStopsTheWatcherAndTheDebugBridgeServer) {
  test::Scratch s;
  // A debug bridge in the tools folder that notes its arguments.
  const fs::path log = s / "adb.log";
  const fs::path adb = s / "data/Velunor/werkzeuge/platform-tools/adb";
  // The script appends, so a second call would show up as another line in the log. It needs only
  // /bin/sh by its full path and the shell's own echo, and so runs with the PATH set below.
  test::write_file(adb, "#!/bin/sh\necho \"$@\" >> '" + log.string() + "'\n");
  fs::permissions(adb, fs::perms::owner_all);
  test::EnvGuard env("LOCALAPPDATA", (s / "data").string());
  // An empty search path keeps an adb installed on the machine from being run instead.
  env.set("PATH", (s / "empty").string());
  App app(quiet_watch(), std::nullopt);
  // Set in advance, since no watcher runs here to answer the stop request made by on_exit.
  app.watch.stopped().store(true);
  app.on_exit();
  EXPECT_TRUE(app.watch.stop().load());
  EXPECT_EQ(test::read_file(log), "kill-server\n");
}

}  // namespace
}  // namespace velunor::ui
