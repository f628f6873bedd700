#include "main/iphone_modes.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "deps/locations.hpp"
#include "devices/ios/backup.hpp"
#include "devices/ios/discover.hpp"
#include "devices/ios/tool_log.hpp"
#include "devices/ios/tools.hpp"
#include "devices/ios_write/schema_report.hpp"
#include "model/text.hpp"
#include "platform/env.hpp"
#include "platform/file.hpp"
#include "platform/paths.hpp"
#include "proc/proc.hpp"

namespace velunor::app {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t LOG_TAIL_LINES = 40;
constexpr std::size_t UDID_MIN = 24;
constexpr std::uint64_t QUICK_S = 10;
constexpr std::uint64_t INFO_S = 15;
constexpr std::uint64_t CRASH_REPORTS_S = 300;

bool has_arg(const std::vector<std::string>& args, std::string_view arg) {
  return std::find(args.begin(), args.end(), arg) != args.end();
}

// The iPhone the modes work on: the first one listed, described afresh. Without one the mode
// says so and ends.
std::optional<devices::DeviceInfo> first_iphone(Output& out) {
  devices::ios::DescriptionCache cache;
  auto found = devices::ios::discover(cache);
  if (found.empty()) {
    out.line("Kein iPhone gefunden. Bitte anschließen, entsperren und „Vertrauen“ tippen.");
    return std::nullopt;
  }
  return found.front();
}

// The same with the line that names it; its UDID.
std::optional<std::string> named_iphone(Output& out) {
  auto iphone = first_iphone(out);
  if (!iphone) return std::nullopt;
  out.line(fmt::format("iPhone: {} | {}", iphone->model, iphone->system));
  return std::move(iphone->serial);
}

// The backup's own failures mostly carry the lead-in already ("Backup fehlgeschlagen: …", and
// with a full stop in "Backup fehlgeschlagen. Verbinden …"); it is said once.
std::string backup_failed(std::string_view why) {
  if (why.starts_with("Backup fehlgeschlagen.")) return std::string(why);
  return with_lead_in("Backup fehlgeschlagen: ", why);
}

// A folder of this process in the private temporary folder; the folder itself is not made.
model::Result<fs::path> work_folder(std::string_view prefix) {
  auto tmp = platform::temp_dir();
  if (!tmp) return model::fail(tmp.error());
  return *tmp / fmt::format("{}{}", prefix, platform::process_id());
}

void remove_folder(const fs::path& folder) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

// A full backup of the iPhone into `folder`, the failure already written as the user reads it.
bool backed_up(Output& out, const std::string& udid, const model::Result<fs::path>& folder,
               const devices::Ctx& ctx) {
  if (!folder) {
    out.line(backup_failed(folder.error().text));
    return false;
  }
  auto made = devices::ios::make_backup(udid, *folder, ctx);
  if (!made) out.line(backup_failed(made.error().text));
  return made.has_value();
}

// A tool's answer for the diagnosis, never failing: what it printed, or why there is nothing.
std::string answer_of(std::string_view name, const std::vector<std::string>& args, std::uint64_t limit_s) {
  const auto path = deps::ios_tool(name);
  if (!path) return fmt::format("{}: nicht installiert", name);
  auto run = proc::run(path->string(), args, std::chrono::seconds(limit_s));
  if (!run) return fmt::format("{}: {}", name, run.error().text);
  if (run->timed_out) return fmt::format("{}: keine Antwort", name);
  std::string text(model::trim(run->all()));
  if (text.empty()) return fmt::format("{}: (keine Ausgabe, Rückgabewert {})", name, run->code);
  return text;
}

std::optional<std::string> read_text(const fs::path& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::string last_lines(std::string_view text, std::size_t count) {
  const auto lines = model::split_lines(text);
  const std::size_t from = lines.size() > count ? lines.size() - count : 0;
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

// The listing names the iPhone in its first line that looks like a UDID; the tools' own
// complaints ("idevice_id: nicht installiert", "ERROR: …") hold blanks or colons and never pass.
std::optional<std::string> listed_udid(std::string_view listing) {
  for (std::string_view raw : model::split_lines(listing)) {
    const std::string_view id = model::trim(raw);
    const bool plain = std::all_of(id.begin(), id.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
    if (id.size() >= UDID_MIN && plain) return std::string(id);
  }
  return std::nullopt;
}

}  // namespace

void iphone_diagnose(Output& out) {
  std::string report;
  const auto say = [&](std::string_view text) {
    out.line(text);
    report += text;
    report += '\n';
  };
  const fs::path data = deps::data_dir();

  say("== Werkzeug");
  say(answer_of("idevicebackup2", {"--version"}, QUICK_S));
  say(answer_of("idevicerestore", {"--version"}, QUICK_S));

  say("== Letzter Abschluss am iPhone (iphone-abschluss.txt)");
  say(read_text(data / "iphone-abschluss.txt").value_or("nicht vorhanden"));

  say("== Letzte Zeilen des Werkzeugs (iphone-werkzeug-protokoll.txt)");
  const auto log = read_text(devices::ios::tool_log_path());
  say(log ? last_lines(*log, LOG_TAIL_LINES) : "nicht vorhanden");

  say("== Zustand des iPhones");
  const std::string listing = answer_of("idevice_id", {"-l"}, QUICK_S);
  say(fmt::format("Normaler Modus (idevice_id -l): {}", listing));
  say(fmt::format("Wiederherstellungs-/DFU-Modus (irecovery -q):\n{}", answer_of("irecovery", {"-q"}, QUICK_S)));

  if (const auto udid = listed_udid(listing)) {
    say(fmt::format("Gerät antwortet im normalen Modus: {}",
                    answer_of("ideviceinfo", {"-u", *udid, "-k", "ProductVersion"}, INFO_S)));
    // The reports stay in the data folder: they are what the user hands on to whoever helps.
    const fs::path reports = data / "iphone-absturzberichte";
    std::error_code ignored;
    fs::create_directories(reports, ignored);
    say(fmt::format("Absturzberichte werden geholt nach {} ...", reports.string()));
    say(answer_of("idevicecrashreport", {"-u", *udid, "-k", "-e", reports.string()}, CRASH_REPORTS_S));
  } else {
    say("Das iPhone antwortet nicht im normalen Modus, Absturzberichte lassen sich so nicht holen.");
    say("Tipp: Erst „Aktualisieren“ versuchen (unter Linux: idevicerestore -l, ohne -e), das behält die Daten. "
        "Startet es dann, diesen Befehl noch einmal ausführen.");
  }

  std::error_code ignored;
  fs::create_directories(data, ignored);
  const fs::path file = data / "iphone-diagnose.txt";
  if (!platform::write_replacing(file, report)) out.write(fmt::format("\nAlles steht auch in {}\n", file.string()));
}

bool iphone_schema(Output& out, const std::vector<std::string>& args) {
  const auto iphone = named_iphone(out);
  if (!iphone) return false;
  const std::string& udid = *iphone;
  // An encrypted backup's databases cannot be read, so none is made. The value is read as the
  // device object reads it, so the window and this mode agree on what counts as encrypted.
  if (devices::ios::backup_encrypted(udid)) {
    out.line("Backups dieses iPhones sind verschlüsselt, der Aufbau lässt sich so nicht lesen.");
    return false;
  }

  const devices::Ctx ctx;
  out.line("Backup wird erstellt, das kann ein paar Minuten dauern...");
  const auto folder = work_folder("tuvik_schema_");
  const bool made = backed_up(out, udid, folder, ctx);
  if (made) out.write(devices::ios_write::schema_report(*folder / udid, has_arg(args, "--voll")));
  if (folder) remove_folder(*folder);
  return made;
}

bool iphone_restore_test(Output& out, const std::vector<std::string>& args) {
  const auto iphone = named_iphone(out);
  if (!iphone) return false;
  const std::string& udid = *iphone;
  if (!has_arg(args, "--ja")) {
    out.line("Achtung: Ein abgebrochenes Zurückspielen kann das iPhone in einen Zustand bringen, in dem es nicht mehr "
         "startet.");
    out.line("Nur mit einem iPhone ohne wichtige Daten ausprobieren. Zum Starten: --iphone-restore-test --ja");
    return false;
  }
  if (const auto path = deps::ios_tool("idevicebackup2")) {
    if (auto run = proc::run(path->string(), {"--version"}, std::chrono::seconds(QUICK_S)))
      out.line(fmt::format("Werkzeug: {}", model::trim(run->all())));
  }
  if (const auto blocker = devices::ios::restore_blocker(udid)) {
    out.line(*blocker);
    return false;
  }
  out.line("Hinweis: Das iPhone startet danach neu; gespeicherte Passwörter und WLAN-Zugänge gehen verloren.");

  const devices::Ctx ctx;
  out.line("Backup wird erstellt...");
  const auto folder = work_folder("tuvik_restore_");
  bool ok = backed_up(out, udid, folder, ctx);
  if (ok) {
    out.line("Backup fertig, wird unverändert zurückgespielt...");
    auto restored = devices::ios::restore_clone(udid, udid, *folder, false, ctx);
    out.line(restored ? "Zurückspielen hat geklappt." : restored.error().text);
    ok = restored.has_value();
  }
  if (folder) remove_folder(*folder);
  return ok;
}

bool iphone_rollback(Output& out) {
  const auto iphone = first_iphone(out);
  if (!iphone) return false;
  const std::string& udid = iphone->serial;
  const auto folder = devices::ios::rollback_dir(udid);
  if (!folder) {
    out.line(folder.error().text);
    return false;
  }
  std::error_code ec;
  if (!fs::is_regular_file(*folder / udid / "Manifest.db", ec)) {
    out.line(fmt::format("Für dieses iPhone liegt kein aufgehobenes Backup vor ({}).", folder->string()));
    return false;
  }
  if (const auto blocker = devices::ios::restore_blocker(udid)) {
    out.line(*blocker);
    return false;
  }

  out.line("Das unveränderte Backup wird zurückgespielt, das iPhone startet danach neu. Nicht trennen.");
  const devices::Ctx ctx;
  auto restored = devices::ios::restore_clone(udid, udid, *folder, false, ctx);
  if (!restored) {
    out.line(restored.error().text);
    out.line(fmt::format("Das Backup bleibt in {}.", folder->string()));
    return false;
  }
  out.line("Vorheriger Stand ist zurück.");
  remove_folder(*folder);
  return true;
}

}  // namespace velunor::app
