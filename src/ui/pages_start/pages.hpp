#pragma once
// The header, the device columns and the pages before the content choice: home, drivers,
// setup, method and clone preparation. Each draws into the current panel from the App's state.
#include "devices/mod/device.hpp"
#include "ui/mod/app.hpp"

namespace velunor::ui::pages_start {

void top_bar(App& app);
void device_column(App& app, devices::Role role);
void home(App& app);
void drivers(App& app);
void setup(App& app);
void method(App& app);
void clone_prepare(App& app);

}  // namespace velunor::ui::pages_start
