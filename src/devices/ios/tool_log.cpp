/*
 * Runs the backup tool and keeps a text log of what it was asked and what it printed. run_logged
 * finds the tool, writes a start line, passes each output line to a callback while the tool works,
 * and writes an end line with the exit code. LogFile holds the file open for such a run, while
 * tool_log opens it for a single line.
 */
#include "devices/ios/tool_log.hpp"

#include <fmt/core.h>

#include <chrono>
#include <system_error>

#include "deps/locations.hpp"
#include "devices/ios/output.hpp"
#include "devices/ios/tools.hpp"
#include "platform/file.hpp"

namespace velunor::devices::ios {
namespace {

std::int64_t unix_seconds() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // A clock set before 1970 gives 0 instead of a negative time.
  return s.count() < 0 ? 0 : s.count();
}

// The log opened once for a whole run; a log that cannot be opened or written swallows the lines.
class LogFile {
 public:
  LogFile() {
    std::error_code ec;
    // The error is not looked at: without the folder the open below fails, and line() then does
    // nothing.
    std::filesystem::create_directories(deps::data_dir(), ec);
    if (auto f = platform::File::open(tool_log_path(), platform::OpenMode::Append)) file_ = std::move(*f);
  }
  // Each line in one write, so that a diagnosis reading the log during a long run sees whole lines.
  void line(std::string_view text) {
    if (!file_.is_open()) return;
    std::string bytes(text);
    bytes += '\n';
    (void)file_.write(bytes);
  }

 private:
  platform::File file_;
};

}  // namespace

std::filesystem::path tool_log_path() { return deps::data_dir() / "iphone-werkzeug-protokoll.txt"; }

void tool_log(std::string_view line) { LogFile().line(line); }

Result<proc::Output> run_logged(const std::vector<std::string>& args, const Ctx& ctx, std::string& last_error) {
  auto path = deps::ios_tool("idevicebackup2");
  if (!path) return model::fail(std::string(TOOLS_MISSING));

  std::string shown;
  // Filters only the logged text; the tool still gets all of args. "-u", "ab12", "backup",
  // "/tmp/x" is logged as "-u ab12 backup".
  for (const auto& a : args) {
    if (a.find_first_of("/\\") != std::string::npos) continue;
    if (!shown.empty()) shown += ' ';
    shown += a;
  }
  LogFile log;
  log.line(fmt::format("== {} idevicebackup2 {}", unix_seconds(), shown));

  auto run = proc::run_cancel(path->string(), args, std::chrono::seconds(LONG_RUN_LIMIT_S), &ctx,
                              [&](std::string_view line) {
                                // Progress is read before bracketed lines are filtered out, since
                                // a progress bar can carry the percent figure.
                                if (auto f = progress_of(line)) ctx.progress(*f);
                                if (!line.starts_with('[')) log.line(line);
                                // Keeps the latest error line only, and leaves the caller's text
                                // untouched when none appears.
                                if (is_error_line(line)) last_error = line;
                              });
  if (!run) return std::unexpected(std::move(run.error()));
  log.line(fmt::format("== Ende: Rückgabewert {}{}", run->code, run->timed_out ? ", Zeit abgelaufen" : ""));
  return std::move(*run);
}

}  // namespace velunor::devices::ios
