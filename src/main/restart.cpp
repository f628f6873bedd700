#include "main/restart.hpp"

namespace velunor::app {

std::vector<std::string> restart_args(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  if (!args.empty()) out.assign(args.begin() + 1, args.end());
  out.emplace_back("--useswopengl");
  return out;
}

std::expected<std::chrono::milliseconds, std::string> restart_in_software(const std::vector<std::string>&) {
  return std::unexpected(std::string("nicht eingebaut"));
}

}  // namespace velunor::app
