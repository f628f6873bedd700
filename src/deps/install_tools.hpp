#pragma once
// Installing through the Windows services: an MSI package with Windows Installer, a package with
// the package manager, a driver with the driver store, and starting Apple's device service. The
// command lines and the reading of their outcomes are kept apart from the runs.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deps/install_host.hpp"
#include "proc/proc.hpp"

namespace velunor::deps {

inline constexpr std::string_view APPLE_PUBLISHER = "Apple Inc.";
inline constexpr std::string_view APPLE_SERVICE = "Apple Mobile Device Service";

// "/i", the package in double quotes, " /qn /norestart".
std::string msiexec_args(const std::filesystem::path& package);
// 0, 1641 and 3010 succeed (the last two announce a restart, which is not made).
model::Result<void> msiexec_outcome(std::int32_t code);

std::vector<std::string> winget_args(std::string_view package_id);
// Success from the exit code (0, or the codes for "already installed" and "nothing newer to
// install") or from a whole output line that says so, never from a word inside a longer line.
model::Result<void> winget_outcome(const proc::Output& run);

// "/add-driver", the INF file in double quotes, "/install".
std::string pnputil_add_args(const std::filesystem::path& inf);
inline constexpr std::string_view PNPUTIL_SCAN_ARGS = "/scan-devices";
// 0, 259 (nothing to do) and 3010 (restart needed) succeed.
model::Result<void> pnputil_outcome(std::int32_t code);

// "start" and the service name in double quotes.
std::string net_start_args();
// 0 succeeds, and 2: the service is already starting or running.
model::Result<void> net_start_outcome(std::int32_t code);
// Prints the single line "ok" when the service could be started, else "nein".
std::string service_start_script();
// Whether the script's output holds the line "ok".
bool service_started(std::string_view output);

// The catalogue file that an INF file names in its [Version] section: "CatalogFile.NTamd64",
// else "CatalogFile". Absent when none is named or the name is not a plain file name.
std::optional<std::string> inf_catalog(std::string_view inf_text);

// Checks the package's signer ("Apple Inc.") and installs it silently with administrator rights.
model::Result<void> install_msi(const std::filesystem::path& package, InstallHost& host);
model::Result<void> install_msi(const std::filesystem::path& package);

model::Result<void> winget_install(std::string_view package_id, InstallHost& host);
model::Result<void> winget_install(std::string_view package_id);

// Makes sure that "Apple Mobile Device Service" runs.
model::Result<void> ensure_apple_service_running(InstallHost& host);
model::Result<void> ensure_apple_service_running();

}  // namespace velunor::deps
