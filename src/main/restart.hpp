#pragma once
// The restart in software rendering after a window that could not be opened.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace velunor::app {

// A copy started within this time counts as taking over (exactly the limit still counts).
inline constexpr std::chrono::milliseconds RESTART_LIMIT{5000};

// The arguments of the copy: the first start's without the program path, in their order, then
// "--useswopengl".
std::vector<std::string> restart_args(const std::vector<std::string>& args);

// Starts the own executable `self` with restart_args, the software-rendering variables added to the
// inherited environment and the standard streams inherited; does not wait for it. Gives how
// long starting took, or the system's reason.
std::expected<std::chrono::milliseconds, std::string> restart_in_software(const std::filesystem::path& self,
                                                                         const std::vector<std::string>& args);

}  // namespace velunor::app
