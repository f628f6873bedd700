#pragma once
// The process entry: the command line read once, and the road it chooses (the version block, a
// command-line mode, the picture without a window, handing over to a running instance, the
// window).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velunor::app {

// The command-line modes, in the order in which one is chosen when several are given.
enum class Mode : std::uint8_t {
  IphoneRollback,
  IphoneDiagnose,
  IphoneRestoreTest,
  IphoneSchema,
  Probe,
  ProbeFiles,
  InstallTools,
  Selftest,
};

// What the command line decides. Switches match whole arguments exactly, anywhere in the list
// (the program path included); other arguments are ignored.
struct Start {
  bool version = false;
  std::optional<Mode> mode;
  bool direct_write = false;                // "--iphone-schreiben"
  std::optional<std::string> picture_path;  // the argument after the first "--screenshot"
  std::optional<std::string> screen;        // the argument after the first "--screen"
  bool software = false;                    // "--forceuseswopengl" or "--useswopengl"
  bool wait = false;                        // claim the guard with waiting: software or "--updated"

  bool operator==(const Start&) const = default;
};

Start parse(const std::vector<std::string>& args);

std::string_view version();
// The system-information block: five lines, each ended by CR LF.
std::string system_info();

inline constexpr std::uint16_t GUARD_PORT = 47815;

// The direct-write switch for the window road: the stored choice (a missing one counts as on),
// then on whatever is stored when the start asks for it.
void load_direct_write(const Start& start);

// The whole start-up on the arguments (program path first); returns the exit code, or ends
// the process itself where threads are running.
int run(const std::vector<std::string>& args);

}  // namespace velunor::app
