// Scripts and queries on the phone, reading and writing its records.
#include <fmt/core.h>

#include <filesystem>
#include <system_error>

#include "devices/adb/adb_device.hpp"
#include "devices/adb/bridge.hpp"
#include "model/file_error.hpp"
#include "model/text.hpp"
#include "platform/env.hpp"
#include "platform/file.hpp"
#include "platform/paths.hpp"

namespace velunor::devices::adb {
namespace {

namespace fs = std::filesystem;

// A serial from the tool goes into a local file name: anything but plain characters becomes "_".
std::string file_safe(std::string_view serial) {
  // "host:5555" becomes "host_5555". Two serials may end up with the same name, which the
  // exclusive creation in write_local_script copes with.
  std::string out;
  for (char c : serial) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                 c == '_';
    out += plain ? c : '_';
  }
  return out;
}

// Writes the script into a new file of the private temporary folder. The file is created
// exclusively: an existing file is never written through, a leftover only moves to the next name.
Result<fs::path> write_local_script(std::string_view serial, std::string_view script) {
  auto dir = platform::temp_dir();
  if (!dir) return model::fail(dir.error());
  std::string base = fmt::format("tuvik_{}_{}", platform::process_id(), file_safe(serial));
  // The names tried are "tuvik_42_ABC.sh", then "tuvik_42_ABC_1.sh" up to "_99", for process 42
  // and serial ABC.
  for (int n = 0; n < 100; ++n) {
    fs::path path = *dir / (n == 0 ? base + ".sh" : fmt::format("{}_{}.sh", base, n));
    auto f = platform::File::open(path, platform::OpenMode::CreateNew);
    if (!f) {
      // Only a taken name is worth another try; any other error ends the search at once.
      if (f.error() == std::errc::file_exists) continue;
      return std::unexpected(model::io_error(f.error()));
    }
    std::error_code why = f->write(script);
    // The file is closed even after a failed write, and the write error takes precedence. A close
    // error counts too, because delayed write failures can show up there; the incomplete file is
    // then removed.
    if (auto closed = f->close(); !why) why = closed;
    if (why) {
      std::error_code ec;
      fs::remove(path, ec);
      return std::unexpected(model::io_error(why));
    }
    return path;
  }
  return std::unexpected(model::io_error(std::make_error_code(std::errc::file_exists)));
}

// Records per script and seconds allowed for each script, not for the whole transfer. 250 contacts
// at 40 each make 7 scripts, the last with 10.
struct Batching {
  std::size_t chunk;
  std::uint64_t limit_s;
};

Batching batching_of(ContentType kind) {
  switch (kind) {
    case ContentType::Contacts: return {40, 600};
    case ContentType::Calendar: return {60, 600};
    case ContentType::Messages: return {100, 900};
    default: return {100, 600};
  }
}

std::string first_refusal_line(std::string_view output) {
  for (std::string_view line : model::split_lines(output))
    if (line.find("Exception") != std::string_view::npos || line.find("Error while") != std::string_view::npos)
      return std::string(model::trim(line));
  return {};
}

}  // namespace

Result<std::string> AdbDevice::run_script(std::string_view script, std::uint64_t limit_s) {
  auto local = write_local_script(serial(), script);
  if (!local) return std::unexpected(std::move(local.error()));
  auto pushed = adb({"-s", serial(), "push", local->string(), std::string(PHONE_SCRIPT)}, 60);
  std::error_code ec;
  // Removed before any result is judged, so that no return below leaves the local copy behind. A
  // failed removal is ignored.
  fs::remove(*local, ec);
  if (!pushed) return std::unexpected(std::move(pushed.error()));
  if (device_gone(*pushed)) return model::fail(std::string(CONNECTION_LOST), ErrorKind::ConnectionLost);
  if (!pushed->success)
    return model::fail(fmt::format("Skript konnte nicht auf das Gerät: {}", model::trim(pushed->all())));

  // With ";" the phone's copy is removed even when the script fails, but the script's own status
  // is lost. Refusals inside it show only in the returned text, where write_records looks for
  // them.
  auto ran = adb({"-s", serial(), "shell", fmt::format("sh {0}; rm -f {0}", PHONE_SCRIPT)}, limit_s);
  if (!ran) return std::unexpected(std::move(ran.error()));
  if (ran->timed_out) return model::fail(fmt::format("Das Handy hat nicht innerhalb von {} Sekunden geantwortet.", limit_s));
  // The command ends with the removal, so a failed status means the run itself broke off.
  if (auto failure = run_failure(*ran, "Skript")) return std::unexpected(std::move(*failure));
  return ran->all();
}

