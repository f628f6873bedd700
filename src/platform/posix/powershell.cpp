#include "platform/powershell.hpp"

#include <cerrno>
#include <cstring>

namespace velunor::platform {

// Even a PowerShell Core installed here is not the Windows PowerShell whose cmdlets
// (Get-CimInstance, Get-Service, Start-Process -Verb RunAs) the callers' scripts need.
std::expected<std::string, std::string> powershell_program() { return std::unexpected(std::string(std::strerror(ENOENT))); }

}  // namespace velunor::platform
