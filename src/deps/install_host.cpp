/*
 * Passes what the installation asks on to the real system: process runs to proc, signer checks to
 * the signature code, lookups and detection to the free functions of deps. The host keeps no state
 * apart from the trust roots given at construction, which every signer check receives. Two calls
 * first ask the platform whether the needed Windows service exists, so that other systems get an
 * ordinary error or an absent value instead of an attempted run.
 */
#include "deps/install_host.hpp"

#include <fmt/core.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "deps/locations.hpp"
#include "deps/signer.hpp"
#include "platform/installers.hpp"

namespace velunor::deps {

model::Result<proc::Output> SystemHost::run(const std::string& program,
                                            const std::vector<std::string>& args,
                                            std::chrono::seconds limit) {
  return proc::run_cancel(program, args, limit, nullptr, {});
}

model::Result<proc::Output> SystemHost::powershell(const std::string& script,
                                                   std::chrono::seconds limit) {
  return proc::powershell(script, limit);
}

model::Result<std::int32_t> SystemHost::run_elevated(const std::string& program, const std::string& args,
                                                     std::chrono::seconds limit) {
  // The text is that of ENOENT, so callers handle it like a program that was not found and need no
  // branch for the platform.
  if (!platform::has_windows_installers()) {
    return std::unexpected(fmt::format("{} konnte nicht gestartet werden: {}", program,
                                       std::generic_category().message(ENOENT)));
  }
  return proc::run_elevated(program, args, limit);
}

bool SystemHost::signed_by(const std::filesystem::path& file, std::string_view publisher) {
  return deps::signed_by(file, publisher, trust_roots_);
}

std::optional<std::filesystem::path> SystemHost::winget() {
  // Asked before PATH is searched, so a stray winget.exe there is not used on a system without a
  // package manager.
  if (!platform::has_package_manager()) return std::nullopt;
  return in_path("winget.exe");
}

// The deps:: prefix is needed: inside the class the plain name finds the member itself, and the
// call would recurse without end.
std::optional<std::string> SystemHost::apple_service_state() { return deps::apple_service_state(); }
std::vector<UsbDevice> SystemHost::usb_devices() { return deps::usb_devices(); }
std::optional<std::filesystem::path> SystemHost::adb_path() { return deps::adb_path(); }
std::optional<std::filesystem::path> SystemHost::ios_tool(std::string_view tool) { return deps::ios_tool(tool); }
CompState SystemHost::detect(CompId id) { return deps::detect(id); }
void SystemHost::pause(std::chrono::seconds how_long) { std::this_thread::sleep_for(how_long); }

}  // namespace velunor::deps
