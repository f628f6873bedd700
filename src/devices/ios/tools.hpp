#pragma once
// Running the iPhone command-line tools, and the lockdown properties read through them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/mod/device.hpp"
#include "proc/proc.hpp"

namespace velunor::devices::ios {

inline constexpr std::string_view TOOLS_MISSING = "Die iPhone-Werkzeuge fehlen noch.";

// Runs the named tool (found by deps::ios_tool) with no cancel flag; fails with TOOLS_MISSING
// or the start-failure text. The exit code is not judged here.
Result<proc::Output> tool(std::string_view name, const std::vector<std::string>& args, std::uint64_t limit_s);
// The same with `input` on the tool's standard input (at most 4096 bytes).
Result<proc::Output> tool_with_input(std::string_view name, const std::vector<std::string>& args,
                                     std::uint64_t limit_s, std::string_view input);

// One lockdown property through ideviceinfo ("-u" U ["-q" domain] "-k" key, 30 s): its trimmed
// standard output, absent when the tool is missing, cannot run, ends with an exit code other
// than 0 (it then prints its error where the value would be) or prints nothing.
std::optional<std::string> lockdown_value(const std::string& udid, std::optional<std::string_view> domain,
                                          std::string_view key);
// Whether that property is on (is_on); a property that cannot be read is off.
bool property_on(const std::string& udid, std::optional<std::string_view> domain, std::string_view key);

bool passcode_set(const std::string& udid);     // PasswordProtected
bool find_my_enabled(const std::string& udid);  // com.apple.fmip IsAssociated
bool backup_encrypted(const std::string& udid); // com.apple.mobile.backup WillEncrypt
bool supervised(const std::string& udid);       // com.apple.mobile.chaperone DeviceIsChaperoned

// Why a restore onto this iPhone would be refused (passcode lock, Find My, or both), or nothing.
// Both properties are always asked.
std::optional<std::string> restore_blocker(const std::string& udid);

}  // namespace velunor::devices::ios
