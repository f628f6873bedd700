#pragma once
// The native window: GLFW with an OpenGL 3 context, Dear ImGui's GLFW and OpenGL 3 backends,
// and the frame loop that calls App::ui.
#include <functional>
#include <memory>
#include <string>

#include "ui/mod/app.hpp"

namespace velunor::ui {

struct WindowOptions {
  std::string title;   // "Velunor 0.1.50"
  std::string app_id;  // the window class the desktop groups the window by
  int width = 1024;    // initial and minimum inner size, in points
  int height = 640;
};

// Why the window or its drawing context could not be made: the toolkit's text, and the
// diagnostic form that a failed start prints after "Error: ".
struct WindowError {
  std::string text;
  std::string diagnostic;
};

// Opens the window, calls `create` once the window and its drawing context exist, runs frames
// until the window closes, then calls App::on_exit. Fails only before `create` was called.
std::expected<void, WindowError> run_window(const WindowOptions& options,
                                            const std::function<std::unique_ptr<App>()>& create);

// How long the loop waits for input between frames while the picture did not change, and while
// it did (so that the toolkit settles after input and animations run at display rate).
inline constexpr double IDLE_WAIT_SECONDS = 0.25;
inline constexpr double BUSY_WAIT_SECONDS = 1.0 / 60;

}  // namespace velunor::ui
