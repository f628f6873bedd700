#pragma once
// Picture mode and demo screens at start-up.
#include <string>

#include "main/start.hpp"
#include "ui/mod/app.hpp"

namespace velunor::app {

// Draws the window's content without a window into the PNG at the start's picture path, then
// starts the watchdog that ends the process after 60 seconds.
void render_picture(const Start& start);
// Puts a fresh App into the named example state.
void show_demo_screen(ui::App& app, const std::string& name);

}  // namespace velunor::app
