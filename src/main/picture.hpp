#pragma once
// Picture mode at start-up: the window's content drawn without a window.
#include "main/start.hpp"
#include "ui/mod/slot.hpp"

namespace velunor::app {

// Draws the window's content without a window (in the start's demo state, if it names one) into
// the PNG at the start's picture path and sets `written` when the file was saved; then starts
// the watchdog that ends the process after 60 seconds, with 0 when by then a picture is written
// (`written`, which the window sets too) and 1 otherwise.
void render_picture(const Start& start, const ui::Flag& written);

// Picture mode's exit code: a script must be able to tell that no picture came out.
inline int picture_exit_code(const ui::Flag& written) { return written.get() ? 0 : 1; }

}  // namespace velunor::app
