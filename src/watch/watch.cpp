/*
 * Runs one polling loop and publishes what it finds through cells that copies of Shared have in
 * common. A cycle first serves a requested rescan, then starts installations of missing
 * components, checks the USB side in one round out of three, and finally queries discovery and
 * replaces the device list. Installations and the service start go through spawn, so the loop does
 * not wait for them; they report through the component table, and a finished installation raises
 * the rescan flag. The update callbacks here leave a Working entry alone, which keeps loop and
 * tasks from overwriting each other's state.
 */
#include "watch/watch.hpp"

#include <algorithm>
#include <thread>
#include <utility>

namespace velunor::watch {

using deps::CompId;
using deps::CompState;
using Kind = deps::CompState::Kind;

Shared::Shared(bool live, Services services) : cells_(std::make_shared<Cells>()) {
  cells_->live = live;
  cells_->services = std::move(services);
}

std::vector<DeviceInfo> Shared::devices() const {
  std::lock_guard lock(cells_->devices_mutex);
  // The copy is made before the guard releases the mutex, so a concurrent set_devices cannot
  // change the list halfway through.
  return cells_->devices;
}

void Shared::set_devices(std::vector<DeviceInfo> list) {
  std::lock_guard lock(cells_->devices_mutex);
  cells_->devices = std::move(list);
}

void Shared::start_install(CompId id) const {
  bool began = deps().update(id, [](const CompState& cur) -> std::optional<CompState> {
    if (cur.is(Kind::Working)) return std::nullopt;
    return CompState::working("Wird vorbereitet...");
  });
  if (!began) return;
  // The task holds its own reference to the cells, so they stay alive even if the watcher and its
  // Shared end first.
  auto cells = cells_;
  cells_->services.spawn([cells, id] {
    cells->services.install(id, cells->deps);
    cells->rescan.store(true);
  });
}

std::vector<DeviceInfo> merge(const std::vector<DeviceInfo>& adb, const std::vector<DeviceInfo>& ios,
                              const std::vector<DeviceInfo>& wpd) {
  std::vector<DeviceInfo> out;
  out.reserve(adb.size() + ios.size() + wpd.size());
  out.insert(out.end(), adb.begin(), adb.end());
  out.insert(out.end(), ios.begin(), ios.end());
  for (const auto& d : wpd) {
    // Only adb entries count as duplicates: a wpd entry with serial A1 is dropped when adb lists
    // A1, while one with an empty serial stays, since it cannot be matched.
    bool seen = !d.serial.empty() &&
                std::any_of(adb.begin(), adb.end(), [&](const DeviceInfo& a) { return a.serial == d.serial; });
    if (!seen) out.push_back(d);
  }
  return out;
}

namespace {

// The watcher thread's own state; nobody else touches it.
class Watcher {
 public:
  explicit Watcher(Shared shared) : s_(std::move(shared)), svc_(s_.services()) {}

  void run() {
    svc_.refresh_all(s_.deps());
    while (!s_.stop().load()) {
      cycle();
      pause();
    }
    s_.stopped().store(true);
  }

 private:
  void cycle() {
    // Reading and clearing are one step, so a request that arrives during this cycle stays set and
    // is served by the next.
    if (s_.rescan().exchange(false)) {
      adb_cache_.clear();
      ios_cache_.clear();
      wpd_cache_.clear();
      svc_.refresh_all(s_.deps());
      adb_failed_ = false;
    }
    if (s_.live()) {
      for (CompId id : {CompId::AndroidTools, CompId::IosTools}) {
        CompState st = s_.deps().get(id);
        // Missing starts at once; Failed waits until more than RETRY_AFTER has passed since the
        // last start, so a failing installation is not repeated in each cycle.
        if (st.is(Kind::Missing) || (st.is(Kind::Failed) && may_retry(id))) auto_install(id);
      }
    }
    // pause() advances the counter, so rounds 0, 3 and 6 check the hardware; the rounds between
    // reuse the last service_running_.
    if (counter_ % 3 == 0) check_hardware();
    discover();
  }

  bool may_retry(CompId id) const {
    auto it = last_start_.find(id);
    return it == last_start_.end() || svc_.now() - it->second > RETRY_AFTER;
  }

  void auto_install(CompId id) {
    last_start_[id] = svc_.now();
    s_.start_install(id);
  }

