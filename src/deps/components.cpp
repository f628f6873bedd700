/*
 * Finds out which helper tools and drivers are present and keeps the result for each component in
 * a table guarded by a mutex. refresh_all runs detect per component and stores the outcome through
 * DepStatus::update, which lets it decide against the current state under the lock. detect only
 * gathers facts, such as a program path, a service state or the USB device list; small functions
 * without side effects turn them into states. The query scripts and their parsers form pairs that
 * must agree on the output format.
 */
#include "deps/components.hpp"

#include <fmt/format.h>

#include "deps/locations.hpp"
#include "model/text.hpp"
#include "platform/apple_service.hpp"
#include "proc/proc.hpp"

namespace velunor::deps {

using namespace std::chrono_literals;

namespace {

// The enum value is the table index, so ALL_COMPONENTS has to list the components in enum order
// for entries and ids to match. in_table guards against values beyond it.
std::size_t slot(CompId id) { return static_cast<std::size_t>(id); }
bool in_table(CompId id) { return slot(id) < ALL_COMPONENTS.size(); }

// Changes only a to z, independent of the locale; other bytes, such as those of umlauts, stay as
// they are.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

using model::split_lines;

std::string_view trim_end(std::string_view line) {
  std::string_view t = model::trim(line);
  if (t.empty()) return {};
  // trim gives a view into line, so the pointer difference is the length of the leading blanks.
  // Adding the trimmed length keeps those blanks and cuts only the end; a leading tab must survive
  // because it marks an empty first column.
  return line.substr(0, static_cast<std::size_t>(t.data() - line.data()) + t.size());
}

std::uint32_t parse_error_code(std::string_view part) {
  return model::parse_number<std::uint32_t>(model::trim(part)).value_or(0);
}

}  // namespace

std::string_view label(CompId id) {
  switch (id) {
    case CompId::AndroidTools: return "Android-Werkzeuge";
    case CompId::IosTools: return "iPhone-Werkzeuge";
    case CompId::AppleDriver: return "Apple-Gerätetreiber";
    case CompId::AndroidUsbDriver: return "Android-USB-Treiber";
  }
  return "";
}

std::string_view CompState::name() const {
  switch (kind) {
    case Kind::Unknown: return "Unknown";
    case Kind::Missing: return "Missing";
    case Kind::Standby: return "Standby";
    case Kind::Working: return "Working";
    case Kind::Ready: return "Ready";
    case Kind::Failed: return "Failed";
  }
  return "";
}

std::string CompState::debug_text() const {
  switch (kind) {
    case Kind::Working:
      // Doubled braces print as single ones, giving for example percent: Some(40) or percent: None
      // inside Working { ... }.
      return fmt::format("Working {{ text: {}, percent: {} }}", model::debug_quoted(text),
                         percent ? fmt::format("Some({})", unsigned{*percent}) : "None");
    case Kind::Ready:
    case Kind::Failed:
      return fmt::format("{}({})", name(), model::debug_quoted(text));
    default:
      return std::string(name());
  }
}

DepStatus::DepStatus() : table_(std::make_shared<Table>()) {
  for (std::size_t i = 0; i < ALL_COMPONENTS.size(); ++i) table_->entries[i] = {ALL_COMPONENTS[i], CompState{}};
}

CompState DepStatus::get(CompId id) const {
  if (!in_table(id)) return {};
  std::lock_guard lock(table_->mutex);
  // Returned as a copy, so the caller's value does not change when another thread sets a new
  // state.
  return table_->entries[slot(id)].second;
}

void DepStatus::set(CompId id, CompState state) {
  if (!in_table(id)) return;
  std::lock_guard lock(table_->mutex);
  table_->entries[slot(id)].second = std::move(state);
}

bool DepStatus::is_ready(CompId id) const { return get(id).is(CompState::Kind::Ready); }
bool DepStatus::is_working(CompId id) const { return get(id).is(CompState::Kind::Working); }

bool DepStatus::update(CompId id, const std::function<std::optional<CompState>(const CompState&)>& change) {
  if (!in_table(id)) return false;
  std::lock_guard lock(table_->mutex);
  auto& cur = table_->entries[slot(id)].second;
  // The callback runs with the mutex held, so no other thread can change the entry between its
  // decision and the store. It should therefore be short. An empty result leaves the entry as it
  // was and gives false.
  auto next = change(cur);
  if (!next) return false;
  cur = std::move(*next);
  return true;
}

CompState android_tools_state(const std::string& version_output) {
  for (std::string_view line : split_lines(version_output)) {
    if (!line.starts_with("Version")) continue;
    std::string rest(line);
    // Removes every "Version " and puts one back below, so "Version 1.2" and "Version Version 1.2"
    // both give "Version 1.2". The search resumes at the same position because the text has moved
    // up. If nothing remains, the general "installiert" is used.
    for (auto at = rest.find("Version "); at != std::string::npos; at = rest.find("Version ", at)) {
      rest.erase(at, 8);
    }
    if (rest.empty()) break;
    return CompState::ready("Version " + rest);
  }
  return CompState::ready("installiert");
}

CompState apple_driver_state(const std::optional<std::string>& service_state) {
  // No service gives Standby, not Missing. A service that exists but is not running still counts
  // as ready.
  if (!service_state) return CompState::standby();
  if (*service_state == "Running") return CompState::ready("läuft");
  return CompState::ready("installiert, startet bei Bedarf");
}

// One device with a driver problem is enough for Missing; an empty list counts as no problem.
CompState usb_driver_state(const std::vector<UsbDevice>& devices) {
  for (const auto& d : devices) {
    if (is_android_problem(d)) return CompState::missing();
  }
  return CompState::ready("kein Treiberproblem");
}

CompState detect(CompId id) {
  switch (id) {
    case CompId::AndroidTools: {
      auto adb = adb_path();
      if (!adb) return CompState::missing();
      auto run = proc::run_cancel(adb->string(), {"version"}, 10s, nullptr, [](std::string_view) {});
      // The program was found, so a failed version call costs only the version text, not the ready
      // state.
      if (!run) return CompState::ready("installiert");
      return android_tools_state(run->out);
    }
    case CompId::IosTools:
      return ios_tool("idevice_id") ? CompState::ready("installiert") : CompState::missing();
    case CompId::AppleDriver:
      return apple_driver_state(apple_service_state());
    case CompId::AndroidUsbDriver:
      return usb_driver_state(usb_devices());
  }
  return CompState::missing();
}

void refresh_all(DepStatus& status) {
  for (CompId id : ALL_COMPONENTS) {
    // Saves a detection that would be discarded anyway. The detection itself runs without the
    // lock, since the version call alone is given up to 10 seconds.
    if (status.is_working(id)) continue;
    CompState found = detect(id);
    // Decided again under the lock: an installation may have started while we detected.
    status.update(id, [&](const CompState& cur) -> std::optional<CompState> {
      if (cur.is(CompState::Kind::Working)) return std::nullopt;
      // A recorded failure stays visible until the component is really found; a plain Missing or
      // Standby would hide its message.
      if (cur.is(CompState::Kind::Failed) && !found.is(CompState::Kind::Ready)) return std::nullopt;
      return found;
    });
  }
}

std::vector<UsbDevice> usb_devices() { return platform::usb_devices(); }

bool is_apple(const UsbDevice& device) { return ascii_upper(device.id).find("VID_05AC") != std::string::npos; }

bool is_android_problem(const UsbDevice& device) {
  if (device.error == 0) return false;
  // Class FF, subclass 42, protocol 01 is the USB interface of ADB. The name is checked as well,
  // for devices whose compatible ids do not show it.
  return device.compatible.find("Class_FF&SubClass_42&Prot_01") != std::string::npos ||
         ascii_upper(device.name).find("ADB") != std::string::npos;
}

std::optional<std::string> apple_service_state() { return platform::apple_service_state(); }

std::string usb_query_script() {
  // Prints one line per device: id, name, error code, then the compatible ids joined by commas.
  // The tabs are real characters by the time PowerShell sees them, as its single-quoted strings
  // expand no escapes.
  return "Get-CimInstance Win32_PnPEntity -Filter \"PNPDeviceID LIKE 'USB%'\""
         " | ForEach-Object { '{0}\t{1}\t{2}\t{3}' -f $_.PNPDeviceID,$_.Name,$_.ConfigManagerErrorCode,"
         "($_.CompatibleID -join ',') }";
}

std::vector<UsbDevice> parse_usb_lines(std::string_view output) {
  std::vector<UsbDevice> list;
  for (std::string_view raw : split_lines(output)) {
    std::string_view line = trim_end(raw);
    std::vector<std::string_view> parts;
    // Takes at most four columns; text after a fourth tab is dropped. The last column ends at the
    // end of the line.
    while (parts.size() < 4) {
      auto tab = line.find('\t');
      parts.push_back(line.substr(0, tab));
      if (tab == std::string_view::npos) break;
      line.remove_prefix(tab + 1);
    }
    // Trimming the line also removes tabs before empty last columns, so a device without
    // compatible ids yields three parts or fewer. The missing ones become empty texts.
    parts.resize(4);
    // The struct takes the compatible ids before the error code, the reverse of the column order.
    // A code that does not parse counts as 0, meaning no problem.
    list.push_back(UsbDevice{std::string(parts[0]), std::string(parts[1]), std::string(parts[3]),
                             parse_error_code(parts[2])});
  }
  return list;
}

std::string service_query_script() {
  // A service that is not installed prints nothing instead of an error, and parse_service_state
  // turns that empty output into nullopt.
  return "$s = Get-Service 'Apple Mobile Device Service' -ErrorAction SilentlyContinue; if ($s) { "
         "$s.Status.ToString() }";
}

std::optional<std::string> parse_service_state(std::string_view output) {
  std::string_view t = model::trim(output);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace velunor::deps
