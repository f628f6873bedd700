#pragma once
// The window's content drawn without a window, through frame passes of the offscreen renderer,
// with a recorder on the same passes: the picture and what the last pass drew.
//
//   const test::Drawn d = test::draw_offscreen(app);
//   EXPECT_TRUE(d.shows("Geräte bereit"));
//   offscreen::save_png(d.picture, "start.png");
//
// Link velunor_ui_window and velunor_offscreen.
#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "offscreen/offscreen.hpp"
#include "ui/fonts/fonts.hpp"
#include "ui/mod/app.hpp"
#include "ui/parts/record.hpp"

namespace velunor::test {

struct Drawn {
  offscreen::Picture picture;
  std::vector<ui::parts::Item> items;

  // The first item with exactly this text (of this kind), or null.
  const ui::parts::Item* find(std::string_view text, std::optional<ui::parts::Kind> kind = std::nullopt) const {
    auto it = std::find_if(items.begin(), items.end(),
                           [&](const ui::parts::Item& i) { return i.text == text && (!kind || i.kind == *kind); });
    return it == items.end() ? nullptr : &*it;
  }
  bool shows(std::string_view text) const { return find(text) != nullptr; }
  std::optional<bool> enabled(std::string_view text, ui::parts::Kind kind) const {
    const ui::parts::Item* i = find(text, kind);
    return i ? std::optional(i->enabled) : std::nullopt;
  }
  bool notice(std::string_view text, devices::NoticeLevel level) const {
    return std::any_of(items.begin(), items.end(), [&](const ui::parts::Item& i) {
      return i.kind == ui::parts::Kind::Notice && i.text == text && i.level == static_cast<int>(level);
    });
  }
};

// `passes` frame passes of App::draw at 1024 x 640 without a window (the program's own faces).
inline Drawn draw_offscreen(ui::App& app, unsigned passes) {
  std::unique_ptr<ui::parts::Recorder> recorder;
  offscreen::Renderer renderer(1024, 640, &ui::fonts::shared_atlas());
  for (unsigned k = 0; k < passes; ++k) {
    renderer.pass([&](ImVec2) {
      // Made inside the pass: a recorder belongs to the context current at its making.
      if (!recorder) recorder = std::make_unique<ui::parts::Recorder>();
      recorder->begin_frame();
      app.draw();
    });
  }
  Drawn d{renderer.picture(), recorder ? recorder->items() : std::vector<ui::parts::Item>{}};
  recorder.reset();
  return d;
}

}  // namespace velunor::test
