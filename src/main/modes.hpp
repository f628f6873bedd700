#pragma once
#include <string_view>
#include <vector>

namespace velunor::app {

// Runs the command-line mode that the arguments name; returns the exit code.
int run(const std::vector<std::string_view>& args);

}  // namespace velunor::app
