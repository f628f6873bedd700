/*
 * Runs the iPhone command-line tools with a time limit and asks the phone for single settings
 * through them. The named checks go through property_on to lockdown_value, which builds the
 * ideviceinfo call, and is_on then reads the printed text as yes or no. restore_blocker combines
 * two of these answers into a message for the user. Nothing is cached, so each check starts the
 * tool again and sees the setting as it is then.
 */
#include "devices/ios/tools.hpp"

#include "deps/locations.hpp"
#include "devices/ios/output.hpp"
#include "model/text.hpp"

namespace velunor::devices::ios {
namespace {

// Applies to each query by itself, so restore_blocker can wait for two such limits in turn.
constexpr std::uint64_t QUERY_LIMIT_S = 30;

Result<std::string> tool_path(std::string_view name) {
  auto path = deps::ios_tool(name);
  if (!path) return model::fail(std::string(TOOLS_MISSING));
  return path->string();
}

}  // namespace

Result<proc::Output> tool(std::string_view name, const std::vector<std::string>& args, std::uint64_t limit_s) {
  auto path = tool_path(name);
  if (!path) return std::unexpected(std::move(path.error()));
  return proc::run(*path, args, std::chrono::seconds(limit_s));
}

Result<proc::Output> tool_with_input(std::string_view name, const std::vector<std::string>& args,
                                     std::uint64_t limit_s, std::string_view input) {
  auto path = tool_path(name);
  if (!path) return std::unexpected(std::move(path.error()));
  return proc::run_input(*path, args, std::chrono::seconds(limit_s), input);
}

std::optional<std::string> lockdown_value(const std::string& udid, std::optional<std::string_view> domain,
                                          std::string_view key) {
  // Without a domain the call is "-u", udid, "-k", "PasswordProtected"; with one, "-q" and the
  // domain come before "-k".
  std::vector<std::string> args = {"-u", udid};
  if (domain) {
    args.emplace_back("-q");
    args.emplace_back(*domain);
  }
  args.emplace_back("-k");
  args.emplace_back(key);
  auto run = tool("ideviceinfo", args, QUERY_LIMIT_S);
  // The tool prints its own failures ("ERROR: Device ... not found!") on standard output, so
  // only a run that ended well holds a value.
  if (!run || run->code != 0) return std::nullopt;
  // The view points into run->out, so the value must be copied into a string before the function
  // returns.
  std::string_view value = model::trim(run->out);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

// False means either off or not readable; a caller that must tell these apart has to use
// lockdown_value.
bool property_on(const std::string& udid, std::optional<std::string_view> domain, std::string_view key) {
  return is_on(lockdown_value(udid, domain, key));
}

bool passcode_set(const std::string& udid) { return property_on(udid, std::nullopt, "PasswordProtected"); }
bool find_my_enabled(const std::string& udid) { return property_on(udid, "com.apple.fmip", "IsAssociated"); }
bool backup_encrypted(const std::string& udid) { return property_on(udid, "com.apple.mobile.backup", "WillEncrypt"); }
bool supervised(const std::string& udid) {
  return property_on(udid, "com.apple.mobile.chaperone", "DeviceIsChaperoned");
}

// Nothing is also returned when neither property could be read, since an unreadable one counts as
// off.
std::optional<std::string> restore_blocker(const std::string& udid) {
  const bool passcode = passcode_set(udid);
  const bool find_my = find_my_enabled(udid);
  // The case of both must be tested first, or the user would be told of one setting and meet the
  // other on the next try.
  if (passcode && find_my)
    return "Code-Sperre und „Wo ist?“ sind auf dem iPhone eingeschaltet. Bitte beides ausschalten und erneut "
           "versuchen.";
  if (passcode)
    return "Die Code-Sperre ist auf dem iPhone eingeschaltet. Bitte ausschalten (Einstellungen > Face ID & Code > "
           "Code deaktivieren) und erneut versuchen.";
  if (find_my)
    return "„Wo ist?“ ist auf dem iPhone eingeschaltet. Bitte ausschalten (Einstellungen > Ihr Name > Wo ist?) und "
           "erneut versuchen.";
  return std::nullopt;
}

}  // namespace velunor::devices::ios
