#pragma once
// The debug-bridge tool: running it and the phone's shell, starting its server, finding phones.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devices/mod/device.hpp"
#include "proc/proc.hpp"

namespace velunor::devices::adb {

inline constexpr std::string_view TOOLS_MISSING = "Die Android-Werkzeuge fehlen noch.";
inline constexpr std::string_view CONNECTION_LOST = "Die Verbindung zum Handy ist abgebrochen.";

// Runs the tool with the arguments; the exit status is not judged here.
Result<proc::Output> adb(const std::vector<std::string>& args, std::uint64_t limit_s);

// The whole run of "-s serial shell command" with the time-out judged ("Keine Antwort vom Gerät
// ({command})"); exit status and standard error are left to the caller.
Result<proc::Output> shell_run(const std::string& serial, const std::string& command, std::uint64_t limit_s);

// Standard output of a shell command, whatever its exit status.
Result<std::string> shell(const std::string& serial, const std::string& command, std::uint64_t limit_s);

// Standard output of a command whose answer only adds to what is known (descriptions, checks):
// nothing when the run failed or the phone has gone, so that a lost phone adds nothing.
std::optional<std::string> shell_answer(const std::string& serial, const std::string& command,
                                        std::uint64_t limit_s);

// Whether the tool's output says that the phone is no longer there or cannot be reached
// (unplugged, offline, the connection closed, not or not yet authorized, no bridge server). Such a
// run must never read as an empty phone.
bool device_gone(const proc::Output& run);

// A shell run that failed as a run (phone gone, or a non-zero exit status): the error to give,
// with ErrorKind::ConnectionLost for a phone that went away. Nothing for a run that went through.
std::optional<Error> run_failure(const proc::Output& run, std::string_view what);

// The value in single quotes for the phone's shell; each "'" becomes "'\''".
std::string sh_quote(std::string_view value);

// One short line of a tool's output for the user.
std::string short_error(std::string_view text);

struct AdbEntry {
  std::string serial;
  std::string state;
  bool operator==(const AdbEntry&) const = default;
};

std::vector<AdbEntry> parse_devices(std::string_view text);

// Makes sure the bridge's server runs. Called by the watcher only.
Result<void> ensure_server();

// The clock and pause of the server start, replaceable so that its waiting can be checked quickly.
struct ServerClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};
Result<void> ensure_server(const ServerClock& clock);

using DiscoveryCache = std::map<std::string, DeviceInfo>;

// The attached Android phones in the tool's order; empty when the tool is missing or silent.
std::vector<DeviceInfo> discover(DiscoveryCache& cache);

DeviceInfo describe(const AdbEntry& entry);
// The same at a given moment of the monotonic clock.
DeviceInfo describe(const AdbEntry& entry, std::chrono::steady_clock::time_point now);

// First-seen times of phones that are listed but not ready yet; lives for the whole process.
struct Waiting {
  std::mutex mutex;
  std::map<std::string, std::chrono::steady_clock::time_point> since;
};
extern Waiting WAITING;

// Readers of the three description commands, exposed for their checks.
std::map<std::string, std::string> parse_getprop(std::string_view text);
// (total, free) bytes from "df -k" output; both 0 when the last line has not the expected form.
std::pair<std::uint64_t, std::uint64_t> parse_df(std::string_view text);

}  // namespace velunor::devices::adb
