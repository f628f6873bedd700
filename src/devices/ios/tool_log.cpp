#include "devices/ios/tool_log.hpp"

#include <fmt/core.h>

#include <chrono>
#include <fstream>
#include <system_error>

#include "deps/locations.hpp"
#include "devices/ios/output.hpp"
#include "devices/ios/tools.hpp"

namespace velunor::devices::ios {
namespace {

std::int64_t unix_seconds() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return s.count() < 0 ? 0 : s.count();
}

// The log opened once for a whole run; a log that cannot be opened swallows the lines.
class LogFile {
 public:
  LogFile() {
    std::error_code ec;
    std::filesystem::create_directories(deps::data_dir(), ec);
    out_.open(tool_log_path(), std::ios::binary | std::ios::app);
  }
  void line(std::string_view text) {
    if (!out_) return;
    out_ << text << '\n';
    out_.flush();  // a diagnosis may read the log while a long run goes on
  }

 private:
  std::ofstream out_;
};

}  // namespace

std::filesystem::path tool_log_path() { return deps::data_dir() / "iphone-werkzeug-protokoll.txt"; }

void tool_log(std::string_view line) { LogFile().line(line); }

Result<proc::Output> run_logged(const std::vector<std::string>& args, const Ctx& ctx, std::string& last_error) {
  auto path = deps::ios_tool("idevicebackup2");
  if (!path) return model::fail(std::string(TOOLS_MISSING));

  std::string shown;
  for (const auto& a : args) {
    if (a.find_first_of("/\\") != std::string::npos) continue;
    if (!shown.empty()) shown += ' ';
    shown += a;
  }
  LogFile log;
  log.line(fmt::format("== {} idevicebackup2 {}", unix_seconds(), shown));

  auto run = proc::run_cancel(path->string(), args, std::chrono::seconds(LONG_RUN_LIMIT_S), &ctx,
                              [&](std::string_view line) {
                                if (auto f = progress_of(line)) ctx.progress(*f);
                                if (!line.starts_with('[')) log.line(line);
                                if (is_error_line(line)) last_error = line;
                              });
  if (!run) return model::fail(std::move(run.error()));
  log.line(fmt::format("== Ende: Rückgabewert {}{}", run->code, run->timed_out ? ", Zeit abgelaufen" : ""));
  return std::move(*run);
}

}  // namespace velunor::devices::ios
