#pragma once
// The four outside components the program depends on, their states, the shared status table,
// their detection, and the USB device list and Apple service state that detection reads.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/usb.hpp"

namespace velunor::deps {

enum class CompId : std::uint8_t { AndroidTools = 0, IosTools = 1, AppleDriver = 2, AndroidUsbDriver = 3 };

inline constexpr std::array<CompId, 4> ALL_COMPONENTS = {CompId::AndroidTools, CompId::IosTools,
                                                         CompId::AppleDriver, CompId::AndroidUsbDriver};

// "Android-Werkzeuge", "iPhone-Werkzeuge", "Apple-Gerätetreiber", "Android-USB-Treiber".
std::string_view label(CompId id);

struct CompState {
  enum class Kind : std::uint8_t { Unknown, Missing, Standby, Working, Ready, Failed };
  Kind kind = Kind::Unknown;
  std::string text;                   // Working: progress text; Ready: version or short state; Failed: error
  std::optional<std::uint8_t> percent;  // Working only; absent means indeterminate

  static CompState unknown() { return {}; }
  static CompState missing() { return {Kind::Missing, {}, {}}; }
  static CompState standby() { return {Kind::Standby, {}, {}}; }
  static CompState working(std::string text, std::optional<std::uint8_t> percent = std::nullopt) {
    return {Kind::Working, std::move(text), percent};
  }
  static CompState ready(std::string text) { return {Kind::Ready, std::move(text), {}}; }
  static CompState failed(std::string text) { return {Kind::Failed, std::move(text), {}}; }

  bool is(Kind k) const { return kind == k; }
  // The variant's name: "Unknown", "Missing", "Standby", "Working", "Ready", "Failed".
  std::string_view name() const;
  // The diagnostic form the probe prints: the name alone; Working with its text and percentage
  // ("Working { text: \"…\", percent: Some(40) }"); Ready and Failed with the quoted text in
  // parentheses.
  std::string debug_text() const;

  bool operator==(const CompState&) const = default;
};

// The shared status table. Copies share one table; every call takes its lock once.
class DepStatus {
 public:
  DepStatus();  // all four Unknown

  CompState get(CompId id) const;  // Unknown for an id outside the table
  void set(CompId id, CompState state);  // dropped for an id outside the table
  bool is_ready(CompId id) const;
  bool is_working(CompId id) const;

  // One read-and-write step under the lock: `change` sees the current state and returns the new
  // one, or nothing to leave it. True when a state was written.
  bool update(CompId id, const std::function<std::optional<CompState>(const CompState&)>& change);

 private:
  struct Table {
    mutable std::mutex mutex;
    std::array<std::pair<CompId, CompState>, 4> entries;
  };
  std::shared_ptr<Table> table_;
};

using UsbDevice = platform::UsbDevice;

// The detected state of one component: Missing, Standby or Ready. Runs external programs.
CompState detect(CompId id);
// Detects all four, leaving Working alone and keeping Failed until detection says Ready.
void refresh_all(DepStatus& status);

std::vector<UsbDevice> usb_devices();
bool is_apple(const UsbDevice& device);
bool is_android_problem(const UsbDevice& device);
// "Running", another status name, or absent when the service does not exist.
std::optional<std::string> apple_service_state();

// The pieces of detection, apart from the programs they ask.
CompState android_tools_state(const std::string& version_output);  // from "adb version"
CompState apple_driver_state(const std::optional<std::string>& service_state);
CompState usb_driver_state(const std::vector<UsbDevice>& devices);

// The Windows queries: the PowerShell scripts and the reading of their output.
std::string usb_query_script();
std::vector<UsbDevice> parse_usb_lines(std::string_view output);
std::string service_query_script();
std::optional<std::string> parse_service_state(std::string_view output);

}  // namespace velunor::deps
