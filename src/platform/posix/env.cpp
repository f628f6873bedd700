/*
 * Reads and changes the process environment and tells a few facts about the process and its
 * system, each through one POSIX call or a constant.
 */
#include "platform/env.hpp"

#include <cstdlib>
#include <sys/utsname.h>
#include <unistd.h>

namespace velunor::platform {

// A variable set to nothing gives an empty string; nullopt is for one not set.
std::optional<std::string> get_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

void set_env(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

void unset_env(const std::string& name) { ::unsetenv(name.c_str()); }

char path_list_separator() { return ':'; }

std::string_view exe_suffix() { return ""; }

long process_id() { return static_cast<long>(::getpid()); }

std::string os_name() {
  struct utsname names {};
  if (::uname(&names) != 0 || names.sysname[0] == '\0') return "Linux";
  return names.sysname;
}

}  // namespace velunor::platform
