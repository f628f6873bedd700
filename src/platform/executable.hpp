#pragma once
// The program's own executable file, for starting a copy of the running program.
#include <expected>
#include <filesystem>
#include <system_error>

namespace velunor::platform {

// The absolute path of the running program's executable, links resolved.
std::expected<std::filesystem::path, std::error_code> executable_path();

}  // namespace velunor::platform
