#pragma once
// An App on a watcher that nothing outside the test drives, drawn frame by frame without a
// window; installations are noted instead of run.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/env_guard.hpp"
#include "support/headless.hpp"
#include "support/scratch.hpp"
#include "ui/mod/app.hpp"
#include "ui/parts/kit.hpp"

namespace velunor::ui {

using parts::Kind;

inline DeviceInfo phone(std::string id, devices::DeviceKind kind = devices::DeviceKind::Adb,
                        devices::DevState state = devices::DevState::ready()) {
  return {.id = id, .name = "Handy " + id, .state = std::move(state), .kind = kind};
}

class Window : public ::testing::Test {
 protected:
  Window() {
    // The sample folders go into this test's own folder.
    env_.set("TMPDIR", std::nullopt);
    env_.set("XDG_CACHE_HOME", (scratch_ / "cache").string());
  }

  static watch::Services services(std::shared_ptr<std::vector<deps::CompId>> installs) {
    watch::Services s;
    // The installation "runs" at once and leaves the component Working, as a long one would.
    s.install = [installs](deps::CompId id, deps::DepStatus) { installs->push_back(id); };
    s.spawn = [](std::function<void()> work) { work(); };
    return s;
  }

  void draw(int frames = 1) {
    ui.frames(frames, [&] { app.draw(); });
  }
  void set_state(deps::CompId id, deps::CompState state) { app.watch.deps().set(id, std::move(state)); }
  // The enabled state of the button labelled `label` in the last frame; absent when not drawn.
  std::optional<bool> button(std::string_view label) const { return ui.enabled(label, Kind::Button); }
  std::vector<std::pair<std::string, int>> notices() const { return ui.notices(); }

  test::Scratch scratch_{"seiten"};
  test::EnvGuard env_;
  std::shared_ptr<std::vector<deps::CompId>> installs = std::make_shared<std::vector<deps::CompId>>();
  test::Headless ui;
  App app{watch::Shared(false, services(installs)), std::nullopt};
};

}  // namespace velunor::ui
