/*
 * Checks how PowerShell commands are put together, quoted and judged, with shell scripts standing
 * in for powershell.exe on a POSIX system. A fake is handed over as the last argument of
 * powershell() or run_elevated(); without it the program is looked for by name. The expected
 * strings pin the exact argument list and error texts, so a change in wording has to be made here
 * too.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/paths.hpp"
#include "platform/env.hpp"
#include "proc/proc.hpp"
#include "support/scratch.hpp"

namespace velunor::proc {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Every call in one directory overwrites the same file, so a fake is good only until the next one
// is made.
fs::path fake_program(const fs::path& dir, const std::string& body) {
  fs::path p = dir / "powershell.exe";
  std::ofstream(p) << "#!/bin/sh\n" << body;
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

// Holds only where no powershell.exe can be found by name.
TEST(PowerShell, machine_without_powershell_gives_the_start_failure) {
  auto r = powershell("Get-Service", 5s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "powershell.exe konnte nicht gestartet werden: No such file or directory");
  auto e = run_elevated("msiexec.exe", "/i x.msi", 5s);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error(), "powershell.exe konnte nicht gestartet werden: No such file or directory");
}

TEST(PowerShell, arguments_and_utf8_prefix) {
  const test::Scratch dir_scratch("ps-args");
  const fs::path& dir = dir_scratch.path();
  // The fake prints each argument on its own line, so the output shows where one ends: the command
  // keeps its blank and stays a single argument.
  const auto fake = fake_program(dir, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n").string();
  auto r = powershell("Write-Output 'ä'", 10s, fake);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->out,
            "-NoProfile\n-NonInteractive\n-ExecutionPolicy\nBypass\n-Command\n"
            "[Console]::OutputEncoding=[Text.Encoding]::UTF8;Write-Output 'ä'\n");
}

TEST(PowerShell, quote_escape_doubles_every_kind_of_single_quote) {
  // PowerShell takes the curly single quotes U+2018 to U+201B for string delimiters as well, so
  // any of them left single would end the literal early. Each is doubled with itself, not with the
  // plain quote.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\Users\\O'Brien\\x.msi", "C:\\Users\\O''Brien\\x.msi"},
      {"\u2018a\u2019b\u201Ac\u201Bd", "\u2018\u2018a\u2019\u2019b\u201A\u201Ac\u201B\u201Bd"},
      {"\u201C\u201D\u2017\u201Cx", "\u201C\u201D\u2017\u201Cx"},  // double quotes and neighbours stay single
      {"ä\"`$", "ä\"`$"},
      {"\xE2\x80", "\xE2\x80"},  // a cut-off sequence is copied as it is
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ps_quote_escape(in), out) << in;
}

TEST(PowerShell, elevated_command_text) {
  auto args = elevated_args("C:\\Program Files\\O'Neil\\setup.exe", "/quiet /log 'a b'");
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 5),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command"}));
  // Inside the literal 'a b' becomes ''a b'', and with the closing quote three stand in a row.
  // -PassThru and -Wait give $p a final exit code, which exit then hands on.
  EXPECT_EQ(args[5],
            "$p = Start-Process -FilePath 'C:\\Program Files\\O''Neil\\setup.exe' -ArgumentList '/quiet /log ''a b''' "
            "-Verb RunAs -PassThru -Wait -WindowStyle Hidden; exit $p.ExitCode");
}

TEST(PowerShell, elevated_outcomes) {
  struct Case {
    const char* name;
    std::string body;
    std::chrono::seconds limit;
    // A nonzero exit code is still a value. Errors are left for a refusal, recognised by the text
    // on the error stream, and for the time limit: CANCELED in capitals does not match, so its
    // code 5 comes through.
    model::Result<std::int32_t> want;
  };
  const std::vector<Case> cases = {
      {"success", "exit 0\n", 10s, 0},
      {"failure code is the caller's to judge", "exit 43\n", 10s, 43},
      {"refused, German", "echo 'Der Vorgang wurde vom Benutzer abgebrochen.' >&2; exit 1\n", 10s,
       std::unexpected(std::string("Die Nachfrage von Windows wurde abgelehnt."))},
      {"refused, English", "echo 'The operation was canceled by the user.' >&2; exit 1\n", 10s,
       std::unexpected(std::string("Die Nachfrage von Windows wurde abgelehnt."))},
      {"case matters", "echo 'CANCELED' >&2; exit 5\n", 10s, 5},
      {"too long", "sleep 30\n", 1s, std::unexpected(std::string("Die Installation hat zu lange gedauert."))},
  };
  const test::Scratch dir_scratch("ps-elevated");
  const fs::path& dir = dir_scratch.path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_elevated("msiexec.exe", "/i x.msi", c.limit, fake_program(dir, c.body).string()), c.want);
  }
  // Windows exit codes are 32 bits wide; a POSIX fake cannot exit with 3010.
  Output reboot;
  // POSIX keeps the low eight bits of an exit code, so 3010 would arrive as 194; the output is
  // therefore filled in by hand.
  reboot.code = 3010;
  EXPECT_EQ(elevated_outcome(reboot), 3010);
}

}  // namespace
}  // namespace velunor::proc
