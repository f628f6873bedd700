#pragma once
// Where PowerShell lives. On Windows it is "powershell.exe" on the search path; this platform has
// no PowerShell, and the stand-in answers as a Windows machine without it would.
#include <expected>
#include <string>

namespace velunor::platform {

// The program to start for PowerShell, or the system's reason why it cannot be started.
std::expected<std::string, std::string> powershell_program();

}  // namespace velunor::platform