Result<std::vector<Row>> AdbDevice::query(std::string_view uri, const std::vector<std::string>& columns) {
  auto run = shell_run(serial(), query_command(uri, columns), 300);
  if (!run) return std::unexpected(std::move(run.error()));
  // Judged before the rows are parsed, since a lost phone would otherwise read as a provider
  // without entries.
  if (device_gone(*run)) return model::fail(std::string(CONNECTION_LOST), ErrorKind::ConnectionLost);
  if (auto refusal = provider_refusal(run->out)) return model::fail(std::move(*refusal));
  // Newer phones print the provider's failure on standard error only.
  if (run->err.find("Error while accessing provider") != std::string::npos ||
      run->err.find("Exception") != std::string::npos) {
    // When the text is not recognised as a refusal, the exit status below still decides.
    if (auto refusal = provider_refusal(run->err)) return model::fail(std::move(*refusal));
  }
  if (auto failure = run_failure(*run, "Abfrage")) return std::unexpected(std::move(*failure));
  return parse_rows(run->out, columns);
}

Result<std::vector<model::Contact>> AdbDevice::read_contacts() {
  auto rows = query(URI_DATA, CONTACT_COLUMNS);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return contacts_from_rows(*rows);
}

Result<std::vector<model::Event>> AdbDevice::read_events() {
  auto rows = query(URI_EVENTS, EVENT_COLUMNS);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return events_from_rows(*rows);
}

Result<std::vector<model::Message>> AdbDevice::read_messages() {
  auto rows = query(URI_SMS, MESSAGE_COLUMNS);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return messages_from_rows(*rows);
}

Result<std::vector<model::CallEntry>> AdbDevice::read_calls() {
  auto rows = query(URI_CALLS, CALL_COLUMNS);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return calls_from_rows(*rows);
}

Result<Records> AdbDevice::read_records(ContentType kind, const Ctx& ctx) {
  ctx.say(fmt::format("{} werden gelesen...", model::label(kind)));
  // Generic because the four readers return lists of different types; it passes an error on or
  // moves the list into Records.
  auto wrap = [](auto r) -> Result<Records> {
    if (!r) return std::unexpected(std::move(r.error()));
    return Records(std::move(*r));
  };
  switch (kind) {
    case ContentType::Contacts: return wrap(read_contacts());
    case ContentType::Calendar: return wrap(read_events());
    case ContentType::Messages: return wrap(read_messages());
    case ContentType::Calls: return wrap(read_calls());
    // Kinds without a reader here give an empty set rather than an error.
    default: return Records::empty(kind);
  }
}

Result<std::string> AdbDevice::pick_calendar() {
  auto rows = query(URI_CALENDARS, CALENDAR_COLUMNS);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return choose_calendar(*rows);
}

// Reads and converts all records of the kind just to count them, so each call costs a full query.
// write_records does this twice.
Result<std::uint64_t> AdbDevice::count(ContentType kind) {
  auto read = read_records(kind, Ctx());
  if (!read) return std::unexpected(std::move(read.error()));
  return read->len();
}

