#pragma once
// An App drawn frame by frame without a window, its backups in the test's own folder, the two
// sample devices at hand, a scripted folder dialog and workers that run at once (or wait until
// the test lets them run, while `hold` is set).
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/folder/keys.hpp"
#include "offscreen/offscreen.hpp"
#include "platform/folder_picker.hpp"
#include "support/env_guard.hpp"
#include "support/headless.hpp"
#include "support/scratch.hpp"
#include "ui/mod/app.hpp"
#include "ui/parts/kit.hpp"

namespace velunor::ui {

using parts::Kind;

// Answers the folder dialog with the picks queued, in turn; cancels when none is left.
struct FakePicker : platform::FolderPicker {
  platform::FolderPick pick(const std::filesystem::path& start, std::string_view) override {
    starts.push_back(start);
    if (answers.empty()) return {};
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::deque<platform::FolderPick> answers;
  std::vector<std::filesystem::path> starts;
};

// The window's content drawn without a window into a picture, through as many passes as there are
// steps: before pass k, step k queues its clicks and typing on the pass's recorder (the picture's
// textures, such as a QR code, live in the renderer's own context, so the clicks go there too).
inline offscreen::Picture picture_of(App& app, const std::vector<std::function<void(parts::Recorder&)>>& steps) {
  std::unique_ptr<parts::Recorder> recorder;
  offscreen::Renderer renderer(1024, 640, &fonts::shared_atlas());
  // The theme lives in each context: an app already drawn elsewhere installs it here anew.
  app.style_set = false;
  for (const auto& step : steps) {
    renderer.pass([&](ImVec2) {
      if (!recorder) recorder = std::make_unique<parts::Recorder>();
      recorder->begin_frame();
      step(*recorder);
      app.draw();
    });
  }
  offscreen::Picture picture = renderer.picture();
  recorder.reset();
  return picture;
}

// Where a test keeps a picture to be looked at: beside the test program.
inline std::filesystem::path picture_path(const std::string& name) {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
}

class Pages : public ::testing::Test {
 protected:
  Pages() {
    // The sample folders go into this test's own folder.
    env_.set("TMPDIR", std::nullopt);
    env_.set("XDG_CACHE_HOME", (scratch_ / "cache").string());
    app.backup_dir = scratch_ / "Backups";
    app.folder_picker = picker;
    app.services.spawn = [this](std::function<void()> work) {
      if (hold) held.push_back(std::move(work));
      else work();
    };
  }
  ~Pages() override { devices::folder::forget_keys(); }

  void draw(int frames = 1) {
    ui.frames(frames, [&] { app.draw(); });
  }
  // Shows the two sample devices; the first is the source.
  std::pair<DeviceInfo, DeviceInfo> samples() {
    app.enable_test_devices();
    EXPECT_EQ(app.test_devices.size(), 2u) << app.test_error.value_or("");
    return {app.test_devices.at(0), app.test_devices.at(1)};
  }
  // Lets the workers that waited run, in the order they were started, and runs new ones at once.
  void release() {
    hold = false;
    auto work = std::move(held);
    held.clear();
    for (auto& w : work) w();
  }

  // The enabled state of the button labelled `label` in the last frame; absent when not drawn.
  std::optional<bool> button(std::string_view label) const { return ui.enabled(label, Kind::Button); }
  std::optional<bool> link(std::string_view label) const { return ui.enabled(label, Kind::Link); }
  std::vector<std::pair<std::string, int>> notices() const { return ui.notices(); }
  bool shows_notice(std::string_view text, devices::NoticeLevel level) const {
    for (const auto& [t, l] : notices())
      if (t == text && l == static_cast<int>(level)) return true;
    return false;
  }

  test::Scratch scratch_{"seiten"};
  test::EnvGuard env_;
  std::shared_ptr<FakePicker> picker = std::make_shared<FakePicker>();
  bool hold = false;
  std::vector<std::function<void()>> held;
  test::Headless ui;
  App app{watch::Shared(false, watch::Services{}), std::nullopt};
};

}  // namespace velunor::ui
