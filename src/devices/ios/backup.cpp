/*
 * Runs the backup tool to make and restore full backups and to switch backup encryption off, and
 * turns a failed run into a German error text. make_backup and restore_clone go through run_logged
 * and look at cancellation before the exit state. restore_timed wraps restore_clone with a second
 * thread that refreshes the remaining time. remove_backup_password takes no Ctx and is bounded by
 * a time limit instead.
 */
#include "devices/ios/backup.hpp"

#include <fmt/core.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "deps/locations.hpp"
#include "devices/ios/output.hpp"
#include "devices/ios/tool_log.hpp"
#include "devices/ios/tools.hpp"
#include "model/file_error.hpp"
#include "model/format.hpp"
#include "model/text.hpp"

namespace velunor::devices::ios {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t AFTER_ESTIMATE_S = 59;
constexpr auto TICK = std::chrono::milliseconds(500);
constexpr std::size_t PROMPT_MAX = 255;  // the tool's prompt buffer holds 255 characters

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The id is checked before it becomes a path part, so a refused one never reaches the file system.
Result<fs::path> dir_for(std::string_view folder, std::string_view udid) {
  if (!valid_udid(udid)) return model::fail(std::string(BAD_UDID));
  return deps::data_dir() / folder / std::string(udid);
}

// Changes A to Z only, whatever the locale; the bytes of UTF-8 characters stay as they are.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The device's answer to a wrong password, as the tool prints it ("ErrorCode N: description"):
// a description that speaks of the password being wrong. Any other failure is not a wrong password.
bool says_wrong_password(std::string_view text) {
  for (std::string_view raw : model::split_lines(text)) {
    const std::string line = ascii_lower(model::trim(raw));
    // Both conditions must hold on the same line: "ErrorCode 5: Invalid password" goes on to the
    // word list and matches "invalid", while an error line that does not mention a password is
    // passed over.
    if (!line.starts_with("errorcode") || !contains(line, "password")) continue;
    for (std::string_view word : {"incorrect", "invalid", "wrong", "not correct", "mismatch", "bad "})
      if (contains(line, word)) return true;
  }
  return false;
}

// The tool's text without its password prompts (which echo one "*" per character).
std::string without_prompts(std::string_view text) {
  std::string out;
  // Without this the prompts could end up in the reason shown to the user, which is taken from the
  // end of this text. Kept lines are trimmed and each ends in a line feed.
  for (std::string_view raw : model::split_lines(text)) {
    std::string_view line = model::trim(raw);
    if (line.starts_with("Enter ") && contains(line, "password")) continue;
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace

Result<fs::path> read_backup_dir(std::string_view udid) { return dir_for("iphone-kopien", udid); }
Result<fs::path> rollback_dir(std::string_view udid) { return dir_for("iphone-schreiben", udid); }

Result<void> make_backup(const std::string& udid, const fs::path& dir, const Ctx& ctx) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(model::io_error(ec));

  std::string last_error;
  auto run = run_logged({"-u", udid, "backup", "--full", dir.string()}, ctx, last_error);
  if (!run) return std::unexpected(std::move(run.error()));
  if (ctx.canceled()) return model::canceled();  // whatever the killed tool printed
  if (run->success) return {};

  const std::string text = run->all();
  // The cause may stand in the last error or elsewhere in the output, so both are searched. Lack
  // of space is tested first because it alone carries its own error kind; a text that matches both
  // tests is reported as that.
  const std::string search = last_error + " " + text;
  if (contains(search, "No space") || contains(search, "disk space"))
    return model::fail(std::string(NO_SPACE), ErrorKind::NoSpace);
  if (contains(search, "locked") || contains(search, "passcode"))
    return model::fail("Das Gerät ist gesperrt. Entsperren Sie das Gerät, um fortzufahren.");
  // From here on the cause is unknown: the last error is preferred, then the end of the output,
  // then a fixed text.
  if (!last_error.empty()) return model::fail(fmt::format("Backup fehlgeschlagen: {}", last_error));
  if (std::string tail = output_tail(text); !tail.empty())
    return model::fail(fmt::format("Backup fehlgeschlagen: {}", tail));
  return model::fail("Backup fehlgeschlagen. Verbinden Sie die Geräte erneut und versuchen Sie es erneut.");
}

Result<void> restore_clone(const std::string& target, const std::string& source, const fs::path& dir,
                           bool system_and_settings, const Ctx& ctx) {
  std::vector<std::string> args = {"-u", target, "-s", source, "restore"};
  // These options belong to the restore command, so they come after it and before the folder,
  // which is the last argument.
  if (system_and_settings) {
    args.emplace_back("--system");
    args.emplace_back("--settings");
  }
  args.push_back(dir.string());

  std::string last_error;
  auto run = run_logged(args, ctx, last_error);
  if (!run) return std::unexpected(std::move(run.error()));
  if (ctx.canceled()) return model::canceled();  // whatever the killed tool printed
  if (run->success) return {};

  const std::string text = run->all();
  if (contains(text, "Find My") || contains(last_error, "Find My"))
    return model::fail("Mein iPhone suchen ist aktiviert. Schalten Sie die Funktion aus und versuchen Sie es erneut.");
  const std::string tail = output_tail(text);
  // Avoids saying the same thing twice: with last error "A" and tail "x A y" the detail is "x A
  // y", with tail "B" it is "A | B".
  const std::string detail =
      last_error.empty() || contains(tail, last_error) ? tail : fmt::format("{} | {}", last_error, tail);
  if (!detail.empty()) return model::fail(fmt::format("Wiederherstellung fehlgeschlagen: {}", detail));
  return model::fail(
      fmt::format("Wiederherstellung fehlgeschlagen (Rückgabewert {}). Bitte erneut versuchen.", run->code));
}

std::uint64_t remaining_estimate(std::uint64_t estimate_s, std::uint64_t elapsed_s, std::optional<float> progress) {
  // The first comparison also keeps the unsigned subtraction from wrapping. With an estimate of
  // 600, 45 seconds give 555, 600 give 0 and 601 give 59; a progress of 1 gives 59 at once, and an
  // unknown progress counts as unfinished.
  if (elapsed_s <= estimate_s && (!progress || *progress < 1.0f)) return estimate_s - elapsed_s;
  return AFTER_ESTIMATE_S;
}

Result<void> restore_timed(const std::string& udid, const fs::path& dir, const Ctx& ctx, std::uint64_t estimate_s) {
  std::mutex mutex;
  std::condition_variable wake;
  // Shared by both threads, and read or written only while the mutex is held.
  bool done = false;

  // The start time is taken while the closure is built, so a late start of the thread does not
  // lengthen the countdown. The ticker uses ctx at the same time as the restore does.
  std::thread ticker([&, start = Clock::now()] {
    std::unique_lock lock(mutex);
    while (!done) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
      ctx.set_remaining(remaining_estimate(estimate_s, static_cast<std::uint64_t>(elapsed), ctx.fraction()));
      // Releases the mutex while waiting, which lets the destructor below set the flag; the wait
      // then ends at once instead of after the rest of the tick.
      wake.wait_for(lock, TICK, [&] { return done; });
    }
  });
  // The ticker ends before this returns, whichever way the restore ends.
  struct Join {
    std::thread& t;
    std::mutex& m;
    std::condition_variable& cv;
    bool& done;
    // Declared last, this object is destroyed first, while the thread, mutex and condition
    // variable still exist. It also runs when an exception leaves the function; destroying a
    // thread that is still joinable would end the program.
    ~Join() {
      {
        // The lock must be released before the join, or the ticker could not wake up to see the
        // flag.
        std::lock_guard lock(m);
        done = true;
      }
      cv.notify_all();
      t.join();
    }
  } join{ticker, mutex, wake, done};

  return restore_clone(udid, udid, dir, false, ctx);
}

bool password_fits_prompt(std::string_view password) {
  if (password.size() > PROMPT_MAX) return false;
  // Bytes from 0x80 up fail either way: as negative values where char is signed, as values above
  // 0x7e where it is not.
  for (char c : password)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

Result<void> remove_backup_password(const std::string& udid, const std::string& password) {
  // The tool asks for the password on its standard input in interactive mode ("-i"); its prompt
  // keeps printable ASCII only, so any other password can only go on the command line.
  auto run = password_fits_prompt(password)
                 ? tool_with_input("idevicebackup2", {"-u", udid, "-i", "encryption", "off"}, PASSWORD_LIMIT_S,
                                   password + "\n")
                 : tool("idevicebackup2", {"-u", udid, "encryption", "off", password}, PASSWORD_LIMIT_S);
  if (!run) return std::unexpected(std::move(run.error()));
  if (run->success) return {};

  const std::string text = without_prompts(run->all());
  // Tested before the time limit, so a clear answer from the device counts even if the tool then
  // had to be stopped.
  if (says_wrong_password(text)) return model::fail(std::string(WRONG_PASSWORD));
  if (run->timed_out)
    return model::fail(fmt::format(
        "Das iPhone hat nicht innerhalb von {} Sekunden geantwortet; das Backup-Passwort ist nicht entfernt. "
        "Bestätigen Sie am iPhone mit Ihrem Code, wenn es danach fragt.",
        PASSWORD_LIMIT_S));
  std::string reason = output_tail(text);
  if (reason.empty()) reason = fmt::format("Rückgabewert {}", run->code);
  return model::fail(fmt::format("Das Backup-Passwort konnte nicht entfernt werden: {}", reason));
}

std::string space_numbers(std::uint64_t needed, std::uint64_t available) {
  std::uint64_t need = needed == 0 ? 2147483648ull : needed;
  // With 10 GB available, a need of 3 GB is shown as 11 GB, while a need of 12 GB stays. The
  // comparison uses the 2 GiB default when the need is unknown.
  if (need < available) {
    // Converting a double beyond the integer's range is undefined, hence the limit before the
    // cast.
    const double more = static_cast<double>(available) * 1.1;
    // 2^64 itself does not fit; anything from there on is the largest value.
    need = more >= 18446744073709551616.0 ? UINT64_MAX : static_cast<std::uint64_t>(more);
  }
  return fmt::format(" Benötigter freier Speicherplatz: {}. Verfügbarer freier Speicherplatz: {}.",
                     model::fmt_size(need), model::fmt_size(available));
}

}  // namespace velunor::devices::ios
