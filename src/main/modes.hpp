#pragma once
// The command-line modes: each writes plain German text to standard output and reports success.
#include "main/start.hpp"

namespace velunor::app {

bool run_mode(Mode mode);
// "--probe" and "--iphone-diagnose" end with 0 whatever they find.
bool always_succeeds(Mode mode);

}  // namespace velunor::app
