#pragma once
// The header, the device columns and the pages before the content choice: home, drivers,
// setup, method and clone preparation. Each draws into the current panel from the App's state.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "deps/components.hpp"
#include "devices/mod/device.hpp"
#include "ui/mod/app.hpp"

namespace velunor::ui::pages_start {

// The header row: logo, title, rescan and driver buttons, version.
void top_bar(App& app);
// What the side column shows of the chosen source or target.
void device_column(App& app, devices::Role role);
void home(App& app);
// The banner of a component being installed or failed; nothing for other states.
void working_banner(App& app, deps::CompId id, const deps::CompState& state);
// How to switch on USB debugging on an Android phone.
void usb_debug_help(App& app);
void drivers(App& app);
void setup(App& app);
void method(App& app);
void clone_prepare(App& app);

// The major version of an iPhone's system text ("iOS 17.4.1" gives 17): without the leading
// "iOS " prefixes, before the first dot, trimmed, an optional "+"; anything else gives 0.
std::uint32_t ios_major(std::string_view system);
// The methods two devices allow, in the order Switch, Clone, Lite: Clone for two iPhones or two
// Android phones, Lite when an iPhone takes part and every iPhone runs iOS 15 or later. Without
// both devices only Switch.
std::vector<Method> offered_methods(const std::optional<DeviceInfo>& source, const std::optional<DeviceInfo>& target);

// The space a clone needs (the source's used bytes, 2 GiB when it reports none) against the free
// bytes of the computer's data folder and the target's capacity.
struct CloneSpace {
  std::uint64_t needed = 0;
  std::uint64_t available = 0;
  bool computer_ok = true;
  bool target_ok = true;
};
CloneSpace clone_space(const DeviceInfo& source, const DeviceInfo& target, std::uint64_t available);

}  // namespace velunor::ui::pages_start
