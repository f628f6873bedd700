#pragma once
// The device watch: one thread that keeps the list of attached phones current and looks after
// the prerequisite components while the program runs. The window reads the shared state.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "deps/components.hpp"
#include "devices/mod/device.hpp"

namespace velunor::watch {

using devices::DeviceInfo;
using Cache = std::map<std::string, DeviceInfo>;
using Clock = std::chrono::steady_clock;

// Everything the watcher calls outside itself. `system()` gives the real ones; tests give fakes.
struct Services {
  std::function<model::Result<void>()> ensure_server;  // the debug bridge's server
  std::function<std::vector<DeviceInfo>(Cache&)> adb_discover;
  std::function<std::vector<DeviceInfo>(Cache&)> ios_discover;
  std::function<std::vector<DeviceInfo>(Cache&)> wpd_discover;
  std::function<void(deps::DepStatus&)> refresh_all;
  std::function<std::optional<std::string>()> apple_service_state;
  std::function<std::vector<deps::UsbDevice>()> usb_devices;
  // Installs one component, reporting in the table; blocks until it has ended.
  std::function<void(deps::CompId, deps::DepStatus)> install;
  std::function<model::Result<void>()> ensure_apple_service;
  std::function<Clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  // Runs work on a thread of its own (detached); tests may run it at once.
  std::function<void(std::function<void()>)> spawn;

  static Services system();
};

// The watcher's shared state. Copies share every cell.
class Shared {
 public:
  explicit Shared(bool live, Services services = Services::system());

  std::vector<DeviceInfo> devices() const;  // a copy of the current list
  void set_devices(std::vector<DeviceInfo> list);

  std::atomic<bool>& rescan() const { return cells_->rescan; }
  std::atomic<bool>& stop() const { return cells_->stop; }
  std::atomic<bool>& stopped() const { return cells_->stopped; }
  deps::DepStatus& deps() const { return cells_->deps; }
  bool live() const { return cells_->live; }
  const Services& services() const { return cells_->services; }

  // Starts the component's installation on a thread of its own unless it is Working already;
  // the test and the setting of Working are one step, so only one caller can start it.
  void start_install(deps::CompId id) const;

 private:
  struct Cells {
    mutable std::mutex devices_mutex;
    std::vector<DeviceInfo> devices;
    std::atomic<bool> rescan{false};
    std::atomic<bool> stop{false};
    std::atomic<bool> stopped{false};
    mutable deps::DepStatus deps;
    bool live = false;
    Services services;
  };
  std::shared_ptr<Cells> cells_;
};

// Starts the watcher thread (detached) and returns at once.
void start(Shared shared);
// The watcher's loop on the calling thread, until `stop`; what start() runs.
void run(Shared shared);

// Android entries, then iPhones, then phones in file mode whose serial is empty or differs from
// every Android entry's serial.
std::vector<DeviceInfo> merge(const std::vector<DeviceInfo>& adb, const std::vector<DeviceInfo>& ios,
                              const std::vector<DeviceInfo>& wpd);

inline constexpr std::chrono::seconds PAUSE{3};
inline constexpr std::chrono::milliseconds PAUSE_STEP{100};
inline constexpr std::chrono::seconds RETRY_AFTER{300};

}  // namespace velunor::watch
