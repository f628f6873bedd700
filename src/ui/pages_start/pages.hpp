#pragma once
// The header, the device columns and the pages before the content choice: home, drivers,
// setup, method and clone preparation. Each draws into the current panel from the App's state.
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

}  // namespace velunor::ui::pages_start
