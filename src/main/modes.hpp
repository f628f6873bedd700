#pragma once
// The command-line modes: each writes plain German text to standard output and reports success.
#include <string>
#include <vector>

#include "main/start.hpp"

namespace velunor::app {

// `args` are the process's arguments (program path first); some modes read switches of their own.
bool run_mode(Mode mode, const std::vector<std::string>& args);
// "--probe" and "--iphone-diagnose" end with 0 whatever they find.
bool always_succeeds(Mode mode);

}  // namespace velunor::app
