#pragma once
// An App on a watcher that nothing outside the test drives, its pages drawn frame by frame
// without a window; worker threads wait in a queue until the test runs them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/plan.hpp"
#include "support/env_guard.hpp"
#include "support/headless.hpp"
#include "support/scratch.hpp"
#include "ui/mod/app.hpp"
#include "ui/pages_content/pages.hpp"
#include "ui/parts/kit.hpp"

namespace velunor::ui {

using parts::Kind;
using Notices = std::vector<std::pair<std::string, int>>;

inline DeviceInfo phone(std::string id, devices::DeviceKind kind = devices::DeviceKind::Adb) {
  return {.id = id, .name = "Handy " + id, .kind = kind};
}

class Pages : public ::testing::Test {
 protected:
  Pages() {
    // Staging and sample folders go into this test's own folder.
    env_.set("XDG_RUNTIME_DIR", std::nullopt);
    env_.set("XDG_CACHE_HOME", (scratch_ / "cache").string());
    app.services.spawn = [this](std::function<void()> work) { queued.push_back(std::move(work)); };
    app.source_info = phone("a");
    app.target_info = phone("b");
  }

  // One frame of the whole window.
  void draw(int frames = 1) {
    ui.frames(frames, [&] { app.draw(); });
  }
  // The enabled state of the button labelled `label` in the last frame; absent when not drawn.
  std::optional<bool> button(std::string_view label) const {
    const parts::Item* b = ui.find(label, Kind::Button);
    return b ? std::optional(b->enabled) : std::nullopt;
  }
  Notices notices() const {
    Notices out;
    for (const auto& i : ui.items())
      if (i.kind == Kind::Notice) out.emplace_back(i.text, i.level);
    return out;
  }
  std::vector<std::string> texts(Kind kind) const { return ui.texts(kind); }

  test::Scratch scratch_{"seiten"};
  test::EnvGuard env_;
  std::vector<std::function<void()>> queued;
  test::Headless ui;
  App app{watch::Shared(false, watch::Services{}), std::nullopt};
};

}  // namespace velunor::ui
