#pragma once
// Running external programs: no console, stdin from the null device, both output streams
// captured, a time limit, and optionally the cancel flag of a progress context.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/mod/device.hpp"

namespace velunor::proc {

struct Output {
  std::string out;  // standard output, lossy UTF-8, not trimmed
  std::string err;  // standard error, the same
  std::int32_t code = -1;  // -1 when no exit code is available
  bool success = false;    // code known and 0, and no time-out
  bool timed_out = false;

  // out, a line feed, err.
  std::string all() const { return out + "\n" + err; }
};

// Receives each trimmed, non-empty output line of either stream as soon as its line break arrives.
using LineFn = std::function<void(std::string_view)>;

// Output of both streams together past which a run is ended: far above the largest phone listing
// (all files or all messages of a large phone come to some tens of MB), far below what would
// exhaust the memory.
inline constexpr std::size_t OUTPUT_LIMIT = std::size_t{256} << 20;

// Fails with "{program} konnte nicht gestartet werden: {reason}", or, killed once its output
// passed OUTPUT_LIMIT, with "{program} hat mehr als {size} ausgegeben und wurde beendet.".
model::Result<Output> run_cancel(const std::string& program, const std::vector<std::string>& args,
                                 std::chrono::seconds limit, const devices::Ctx* ctx,
                                 const LineFn& on_line);

model::Result<Output> run(const std::string& program, const std::vector<std::string>& args,
                          std::chrono::seconds limit);

// Like run, with `input` (at most 4096 bytes) on the program's standard input in place of the
// null device: the way to hand a program a secret that a command line would show to every local
// user. Fails also when the input is longer.
model::Result<Output> run_input(const std::string& program, const std::vector<std::string>& args,
                                std::chrono::seconds limit, std::string_view input);

// PowerShell. This platform has none: the runner answers as a Windows machine without
// PowerShell would, with the start-failure text. `shell` starts in place of the platform's
// PowerShell when given (tests pass a scripted fake).

// Runs the script with PowerShell's output forced to UTF-8. The output is not interpreted.
model::Result<Output> powershell(const std::string& script, std::chrono::seconds limit,
                                 const std::optional<std::string>& shell = std::nullopt);

// Runs `program` with administrator rights through PowerShell and waits for it. The elevated
// program's exit code (-1 when none is available), or "Die Installation hat zu lange gedauert."
// or "Die Nachfrage von Windows wurde abgelehnt." or the start-failure text.
model::Result<std::int32_t> run_elevated(const std::string& program, const std::string& args,
                                         std::chrono::seconds limit,
                                         const std::optional<std::string>& shell = std::nullopt);

// The pieces of those two, kept apart so that they can be checked without PowerShell.
inline constexpr std::string_view POWERSHELL = "powershell.exe";
inline constexpr std::string_view ELEVATION_TIMED_OUT = "Die Installation hat zu lange gedauert.";
inline constexpr std::string_view ELEVATION_REFUSED = "Die Nachfrage von Windows wurde abgelehnt.";
// The script inside a single-quoted PowerShell string: every character PowerShell reads as a
// single quote (the apostrophe and U+2018..U+201B) is doubled, else it would end the string.
std::string ps_quote_escape(std::string_view text);
std::vector<std::string> powershell_args(const std::string& script);
std::vector<std::string> elevated_args(const std::string& program, const std::string& args);
model::Result<std::int32_t> elevated_outcome(const Output& run);

}  // namespace velunor::proc
