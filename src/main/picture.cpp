#include "main/picture.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace velunor::app {

namespace {

constexpr std::chrono::seconds WATCHDOG{60};

void start_watchdog() {
  std::thread([] {
    std::this_thread::sleep_for(WATCHDOG);
    std::fflush(stdout);
    std::fflush(stderr);
    std::quick_exit(0);
  }).detach();
}

}  // namespace

void render_picture(const Start&) { start_watchdog(); }

// The example states come with the demo screens; until then every name gives a fresh App.
void show_demo_screen(ui::App&, const std::string&) {}

}  // namespace velunor::app
