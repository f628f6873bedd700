/*
 * Turns the command line into an exit code. parse fills a Start, and run takes the first road that
 * fits: version block, command-line mode, then the window. The first two return normally before
 * the guard or the watcher is touched. Once the watcher runs, run leaves through end or
 * window_failed. In picture mode one flag, written, goes to the drawing without a window, to the
 * window's app and at last to the exit code.
 */
#include "main/start.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fmt/core.h>
#include <memory>

#include "devices/ios_write/enabled.hpp"
#include "main/modes.hpp"
#include "main/picture.hpp"
#include "main/restart.hpp"
#include "platform/console.hpp"
#include "platform/env.hpp"
#include "platform/executable.hpp"
#include "single/guard.hpp"
#include "ui/mod/app.hpp"
#include "ui/window/glfw_window.hpp"
#include "watch/watch.hpp"

namespace velunor::app {

namespace {

// parse stops at the first table entry found in the arguments, so table order decides, not
// argument order: "--selftest --probe" gives Probe.
constexpr std::pair<std::string_view, Mode> MODES[] = {
    {"--iphone-rollback", Mode::IphoneRollback}, {"--iphone-diagnose", Mode::IphoneDiagnose},
    {"--iphone-restore-test", Mode::IphoneRestoreTest}, {"--iphone-schema", Mode::IphoneSchema},
    {"--probe", Mode::Probe}, {"--probe-files", Mode::ProbeFiles},
    {"--install-tools", Mode::InstallTools}, {"--selftest", Mode::Selftest},
};

// Ends the process without running static destructors: the watcher, the guard's server thread
// and workers may still run, and they are not waited for.
[[noreturn]] void end(int code) {
  // std::quick_exit need not write out buffered C streams, so without these flushes the last
  // output could be lost.
  std::fflush(stdout);
  std::fflush(stderr);
  std::quick_exit(code);
}

void say_error(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

// The window road after a window that could not be opened. In picture mode the picture drawn
// without a window is all there is.
[[noreturn]] void window_failed(const Start& start, const std::vector<std::string>& args, const ui::WindowError& error,
                                const ui::Flag& written) {
  say_error(fmt::format("Fenster konnte nicht geoeffnet werden: {}\n", error.text));
  if (start.picture_path) end(picture_exit_code(written));
  // A start that already draws in software is not restarted. It falls through to the diagnostic
  // and exit code 1, as do an unknown executable path, a failed restart and a restart result above
  // RESTART_LIMIT.
  if (!start.software) {
    if (auto self = platform::executable_path()) {
      const auto started = restart_in_software(*self, args);
      if (!started) say_error(fmt::format("Neustart mit Software-Zeichnen klappt nicht: {}\n", started.error()));
      else if (*started <= RESTART_LIMIT) end(0);
    }
  }
  say_error(fmt::format("Error: {}\n", error.diagnostic));
  end(1);
}

}  // namespace

Start parse(const std::vector<std::string>& args) {
  const auto has = [&](std::string_view a) { return std::find(args.begin(), args.end(), a) != args.end(); };
  // The following argument is taken as it stands, even if it looks like a switch. A switch in last
  // place has no value and gives nullopt.
  const auto after = [&](std::string_view a) -> std::optional<std::string> {
    auto it = std::find(args.begin(), args.end(), a);
    if (it == args.end() || std::next(it) == args.end()) return std::nullopt;
    return *std::next(it);
  };
  Start s;
  s.version = has("--version");
  for (const auto& [flag, mode] : MODES) {
    if (has(flag)) {
      s.mode = mode;
      break;
    }
  }
  s.direct_write = has("--iphone-schreiben");
  s.picture_path = after("--screenshot");
  s.screen = after("--screen");
  s.software = has("--forceuseswopengl") || has("--useswopengl");
  s.wait = s.software || has("--updated");
  return s;
}

std::string_view version() { return VELUNOR_VERSION; }

std::string system_info() {
  return fmt::format(
      "============= OS info =============\r\n"
      "os: {}\r\n"
      "Version: {}\r\n"
      "Info: x86_64\r\n"
      "64 bit: true\r\n",
      platform::os_name(), version());
}

void load_direct_write(const Start& start) {
  devices::ios_write::load_choice();
  if (start.direct_write) devices::ios_write::ENABLED.store(true, std::memory_order_relaxed);
}

int run(const std::vector<std::string>& args) {
  const Start start = parse(args);
  // The version block comes before the mode, so "--version --probe" prints the block and runs no
  // probe.
  if (start.version) {
    platform::attach_console();
    std::fputs(system_info().c_str(), stdout);
    return 0;
  }
  if (start.mode) {
    platform::attach_console();
    const bool ok = run_mode(*start.mode, args);
    // The condition groups as (ok || always_succeeds) ? 0 : 1, so a mode that always succeeds
    // gives 0 even when run_mode returned false.
    return ok || always_succeeds(*start.mode) ? 0 : 1;
  }

  // Before any thread of the program exists.
  load_direct_write(start);
  // Mesa reads these variables when OpenGL is set up, so they have to be in place before
  // run_window.
  if (start.software) {
    platform::set_env("LIBGL_ALWAYS_SOFTWARE", "1");
    platform::set_env("GALLIUM_DRIVER", "llvmpipe");
  }

  // Picture mode: whether a picture is in the file, from the picture drawn without a window or
  // from the window's own.
  const ui::Flag written;
  // Picture mode does not claim the guard, so an instance already running cannot end it here.
  // Otherwise only Answered stops this start; any other claim result goes on to the window.
  if (start.picture_path) {
    render_picture(start, written);
  } else if (single::claim(GUARD_PORT, start.wait) == single::Claim::Answered) {
    return 0;
  }

  // shared lives in this stack frame while the watcher may still run. The ways out below end the
  // process without unwinding, so it is not destroyed; a plain return added here would destroy it.
  watch::Shared shared(!start.picture_path.has_value());
  watch::start(shared);

  const ui::WindowOptions options{fmt::format("Velunor {}", version()), "velunor", 1024, 640};
  auto opened = ui::run_window(options, [&] {
    std::optional<std::filesystem::path> picture;
    if (start.picture_path) picture = *start.picture_path;
    auto app = std::make_unique<ui::App>(shared, picture);
    app->picture_saved = written;
    if (start.screen) app->demo_screen(*start.screen);
    return app;
  });
  if (!opened) window_failed(start, args, opened.error(), written);
  end(start.picture_path ? picture_exit_code(written) : 0);
}

}  // namespace velunor::app
