#pragma once
// Frames of the real drawing code without a window: a GUI context of its own on the shared
// font atlas, a recorder of what each frame drew, and queued clicks, typing and keys.
//
//   test::Headless ui;
//   ui.frame([&] { app.draw(); });
//   EXPECT_TRUE(ui.shows("Quellgerät auswählen"));
//   ui.click("Weiter");
//   ui.frame([&] { app.draw(); });        // "Weiter" reports its click in this frame
//   ui.click_at(ui.find("Weiter")->rect.centre(), [&] { app.draw(); });  // as a pointer would
//
// A page body alone goes inside a window of the central panel's size: ui.page([&] { home(app); }).
// Link velunor_ui_parts (and what the drawing code needs).
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>

#include "ui/fonts/fonts.hpp"
#include "ui/parts/record.hpp"

namespace velunor::test {

class Headless {
 public:
  explicit Headless(ImVec2 size = {1024, 640}) : previous_(ImGui::GetCurrentContext()) {
    context_ = ImGui::CreateContext(&ui::fonts::shared_atlas());
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = size;
    io.DeltaTime = 1.0f / 60;
    recorder_ = new ui::parts::Recorder();
    ImGui::SetCurrentContext(previous_);
  }
  ~Headless() {
    ImGui::SetCurrentContext(context_);
    delete recorder_;
    ImGui::DestroyContext(context_);
    ImGui::SetCurrentContext(previous_);
  }
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;

  // Runs `n` frames of `draw`, called between the toolkit's NewFrame and Render; the record
  // holds what the last one drew.
  template <class F>
  void frames(int n, F&& draw) {
    Current current(*this);
    for (int i = 0; i < n; ++i) {
      ImGuiIO& io = ImGui::GetIO();
      for (int key : keys_) io.KeysDown[key] = true;
      recorder_->begin_frame();
      ImGui::NewFrame();
      draw();
      ImGui::Render();
      for (int key : keys_) io.KeysDown[key] = false;
      keys_.clear();
    }
  }
  template <class F>
  void frame(F&& draw) {
    frames(1, std::forward<F>(draw));
  }
  // One frame of a page body inside a window as large as the central panel's content.
  template <class F>
  void page(F&& draw, ImVec2 size = {496, 556}) {
    frame([&] {
      ImGui::SetNextWindowPos({0, 0});
      ImGui::SetNextWindowSize(size);
      ImGui::Begin("seite", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      draw();
      ImGui::End();
    });
  }

  // A person's click at `at` in screen points, through the toolkit's own pointer input: the
  // pointer moves there in one frame, is pressed in the next and let go in the third, the frame
  // in which a button reports it. Whatever covers that point takes the click instead.
  template <class F>
  void click_at(ImVec2 at, F&& draw) {
    for (bool down : {false, true, false}) {
      {
        Current current(*this);
        ImGui::GetIO().MousePos = at;
        ImGui::GetIO().MouseDown[0] = down;
      }
      frame(draw);
    }
  }

  // The `nth` widget labelled `label` in a later frame reports a click (if enabled then).
  void click(std::string label, int nth = 0) { recorder_->click(std::move(label), nth); }
  // The field labelled `label` takes `text` as its value in a later frame.
  void type(std::string label, std::string text) { recorder_->type(std::move(label), std::move(text)); }
  // The key is down during the next frame only, so it counts as pressed in that frame.
  void press(ui::parts::Key key) { keys_.push_back(static_cast<int>(key)); }
  // A queued click or typing found no widget yet (a disabled button keeps its click).
  bool pending() const { return recorder_->pending(); }

  const std::vector<ui::parts::Item>& items() const { return recorder_->items(); }
  // The first item of the last frame with exactly this text (of this kind), or null.
  const ui::parts::Item* find(std::string_view text) const {
    auto it = std::find_if(items().begin(), items().end(), [&](const auto& i) { return i.text == text; });
    return it == items().end() ? nullptr : &*it;
  }
  const ui::parts::Item* find(std::string_view text, ui::parts::Kind kind) const {
    auto it = std::find_if(items().begin(), items().end(),
                           [&](const auto& i) { return i.text == text && i.kind == kind; });
    return it == items().end() ? nullptr : &*it;
  }
  bool shows(std::string_view text) const { return find(text) != nullptr; }
  // Whether the item with this text and kind was drawn enabled in the last frame; absent when not drawn.
  std::optional<bool> enabled(std::string_view text, ui::parts::Kind kind) const {
    const ui::parts::Item* i = find(text, kind);
    return i ? std::optional(i->enabled) : std::nullopt;
  }
  // The last frame's notices as (text, level number), in drawing order.
  std::vector<std::pair<std::string, int>> notices() const {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& i : items())
      if (i.kind == ui::parts::Kind::Notice) out.emplace_back(i.text, i.level);
    return out;
  }
  // The texts of the last frame's items of one kind, in drawing order.
  std::vector<std::string> texts(ui::parts::Kind kind) const {
    std::vector<std::string> out;
    for (const auto& i : items())
      if (i.kind == kind) out.push_back(i.text);
    return out;
  }

  ImGuiContext* context() const { return context_; }
  // The last frame's triangles, valid until the next frame.
  ImDrawData* draw_data() const {
    Current current(*this);
    return ImGui::GetDrawData();
  }

 private:
  // Makes this context current for one call and puts the caller's back.
  struct Current {
    explicit Current(const Headless& h) : old(ImGui::GetCurrentContext()) { ImGui::SetCurrentContext(h.context_); }
    ~Current() { ImGui::SetCurrentContext(old); }
    ImGuiContext* old;
  };

  ImGuiContext* previous_;
  ImGuiContext* context_ = nullptr;
  ui::parts::Recorder* recorder_ = nullptr;
  std::vector<int> keys_;
};

}  // namespace velunor::test
