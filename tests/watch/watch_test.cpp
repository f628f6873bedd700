#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "watch/watch.hpp"

namespace velunor::watch {
namespace {

using namespace std::chrono_literals;
using deps::CompId;
using deps::CompState;
using deps::UsbDevice;

DeviceInfo dev(std::string id, std::string serial, devices::DeviceKind kind) {
  DeviceInfo d;
  d.id = std::move(id);
  d.serial = std::move(serial);
  d.kind = kind;
  return d;
}

const UsbDevice APPLE{"USB\\VID_05AC&PID_12A8\\X", "iPhone", "", 0};
const UsbDevice PROBLEM{"USB\\VID_18D1&PID_4EE7\\Y", "ADB Interface", "USB\\Class_FF&SubClass_42&Prot_01", 28};

// Fakes of everything the watcher calls, on a clock that moves only when the watcher sleeps.
// Every cycle lists phones in file mode, so that call counts the cycles and runs the script.
struct Fake {
  Clock::time_point t{};
  Shared* shared = nullptr;
  int cycles = 0;
  int stop_after = 1;
  std::function<void(int)> on_cycle;  // before the cycle's file-mode listing
  std::vector<std::pair<CompId, Clock::duration>> installs;
  std::function<void(CompId, deps::DepStatus&)> install_result = [](CompId id, deps::DepStatus& s) {
    s.set(id, CompState::failed("kaputt"));
  };
  std::vector<Clock::duration> cycle_times;
  int refreshes = 0;
  int server_starts = 0;
  int service_starts = 0;
  int adb_calls = 0;
  int ios_calls = 0;
  std::size_t adb_cache_seen = 0;
  model::Result<void> server = {};
  std::optional<std::string> service = "Running";
  std::vector<UsbDevice> usb;
  std::vector<DeviceInfo> adb, ios, wpd;

  Clock::duration elapsed() const { return t - Clock::time_point{}; }

