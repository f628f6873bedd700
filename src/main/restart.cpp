/*
 * Starts the program again with software rendering requested twice over, by a switch and by
 * environment variables, and measures how long the start took.
 */
#include "main/restart.hpp"

#include "platform/process.hpp"

namespace velunor::app {

std::vector<std::string> restart_args(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  // The check protects `begin() + 1`, which is invalid on an empty list.
  if (!args.empty()) out.assign(args.begin() + 1, args.end());
  out.emplace_back("--useswopengl");
  return out;
}

std::expected<std::chrono::milliseconds, std::string> restart_in_software(const std::filesystem::path& self,
                                                                         const std::vector<std::string>& args) {
  // A steady clock, so that changes to the system time cannot distort the measurement.
  const auto begin = std::chrono::steady_clock::now();
  auto started = platform::start_detached(self.string(), restart_args(args),
                                          {{"LIBGL_ALWAYS_SOFTWARE", "1"}, {"GALLIUM_DRIVER", "llvmpipe"}});
  if (!started) return std::unexpected(started.error());
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
}

}  // namespace velunor::app
