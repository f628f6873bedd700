// The real functions behind the watcher.
#include <thread>

#include "deps/install.hpp"
#include "deps/install_tools.hpp"
#include "devices/adb/bridge.hpp"
#include "devices/ios/ios_device.hpp"
#include "devices/wpd/wpd_device.hpp"
#include "watch/watch.hpp"

namespace velunor::watch {

// The lambdas capture nothing, so the returned value depends on no local of this function.
Services Services::system() {
  Services s;
  s.ensure_server = [] { return devices::adb::ensure_server(); };
  s.adb_discover = [](Cache& cache) { return devices::adb::discover(cache); };
  s.ios_discover = [](Cache& cache) { return devices::ios::discover(cache); };
  s.wpd_discover = [](Cache& cache) { return devices::wpd::discover(cache); };
  s.refresh_all = [](deps::DepStatus& status) { deps::refresh_all(status); };
  s.apple_service_state = [] { return deps::apple_service_state(); };
  s.usb_devices = [] { return deps::usb_devices(); };
  // The status comes by value and is moved on, so the caller's object stays apart, whereas
  // refresh_all gets the caller's own by reference.
  s.install = [](deps::CompId id, deps::DepStatus status) { deps::install(id, std::move(status)); };
  s.ensure_apple_service = [] { return deps::ensure_apple_service_running(); };
  s.now = [] { return Clock::now(); };
  s.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  // The detached thread owns `work` but cannot be joined: whatever `work` refers to must outlive
  // it, and an exception escaping it terminates the process.
  s.spawn = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
  return s;
}

}  // namespace velunor::watch