  void check_hardware() {
    service_running_ = svc_.apple_service_state() == std::optional<std::string>("Running");
    auto usb = svc_.usb_devices();
    bool apple = std::any_of(usb.begin(), usb.end(), deps::is_apple);
    bool problem = std::any_of(usb.begin(), usb.end(), deps::is_android_problem);
    if (s_.live()) {
      if (apple) {
        CompState st = s_.deps().get(CompId::AppleDriver);
        if (st.is(Kind::Missing) || st.is(Kind::Standby)) {
          if (may_retry(CompId::AppleDriver)) auto_install(CompId::AppleDriver);
        } else if (st.is(Kind::Ready)) {
          // Also right after an installation: the service is started as after any other transition to ready.
          if (!service_started_) start_apple_service();
          service_started_ = true;
        }
      } else {
        service_started_ = false;  // the next attachment starts the service again
      }
      // One request per spell of trouble: with problem false, true, true, false, true over five
      // checks, an installation is requested at the second and the fifth.
      if (!driver_episode_ && problem) {
        driver_episode_ = true;
        bool began = s_.deps().update(CompId::AndroidUsbDriver, [](const CompState& cur) -> std::optional<CompState> {
          if (cur.is(Kind::Working)) return std::nullopt;
          return CompState::missing();
        });
        if (began) s_.start_install(CompId::AndroidUsbDriver);
      } else {
        driver_episode_ = problem;
      }
    }
    // Failed is kept so that its message survives the following checks; the start of a new episode
    // replaces it.
    s_.deps().update(CompId::AndroidUsbDriver, [&](const CompState& cur) -> std::optional<CompState> {
      if (cur.is(Kind::Working) || cur.is(Kind::Failed)) return std::nullopt;
      return problem ? CompState::missing() : CompState::ready("kein Treiberproblem");
    });
  }

  void start_apple_service() {
    // The task may outlive the watcher, and svc_ refers into the shared cells, so it works on
    // copies.
    Services svc = svc_;
    deps::DepStatus status = s_.deps();
    svc_.spawn([svc, status]() mutable {
      auto started = svc.ensure_apple_service();
      if (started) {
        svc.refresh_all(status);
      } else {
        // An installation started meanwhile keeps its Working state, as everywhere in the watcher.
        status.update(CompId::AppleDriver, [&](const CompState& cur) -> std::optional<CompState> {
          if (cur.is(Kind::Working)) return std::nullopt;
          return CompState::failed(started.error().text);
        });
      }
    });
  }

  void discover() {
    std::vector<DeviceInfo> adb;
    if (s_.live() && !adb_failed_) {
      auto server = svc_.ensure_server();
      if (!server) {
        adb_failed_ = true;  // not again until a rescan
        // A running installation keeps its state; a second one could start beside it otherwise.
        s_.deps().update(CompId::AndroidTools, [&](const CompState& cur) -> std::optional<CompState> {
          if (cur.is(Kind::Working)) return std::nullopt;
          return CompState::failed(server.error().text);
        });
      } else {
        adb = svc_.adb_discover(adb_cache_);
      }
    }
    std::vector<DeviceInfo> ios;
    if (s_.live() && service_running_) ios = svc_.ios_discover(ios_cache_);
    std::vector<DeviceInfo> wpd = svc_.wpd_discover(wpd_cache_);
    s_.set_devices(merge(adb, ios, wpd));
  }

  // Short steps, so that a rescan or a stop request is served within one step.
  void pause() {
    const auto deadline = svc_.now() + PAUSE;
    ++counter_;
    while (svc_.now() < deadline && !s_.rescan().load() && !s_.stop().load()) svc_.sleep(PAUSE_STEP);
  }

  Shared s_;
  // Refers into the cells that s_ keeps alive, so s_ must stay declared before it: members are
  // initialised in declaration order.
  const Services& svc_;
  Cache adb_cache_;
  Cache ios_cache_;
  Cache wpd_cache_;
  std::map<CompId, Clock::time_point> last_start_;
  bool adb_failed_ = false;
  bool service_running_ = false;
  bool service_started_ = false;
  bool driver_episode_ = false;
  std::uint32_t counter_ = 0;
};

}  // namespace

void run(Shared shared) { Watcher(std::move(shared)).run(); }

void start(Shared shared) {
  std::thread([shared = std::move(shared)]() mutable { run(std::move(shared)); }).detach();
}

}  // namespace velunor::watch
