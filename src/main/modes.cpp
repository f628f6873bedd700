#include "main/modes.hpp"

#include <algorithm>
#include <fmt/core.h>

namespace velunor::app {

int run(const std::vector<std::string_view>& args) {
  const auto has = [&](std::string_view a) { return std::find(args.begin(), args.end(), a) != args.end(); };
  if (has("--version")) {
    fmt::print("Velunor {}\n", VELUNOR_VERSION);
    return 0;
  }
  fmt::print("Velunor {}: das Fenster gibt es in dieser Fassung noch nicht. --version zeigt die Fassung.\n",
             VELUNOR_VERSION);
  return 0;
}

}  // namespace velunor::app
