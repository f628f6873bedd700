/*
 * Builds PowerShell command lines and runs them through run_cancel. A plain script only gets an
 * encoding prefix; an elevated program is wrapped in a script that starts it, waits and exits with
 * its code, which elevated_outcome then reads back from the finished run.
 */
#include <fmt/core.h>

#include "platform/powershell.hpp"
#include "proc/proc.hpp"

namespace velunor::proc {
namespace {

model::Result<Output> run_powershell(const std::vector<std::string>& args, std::chrono::seconds limit,
                                     std::optional<std::string> program) {
  if (!program) {
    auto platform_program = platform::powershell_program();
    if (!platform_program) {
      // Worded like run_cancel's own start failure, so callers get one form of message whichever
      // step fails.
      return std::unexpected(fmt::format("{} konnte nicht gestartet werden: {}", POWERSHELL, platform_program.error()));
    }
    program = *platform_program;
  }
  return run_cancel(*program, args, limit, nullptr, LineFn{});
}

std::vector<std::string> base_args(std::string command) {
  // The script must stay last, since PowerShell takes everything after -Command as script text.
  return {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", std::move(command)};
}

}  // namespace

std::string ps_quote_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // U+2018..U+201B are E2 80 98..E2 80 9B in UTF-8.
    bool curly = i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
                 static_cast<unsigned char>(text[i + 1]) == 0x80 && static_cast<unsigned char>(text[i + 2]) >= 0x98 &&
                 static_cast<unsigned char>(text[i + 2]) <= 0x9B;
    if (curly) {
      std::string_view quote = text.substr(i, 3);
      out += quote;
      out += quote;
      // The loop's own step skips the third byte. The character is doubled as a whole, as doubling
      // single bytes would break the UTF-8.
      i += 2;
    } else if (text[i] == '\'') {
      out += "''";
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::string> powershell_args(const std::string& script) {
  // The encoding is set before the script can write anything, because captured output is decoded
  // as UTF-8. A script therefore cannot begin with a param block, which has to come first.
  return base_args("[Console]::OutputEncoding=[Text.Encoding]::UTF8;" + script);
}

std::vector<std::string> elevated_args(const std::string& program, const std::string& args) {
  // -PassThru is what fills $p, and -Wait ensures the exit code exists when it is read.
  return base_args(fmt::format(
      "$p = Start-Process -FilePath '{}' -ArgumentList '{}' -Verb RunAs -PassThru -Wait -WindowStyle Hidden; "
      "exit $p.ExitCode",
      ps_quote_escape(program), ps_quote_escape(args)));
}

model::Result<std::int32_t> elevated_outcome(const Output& run) {
  // Checked first: a run killed at the limit carries code 1, which would otherwise pass for the
  // program's own exit code.
  if (run.timed_out) return std::unexpected(std::string(ELEVATION_TIMED_OUT));
  // A refusal shows only in PowerShell's error text, so German and both English spellings are
  // searched for.
  for (std::string_view word : {"abgebrochen", "canceled", "cancelled"}) {
    if (run.err.find(word) != std::string::npos) return std::unexpected(std::string(ELEVATION_REFUSED));
  }
  // A nonzero code is still a value here, not an error; callers must check it.
  return run.code;
}

model::Result<Output> powershell(const std::string& script, std::chrono::seconds limit,
                                 const std::optional<std::string>& shell) {
  return run_powershell(powershell_args(script), limit, shell);
}

model::Result<std::int32_t> run_elevated(const std::string& program, const std::string& args,
                                         std::chrono::seconds limit, const std::optional<std::string>& shell) {
  auto run = run_powershell(elevated_args(program, args), limit, shell);
  if (!run) return std::unexpected(run.error());
  return elevated_outcome(*run);
}

}  // namespace velunor::proc
