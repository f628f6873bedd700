/*
 * Runs the debug-bridge tool as a child process and turns its text output into devices, properties
 * and errors. The shell functions build on one another: the lowest finds and starts the tool, the
 * next judges the time-out, and the optional-answer variant also rejects a lost phone. Discovery
 * lists the phones, forgets cached descriptions of those no longer ready and asks the uncached
 * ready ones for their details. The cache belongs to the caller, while the waiting times of phones
 * that are not ready are shared by the whole process behind a mutex.
 */
#include "devices/adb/bridge.hpp"

#include <fmt/core.h>

#include <set>
#include <thread>

#include "deps/locations.hpp"
#include "model/text.hpp"

namespace velunor::devices::adb {

Waiting WAITING;

namespace {

using Clock = std::chrono::steady_clock;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

// A run that reaches its limit still comes back as a value with timed_out set. Callers that need a
// complete answer must look at that flag, as shell_run does.
Result<proc::Output> adb(const std::vector<std::string>& args, std::uint64_t limit_s) {
  auto tool = deps::adb_path();
  if (!tool) return model::fail(std::string(TOOLS_MISSING));
  auto run = proc::run(tool->string(), args, std::chrono::seconds(limit_s));
  if (!run) return std::unexpected(std::move(run.error()));
  return std::move(*run);
}

Result<proc::Output> shell_run(const std::string& serial, const std::string& command, std::uint64_t limit_s) {
  auto run = adb({"-s", serial, "shell", command}, limit_s);
  if (!run) return run;
  if (run->timed_out) return model::fail(fmt::format("Keine Antwort vom Gerät ({})", command));
  return run;
}

// A lost phone is not noticed here and may look like an empty answer. Code that must tell the two
// apart takes shell_run and asks device_gone, as AdbDevice::query does.
Result<std::string> shell(const std::string& serial, const std::string& command, std::uint64_t limit_s) {
  auto run = shell_run(serial, command, limit_s);
  if (!run) return std::unexpected(std::move(run.error()));
  return std::move(run->out);
}

std::optional<std::string> shell_answer(const std::string& serial, const std::string& command,
                                        std::uint64_t limit_s) {
  auto run = shell_run(serial, command, limit_s);
  if (!run || device_gone(*run)) return std::nullopt;
  return std::move(run->out);
}

bool device_gone(const proc::Output& run) {
  // Only the tool's own standard error: standard output carries the phone's data, which may hold
  // any words.
  const std::string& e = run.err;
  // The first test needs both halves because the serial stands between them, as in "device 'ABC'
  // not found".
  return (contains(e, "device '") && contains(e, "' not found")) || contains(e, "no devices/emulators found") ||
         contains(e, "device offline") || contains(e, "device not found") || contains(e, "error: closed") ||
         contains(e, "protocol fault") || contains(e, "device unauthorized") || contains(e, "device still authorizing") ||
         contains(e, "device still connecting") || contains(e, "cannot connect to daemon");
}

std::optional<Error> run_failure(const proc::Output& run, std::string_view what) {
  // The lost phone is tested before the exit status, so its message counts as a failure even when
  // the run claims success, and the caller gets the special error kind.
  if (device_gone(run)) return Error(std::string(CONNECTION_LOST), ErrorKind::ConnectionLost);
  if (run.success) return std::nullopt;
  std::string detail = short_error(run.all());
  if (detail.empty()) detail = fmt::format("Rückgabewert {}", run.code);
  return Error(fmt::format("{} am Handy fehlgeschlagen: {}", what, detail));
}

// Inside single quotes the shell knows no escapes, so a quote has to close the string, follow
// escaped and open it again: it's becomes 'it'\''s'.
std::string sh_quote(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '\'';
  for (char c : value) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::string short_error(std::string_view text) {
  std::string_view taken;
  bool found = false;
  auto lines = model::split_lines(text);
  // Searches from the end, so the last line that looks like an error wins over progress text
  // before it. The words are matched with their case.
  for (auto it = lines.rbegin(); it != lines.rend() && !found; ++it) {
    std::string_view line = model::trim(*it);
    if (line.empty()) continue;
    if (contains(line, "error") || contains(line, "Failure") || contains(line, "failed") || contains(line, "INSTALL_")) {
      taken = line;
      found = true;
    }
  }
  // Without such a line the whole trimmed text is used, cut to 200 characters below; it may then
  // span several lines. Empty input stays empty, which run_failure replaces with the exit status.
  if (!found) taken = model::trim(text);
  if (contains(taken, "INSTALL_CANCELED_BY_USER")) return "Die Installation wurde am Handy abgelehnt.";
  if (contains(taken, "INSTALL_FAILED_USER_RESTRICTED"))
    return "Installationen über USB sind am Handy gesperrt. Aktivieren Sie sie in den Entwickleroptionen.";
  return std::string(model::first_chars(taken, 200));
}

std::vector<AdbEntry> parse_devices(std::string_view text) {
  std::vector<AdbEntry> out;
  bool header_seen = false;
  for (std::string_view raw : model::split_lines(text)) {
    std::string_view line = model::trim(raw);
    // Skips everything up to and including the heading, since the tool may print messages about
    // its server first. Without a heading the list stays empty.
    if (!header_seen) {
      header_seen = line.starts_with("List of devices");
      continue;
    }
    auto w = model::split_words(line);
    if (w.size() >= 2) out.push_back(AdbEntry{std::string(w[0]), std::string(w[1])});
  }
  return out;
}

Result<void> ensure_server() {
  return ensure_server(ServerClock{[] { return Clock::now(); }, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }});
}

Result<void> ensure_server(const ServerClock& clock) {
  // Without the tool there is nothing to start, and that counts as success.
  if (!deps::adb_path()) return {};
  // Each round starts the server and then polls until it answers. The third failed round ends the
  // attempts, or already the second when its start output says that the port could not be bound.
  for (int attempt = 0;; ++attempt) {
    auto start_run = adb({"start-server"}, 20);
    std::string text = start_run ? start_run->all() : std::string();
    auto poll_start = clock.now();
    for (;;) {
      auto listed = adb({"devices"}, 5);
      if (listed && listed->success) return {};
      // The cast drops fractions, so 2.9 seconds count as 2 and polling goes on until 3 full
      // seconds have passed. The time is looked at only after a failed poll, so each round asks at
      // least once.
      auto whole = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - poll_start).count();
      if (whole > 2) break;
      clock.sleep(std::chrono::milliseconds(50));
    }
    if (attempt >= 2 || (attempt >= 1 && contains(text, "cannot bind 'tcp:")))
      return model::fail(fmt::format(
          "Der Android-Dienst startet nicht ({} Versuche). Ein anderes Programm belegt ihn vielleicht.", attempt + 1));
  }
}

std::vector<DeviceInfo> discover(DiscoveryCache& cache) {
  if (!deps::adb_path()) return {};
  auto run = adb({"devices"}, 15);
  if (!run) return {};
  auto entries = parse_devices(run->out);
  std::set<std::string> ready;
  for (const auto& e : entries)
    if (e.state == "device") ready.insert(e.serial);
  // A phone that was unplugged or is no longer ready loses its entry and is described afresh when
  // it returns.
  std::erase_if(cache, [&](const auto& kv) { return !ready.contains(kv.first); });
  std::vector<DeviceInfo> out;
  out.reserve(entries.size());
  for (const auto& e : entries) {
    // A hit saves the shell commands, so its figures, free space included, date from the first
    // description.
    if (auto hit = cache.find(e.serial); hit != cache.end() && e.state == "device") {
      out.push_back(hit->second);
      continue;
    }
    DeviceInfo info = describe(e);
    if (info.state.is_ready() && e.state == "device") cache[e.serial] = info;
    out.push_back(std::move(info));
  }
  return out;
}

DeviceInfo describe(const AdbEntry& entry) { return describe(entry, Clock::now()); }

DeviceInfo describe(const AdbEntry& entry, Clock::time_point now) {
  DeviceInfo info;
  info.id = entry.serial;
  info.name = fmt::format("Android-Gerät {}", entry.serial);
  info.serial = entry.serial;
  info.kind = DeviceKind::Adb;
  {
    // The lock covers only the map. It ends with this block, before the shell commands below,
    // whose limits add up to 23 seconds.
    std::lock_guard lock(WAITING.mutex);
    if (entry.state != "device") {
      // try_emplace keeps the first time seen, so the wait runs on when the state changes, say
      // from offline to unauthorized. At 59 seconds the first text still shows, from 60 on the
      // second.
      auto [it, inserted] = WAITING.since.try_emplace(entry.serial, now);
      auto waited = std::chrono::duration_cast<std::chrono::seconds>(now - it->second).count();
      std::string text;
      if (entry.state == "unauthorized")
        text = waited < 60 ? "Tippen Sie am Handy auf „Zulassen“, um USB-Debugging für diesen Computer zu erlauben."
                           : "Am Handy wurde noch nicht „Zulassen“ getippt. Entsperren Sie das Handy. Erscheint keine "
                             "Frage, trennen Sie das Kabel und verbinden Sie es wieder.";
      else
        text = waited < 60
                   ? fmt::format("Das Gerät meldet sich gerade an ({}). Einen Moment bitte.", entry.state)
                   : fmt::format("Gerät antwortet noch nicht ({}). Trennen Sie es und verbinden Sie es wieder.",
                                 entry.state);
      info.state = DevState::attention(std::move(text));
      return info;
    }
    // A ready phone gives up its start time, so a later loss of the ready state begins a new wait.
    WAITING.since.erase(entry.serial);
  }

  if (auto out = shell_answer(entry.serial, "getprop", 10)) {
    auto props = parse_getprop(*out);
    auto get = [&](const char* key) {
      auto it = props.find(key);
      return it == props.end() ? std::string() : it->second;
    };
    info.model = std::string(model::trim(get("ro.product.manufacturer") + " " + get("ro.product.model")));
    info.system = "Android " + get("ro.build.version.release");
    // A phone that names neither maker nor model keeps its default name: checks are paired with
    // devices by display name, and an empty one would show nothing and pair with any other.
    if (!info.model.empty()) info.name = info.model;
  }
  if (auto out = shell_answer(entry.serial, "settings get global device_name", 5)) {
    // The name set on the phone wins over maker and model; the settings command prints "null" for
    // a value that is not set.
    std::string_view name = model::trim(*out);
    if (!name.empty() && name != "null") info.name = std::string(name);
  }
  if (auto out = shell_answer(entry.serial, "df -k /sdcard", 8)) {
    auto [total, free] = parse_df(*out);
    info.total_bytes = total;
    info.free_bytes = free;
  }
  return info;
}

std::map<std::string, std::string> parse_getprop(std::string_view text) {
  std::map<std::string, std::string> props;
  for (std::string_view raw : model::split_lines(text)) {
    std::string_view line = model::trim(raw);
    if (!line.starts_with("[")) continue;
    line.remove_prefix(1);
    // The four characters "]: [" part key and value: "[ro.build.version.release]: [14]" gives "14"
    // under that key. Lines without them are skipped.
    std::size_t sep = line.find("]: [");
    if (sep == std::string_view::npos) continue;
    std::string_view value = line.substr(sep + 4);
    while (!value.empty() && value.back() == ']') value.remove_suffix(1);
    props[std::string(line.substr(0, sep))] = std::string(value);
  }
  return props;
}

std::pair<std::uint64_t, std::uint64_t> parse_df(std::string_view text) {
  std::string_view last;
  for (std::string_view raw : model::split_lines(text)) {
    std::string_view line = model::trim(raw);
    if (!line.empty()) last = line;
  }
  // The last non-empty line holds the figures, total as second word and free as fourth: "/dev/fuse
  // 1000 400 600 40% /sdcard" gives 1024000 and 614400 bytes.
  auto w = model::split_words(last);
  if (w.size() < 4) return {0, 0};
  auto total = model::parse_number<std::uint64_t>(w[1]);
  auto free = model::parse_number<std::uint64_t>(w[3]);
  // Largest count of kilobytes whose value in bytes still fits; a larger one would wrap around in
  // the multiplication. One bad figure sets both to 0.
  constexpr std::uint64_t MAX_KB = UINT64_MAX / 1024;
  if (!total || !free || *total > MAX_KB || *free > MAX_KB) return {0, 0};
  return {*total * 1024, *free * 1024};
}

}  // namespace velunor::devices::adb
