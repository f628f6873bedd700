#pragma once
// The process environment and the platform's conventions for program names and search paths.
#include <optional>
#include <string>
#include <string_view>

namespace velunor::platform {

// Absent when the variable is not set; an empty value counts as set.
std::optional<std::string> get_env(const std::string& name);
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

// Separator between the folders of PATH.
char path_list_separator();
// Ending of an executable file name ("" here, ".exe" on Windows).
std::string_view exe_suffix();

// The own process id, used in names of temporary files.
long process_id();

// The running operating system's name: "Linux" here, "Windows" there.
std::string os_name();

}  // namespace velunor::platform