  Services services() {
    Services s;
    s.ensure_server = [this] {
      ++server_starts;
      return server;
    };
    s.adb_discover = [this](Cache& cache) {
      ++adb_calls;
      adb_cache_seen = cache.size();
      for (const auto& d : adb) cache[d.id] = d;
      return adb;
    };
    s.ios_discover = [this](Cache&) {
      ++ios_calls;
      return ios;
    };
    s.wpd_discover = [this](Cache&) {
      cycle_times.push_back(elapsed());
      if (on_cycle) on_cycle(cycles);
      if (++cycles >= stop_after) shared->stop().store(true);
      return wpd;
    };
    s.refresh_all = [this](deps::DepStatus&) { ++refreshes; };
    s.apple_service_state = [this] { return service; };
    s.usb_devices = [this] { return usb; };
    s.install = [this](CompId id, deps::DepStatus status) {
      installs.emplace_back(id, elapsed());
      install_result(id, status);
    };
    s.ensure_apple_service = [this]() -> model::Result<void> {
      ++service_starts;
      return {};
    };
    s.now = [this] { return t; };
    s.sleep = [this](std::chrono::milliseconds d) { t += d; };
    s.spawn = [](std::function<void()> work) { work(); };
    return s;
  }
};

struct Rig {
  Fake fake;
  Shared shared;
  explicit Rig(bool live, int cycles) : shared(false) {
    fake.stop_after = cycles;
    shared = Shared(live, fake.services());
    fake.shared = &shared;
  }
  void run_watch() { run(shared); }
};

TEST(Merge, one_phone_seen_twice_is_listed_once) {
  using devices::DeviceKind;
  auto a1 = dev("adb1", "SER1", DeviceKind::Adb);
  auto a2 = dev("adb2", "", DeviceKind::Adb);
  auto i1 = dev("udid", "SER1", DeviceKind::Ios);
  auto w1 = dev("wpd1", "SER1", DeviceKind::Wpd);
  auto w2 = dev("wpd2", "", DeviceKind::Wpd);
  auto w3 = dev("wpd3", "ser1", DeviceKind::Wpd);
  EXPECT_EQ(merge({a1, a2}, {i1}, {w1, w2, w3}), (std::vector<DeviceInfo>{a1, a2, i1, w2, w3}));
  EXPECT_EQ(merge({}, {i1}, {w1}), (std::vector<DeviceInfo>{i1, w1}));  // an iPhone hides nothing
  EXPECT_EQ(merge({a2}, {}, {w2}), (std::vector<DeviceInfo>{a2, w2}));  // empty serials never merge
}

TEST(Watch, cycle_lists_and_merges_the_phones) {
  Rig rig(true, 2);
  rig.fake.adb = {dev("adb1", "SER1", devices::DeviceKind::Adb)};
  rig.fake.ios = {dev("udid", "", devices::DeviceKind::Ios)};
  rig.fake.wpd = {dev("wpd1", "SER1", devices::DeviceKind::Wpd), dev("wpd2", "SER2", devices::DeviceKind::Wpd)};
  rig.run_watch();
  EXPECT_EQ(rig.shared.devices(), (std::vector<DeviceInfo>{rig.fake.adb[0], rig.fake.ios[0], rig.fake.wpd[1]}));
  EXPECT_EQ(rig.fake.cycle_times, (std::vector<Clock::duration>{0s, 3s}));
  EXPECT_EQ(rig.fake.refreshes, 1);
  EXPECT_TRUE(rig.shared.stopped().load());
}

TEST(Watch, not_live_lists_only_file_mode_phones_and_installs_nothing) {
  Rig rig(false, 4);
  rig.shared.deps().set(CompId::IosTools, CompState::missing());
  rig.fake.adb = {dev("adb1", "", devices::DeviceKind::Adb)};
  rig.fake.ios = {dev("udid", "", devices::DeviceKind::Ios)};
  rig.fake.wpd = {dev("wpd1", "", devices::DeviceKind::Wpd)};
  rig.fake.usb = {PROBLEM, APPLE};
  std::vector<CompState> driver;
  rig.fake.on_cycle = [&](int n) {
    driver.push_back(rig.shared.deps().get(CompId::AndroidUsbDriver));
    if (n == 0) rig.fake.usb = {};
  };
  rig.run_watch();
  EXPECT_EQ(rig.shared.devices(), rig.fake.wpd);
  EXPECT_EQ(rig.fake.adb_calls + rig.fake.ios_calls + rig.fake.server_starts, 0);
  EXPECT_TRUE(rig.fake.installs.empty());
  EXPECT_EQ(rig.fake.service_starts, 0);
  // The driver state follows the USB list at every third cycle only.
  EXPECT_EQ(driver, (std::vector<CompState>{CompState::missing(), CompState::missing(), CompState::missing(),
                                            CompState::ready("kein Treiberproblem")}));
}

TEST(Watch, rescan_ends_the_pause_empties_the_caches_and_allows_the_bridge_again) {
  Rig rig(true, 4);
  rig.fake.adb = {dev("adb1", "", devices::DeviceKind::Adb)};
  rig.fake.server = std::unexpected(model::Error("Der ADB-Server startet nicht."));
  rig.fake.install_result = [](CompId, deps::DepStatus&) {};
  CompState after_failure;
  rig.fake.on_cycle = [&](int n) {
    if (n == 0) after_failure = rig.shared.deps().get(CompId::AndroidTools);
    if (n == 0) rig.fake.server = {};
    if (n == 1) rig.shared.rescan().store(true);
    if (n == 2) rig.fake.adb_cache_seen = 99;
  };
  rig.run_watch();
  EXPECT_EQ(after_failure, CompState::failed("Der ADB-Server startet nicht."));
  // A failure without an automatic start is retried in the next cycle.
  EXPECT_EQ(rig.fake.installs, (std::vector<std::pair<CompId, Clock::duration>>{{CompId::AndroidTools, 3s}}));
  // Cycle 1 waits for a rescan; the rescan of cycle 1 cuts the pause short and comes with a refresh.
  EXPECT_EQ(rig.fake.cycle_times, (std::vector<Clock::duration>{0s, 3s, 3s, 6s}));
  EXPECT_EQ(rig.fake.server_starts, 3);
  EXPECT_EQ(rig.fake.refreshes, 2);
  EXPECT_EQ(rig.fake.adb_calls, 2);
  EXPECT_EQ(rig.fake.adb_cache_seen, 1u);  // cycle 3 still had the entry of cycle 2
  EXPECT_FALSE(rig.shared.rescan().load());
}

TEST(Watch, failed_tools_are_retried_only_after_their_pause) {
  Rig rig(true, 120);
  rig.shared.deps().set(CompId::IosTools, CompState::missing());
  rig.shared.deps().set(CompId::AndroidTools, CompState::failed("vom Benutzer gestartet"));
  rig.run_watch();
  // Missing: at once. Failed without an automatic start: at once. Then only after more than
  // 300 s; the installation's end asks for a rescan, which cuts the first pause short.
  ASSERT_GE(rig.fake.installs.size(), 4u);
  EXPECT_EQ(rig.fake.installs[0], (std::pair<CompId, Clock::duration>{CompId::AndroidTools, 0s}));
  EXPECT_EQ(rig.fake.installs[1], (std::pair<CompId, Clock::duration>{CompId::IosTools, 0s}));
  EXPECT_EQ(rig.fake.installs[2], (std::pair<CompId, Clock::duration>{CompId::AndroidTools, 303s}));
  EXPECT_EQ(rig.fake.installs[3], (std::pair<CompId, Clock::duration>{CompId::IosTools, 303s}));
}

TEST(Watch, apple_support_is_installed_then_the_service_started_once_per_attachment) {
  Rig rig(true, 22);
  rig.shared.deps().set(CompId::AppleDriver, CompState::standby());
  rig.fake.install_result = [](CompId id, deps::DepStatus& s) { s.set(id, CompState::ready("läuft")); };
  rig.fake.on_cycle = [&](int n) {
    if (n == 0) rig.fake.usb = {APPLE};
    if (n == 9) rig.fake.usb = {};  // unplugged at the check of cycle 12
    if (n == 12) rig.fake.usb = {APPLE};
  };
  rig.fake.usb = {};
  rig.run_watch();
  // No Apple device in cycle 0; attached from the check of cycle 3: installed there; ready at the
  // check of cycle 6 (the installation's rescan does not count as a check): service started;
  // again after the attachment seen at cycle 15.
  ASSERT_EQ(rig.fake.installs.size(), 1u);
  EXPECT_EQ(rig.fake.installs[0].first, CompId::AppleDriver);
  EXPECT_EQ(rig.fake.service_starts, 2);
}

TEST(Watch, failed_apple_support_is_not_retried_automatically) {
  Rig rig(true, 400);
  rig.shared.deps().set(CompId::AppleDriver, CompState::standby());
  rig.fake.usb = {APPLE};
  rig.run_watch();
  ASSERT_EQ(rig.fake.installs.size(), 1u);
  EXPECT_EQ(rig.shared.deps().get(CompId::AppleDriver), CompState::failed("kaputt"));
  EXPECT_EQ(rig.fake.service_starts, 0);
}

TEST(Watch, failed_service_start_leaves_an_installation_begun_meanwhile) {
  for (bool user_installs : {false, true}) {
    SCOPED_TRACE(user_installs);
    Rig rig(true, 1);
    rig.fake.usb = {APPLE};
    rig.fake.install_result = [](CompId, deps::DepStatus&) {};  // still running
    Services s = rig.fake.services();
    s.ensure_apple_service = [&]() -> model::Result<void> {
      // The user starts the installation while the service start waits for its answer.
      if (user_installs) rig.shared.start_install(CompId::AppleDriver);
      return std::unexpected(std::string("Der Apple-Dienst startet nicht."));
    };
    rig.shared = Shared(true, s);
    rig.shared.deps().set(CompId::AppleDriver, CompState::ready("installiert, startet bei Bedarf"));
    rig.run_watch();
    EXPECT_EQ(rig.shared.deps().get(CompId::AppleDriver),
              user_installs ? CompState::working("Wird vorbereitet...")
                            : CompState::failed("Der Apple-Dienst startet nicht."));
  }
}

TEST(Watch, driver_is_installed_once_per_episode_of_a_problem_device) {
  Rig rig(true, 19);
  rig.fake.usb = {PROBLEM};
  rig.fake.on_cycle = [&](int n) {
    if (n == 5) rig.fake.usb = {};         // absent at the check of cycle 6
    if (n == 8) rig.fake.usb = {PROBLEM};  // back at the check of cycle 9
  };
  rig.run_watch();
  ASSERT_EQ(rig.fake.installs.size(), 2u);
  EXPECT_EQ(rig.fake.installs[0].first, CompId::AndroidUsbDriver);
  EXPECT_EQ(rig.fake.installs[1].first, CompId::AndroidUsbDriver);
  EXPECT_EQ(rig.shared.deps().get(CompId::AndroidUsbDriver), CompState::failed("kaputt"));
}

TEST(Watch, working_components_are_left_alone) {
  Rig rig(true, 4);
  for (CompId id : deps::ALL_COMPONENTS) rig.shared.deps().set(id, CompState::working("läuft schon", 5));
  rig.fake.usb = {PROBLEM, APPLE};
  // A rescan lets the bridge try again; its failing server must not end the Working state.
  rig.fake.server = std::unexpected(model::Error("Der ADB-Server startet nicht."));
  rig.fake.on_cycle = [&](int n) {
    if (n == 1) rig.shared.rescan().store(true);
  };
  rig.run_watch();
  EXPECT_EQ(rig.fake.server_starts, 2);
  EXPECT_TRUE(rig.fake.installs.empty());
  for (CompId id : deps::ALL_COMPONENTS) EXPECT_EQ(rig.shared.deps().get(id), CompState::working("läuft schon", 5));
}

TEST(Watch, start_install_starts_one_installation_at_a_time) {
  std::vector<std::function<void()>> pending;
  Services s;
  s.spawn = [&](std::function<void()> work) { pending.push_back(std::move(work)); };
  std::vector<CompId> ran;
  s.install = [&](CompId id, deps::DepStatus status) {
    ran.push_back(id);
    status.set(id, CompState::ready("installiert"));
  };
  Shared shared(true, s);
  shared.start_install(CompId::IosTools);
  EXPECT_EQ(shared.deps().get(CompId::IosTools), CompState::working("Wird vorbereitet..."));
  shared.start_install(CompId::IosTools);
  ASSERT_EQ(pending.size(), 1u);
  pending[0]();
  EXPECT_EQ(ran, std::vector<CompId>{CompId::IosTools});
  EXPECT_TRUE(shared.rescan().load());
  EXPECT_EQ(shared.deps().get(CompId::IosTools), CompState::ready("installiert"));
}

// The real clock and a real thread: a stop request ends the thread within a pause step.
TEST(Watch, stop_ends_the_thread_promptly) {
  Fake fake;
  fake.stop_after = 1000000;
  fake.wpd = {dev("wpd1", "", devices::DeviceKind::Wpd)};
  Services s = fake.services();
  s.now = [] { return Clock::now(); };
  s.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  Shared shared(true, s);
  fake.shared = &shared;

  Shared early(true, s);
  early.stop().store(true);
  run(early);
  EXPECT_TRUE(early.stopped().load());

  start(shared);
  auto t0 = Clock::now();
  while (shared.devices().empty() && Clock::now() - t0 < 5s) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(20ms);
  auto asked = Clock::now();
  shared.stop().store(true);
  while (!shared.stopped().load() && Clock::now() - asked < 5s) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(shared.stopped().load());
  EXPECT_LT(Clock::now() - asked, 400ms);
  EXPECT_EQ(fake.refreshes, 2);  // one for each thread's start; `early` ran no cycle
  EXPECT_EQ(fake.cycles, 1);
}

}  // namespace
}  // namespace velunor::watch