// How many records arrived is measured, not assumed: count, write in batches, count again. With
// 200 before, 100 sent and 290 after, 90 are written and 10 skipped.
Result<WriteReport> AdbDevice::write_records(const Records& records, const Ctx& ctx) {
  const ContentType kind = records.kind();
  const Batching batch = batching_of(kind);
  const std::size_t total = records.len();

  std::string calendar;
  // The calendar is chosen before anything is written, so a phone without a usable answer is left
  // unchanged.
  if (kind == ContentType::Calendar) {
    auto picked = pick_calendar();
    if (!picked) return std::unexpected(std::move(picked.error()));
    calendar = std::move(*picked);
  }
  // Without the count before, nothing afterwards would say how many arrived.
  auto before = count(kind);
  if (!before)
    return model::fail(
        fmt::format("Die vorhandenen {} ließen sich nicht zählen, darum wurde nichts geschrieben: {}",
                    model::label(kind), before.error().text),
        before.error().kind);

  // Opened here and reset after the loop. Nothing between the two may return early, which is why a
  // failed batch is kept in a variable and breaks the loop. The results are ignored, as the second
  // count shows whether writing worked.
  if (kind == ContentType::Messages) (void)shell(serial(), "appops set com.android.shell WRITE_SMS allow", 30);

  std::string note;
  std::optional<Error> failed;
  for (std::size_t start = 0; start < total; start += batch.chunk) {
    // Cancelling takes effect between batches only. Batches already sent stay on the phone and are
    // counted below.
    if (ctx.canceled()) break;
    ctx.progress(static_cast<float>(start) / static_cast<float>(total));
    std::size_t end = std::min(total, start + batch.chunk);
    std::string script;
    // Each batch is a script of its own, so the contacts head has to open every one. The type
    // comes from decltype, which does not evaluate list[0].
    std::visit(
        [&](const auto& list) {
          using T = std::decay_t<decltype(list[0])>;
          if constexpr (std::is_same_v<T, model::Contact>) script += contacts_head();
          for (std::size_t i = start; i < end; ++i) {
            if constexpr (std::is_same_v<T, model::Contact>) script += contact_block(list[i]);
            else if constexpr (std::is_same_v<T, model::Event>) script += event_line(list[i], calendar);
            else if constexpr (std::is_same_v<T, model::Message>) script += message_line(list[i]);
            else script += call_line(list[i]);
          }
        },
        records.data);
    auto out = run_script(script, batch.limit_s);
    if (!out) {
      failed = std::move(out.error());
      break;
    }
    if (kind != ContentType::Messages) {
      // A refusal does not stop the transfer, as later batches may still succeed; the latest
      // refusal is the one reported. Messages are left out because their note is set from the
      // counts at the end.
      if (std::string line = first_refusal_line(*out); !line.empty())
        note = fmt::format("Das Handy lehnt das Schreiben ab: {}", line);
    }
  }

  if (kind == ContentType::Messages) (void)shell(serial(), "appops set com.android.shell WRITE_SMS default", 30);
  // Returned only after the permission is reset. Records from earlier batches remain on the phone.
  if (failed) return std::unexpected(std::move(*failed));

  WriteReport report;
  auto after = count(kind);
  if (!after) {
    // Nothing can be claimed as stored when the phone cannot be read back.
    if (after.error().kind == ErrorKind::ConnectionLost) return std::unexpected(std::move(after.error()));
    report.written = 0;
    report.skipped = total;
    report.note = fmt::format("Ob die {} angekommen sind, ließ sich nicht prüfen: {}", model::label(kind),
                              after.error().text);
    return report;
  }
  // The counts are unsigned, so a phone that holds fewer records than before must give 0 and not a
  // huge number.
  std::uint64_t gained = *after > *before ? *after - *before : 0;
  // Records that arrive by themselves meanwhile raise the count too. With 10 sent and 12 gained,
  // the limit gives 10 written and keeps the subtraction below from wrapping.
  report.written = std::min<std::uint64_t>(gained, total);
  report.skipped = total - report.written;
  report.note = std::move(note);
  if (kind == ContentType::Messages)
    report.note = report.skipped > 0 ? "Dieses Android lässt Nachrichten nur von der Standard-Nachrichten-App "
                                       "schreiben. Die Nachrichten bleiben im Backup als Textdatei erhalten."
                                     : "";
  return report;
}

}  // namespace velunor::devices::adb
