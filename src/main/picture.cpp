#include "main/picture.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fmt/core.h>
#include <thread>

#include "offscreen/offscreen.hpp"
#include "ui/fonts/fonts.hpp"
#include "ui/mod/app.hpp"
#include "watch/watch.hpp"

namespace velunor::app {

namespace {

constexpr std::chrono::seconds WATCHDOG{60};
constexpr unsigned PASSES = 120;

void start_watchdog(ui::Flag written) {
  std::thread([written] {
    std::this_thread::sleep_for(WATCHDOG);
    std::fflush(stdout);
    std::fflush(stderr);
    std::quick_exit(picture_exit_code(written));
  }).detach();
}

}  // namespace

void render_picture(const Start& start, const ui::Flag& written) {
  {
    // A watcher state that is never started, and an App of its own.
    watch::Shared shared(false);
    ui::App app(shared, std::nullopt);
    if (start.screen) app.demo_screen(*start.screen);
    // An atlas of this picture's own: the window builds its own later.
    std::unique_ptr<ImFontAtlas> fonts = ui::fonts::make_atlas();
    const offscreen::Picture picture = offscreen::render(1024, 640, PASSES, [&](ImVec2) { app.draw(); }, fonts.get());
    if (auto saved = offscreen::save_png(picture, *start.picture_path); saved) {
      written.set(true);
    } else {
      std::fputs(fmt::format("Bild ohne Fenster konnte nicht gespeichert werden: {}\n", saved.error().text).c_str(),
                 stderr);
      std::fflush(stderr);
    }
  }
  start_watchdog(written);
}

}  // namespace velunor::app
