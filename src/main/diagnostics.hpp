#pragma once
// The diagnostic command-line modes: what the program can see ("--probe"), the file listing of a
// phone in file mode with one file copied from it ("--probe-files"), a scan and transfer between
// the two sample devices ("--selftest"), and installing the Android and iPhone tools
// ("--install-tools"). Each writes its lines as it goes; none is ever cancelled.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "deps/components.hpp"
#include "devices/mod/device.hpp"
#include "engine/scan.hpp"
#include "main/output.hpp"
#include "platform/portable.hpp"

namespace velunor::app {

// Everything the modes ask of the layers below. `system()` gives the real ones; tests point the
// modes at scripted tools, an in-memory phone, a scripted installer or wrapped devices.
struct DiagnosticServices {
  using Cache = std::map<std::string, devices::DeviceInfo>;
  using Discover = std::function<std::vector<devices::DeviceInfo>(Cache&)>;

  std::function<void(deps::DepStatus&)> refresh_all;
  // Installs one component, reporting in the table; returns when the installation has ended.
  std::function<void(deps::CompId, deps::DepStatus)> install;
  Discover adb_discover;
  Discover ios_discover;
  // Phones in file mode are found and read through this service.
  platform::portable::Manager* portable = nullptr;
  // Opens the sample devices for each scan and for the transfer.
  engine::Opener open;

  static DiagnosticServices system();
};

// Files of at least this size qualify for the copy of "--probe-files"; the smallest one is copied.
inline constexpr std::uint64_t PROBE_FILE_MIN = 5'000'000;

// The system block, the four components and every device found. The process then ends with 0.
void probe(Output& out, const DiagnosticServices& services);
bool probe_files(Output& out, const DiagnosticServices& services);
bool selftest(Output& out, const DiagnosticServices& services);
bool install_tools(Output& out, const DiagnosticServices& services);

// One component's line: the label in a field of 24, a blank, the state's diagnostic form.
std::string component_line(deps::CompId id, const deps::CompState& state);

}  // namespace velunor::app
