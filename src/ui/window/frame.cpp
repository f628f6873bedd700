// The frame: App::ui, the sequence the window runs once per frame, and App::draw, one frame's
// content (header, source and target columns, the central panel with the current page).
//
// Sections: panels and margins; App::draw; the picture mode; App::ui.
#include <fmt/format.h>

#include <cstdio>
#include <string>

#include <imgui.h>

#include "ui/fonts/fonts.hpp"
#include "ui/mod/app.hpp"
#include "ui/pages_content/pages.hpp"
#include "ui/pages_extra/pages.hpp"
#include "ui/pages_start/pages.hpp"
#include "ui/parts/record.hpp"
#include "ui/window/host.hpp"

namespace velunor::ui {

namespace {

// ---- panels and margins

constexpr ImU32 rgb(int r, int g, int b) { return IM_COL32(r, g, b, 255); }
ImVec4 rgbf(int r, int g, int b) { return ImGui::ColorConvertU32ToFloat4(rgb(r, g, b)); }

constexpr ImU32 PANEL_FILL = rgb(249, 249, 249);
constexpr ImU32 NAVY = rgb(51, 58, 86);
constexpr float HEADER_HEIGHT = 30;
constexpr float COLUMN_WIDTH = 252;

struct Margin {
  float left, right, top, bottom;
};

constexpr ImGuiWindowFlags PANEL = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                   ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoNav;

// A fixed, filled, borderless panel; `content` runs inside the margins, in a region of its own
// whose flags are `inner` (a scroll area for the central panel).
template <class F>
void panel(const char* id, ImVec2 pos, ImVec2 size, ImU32 fill, Margin m, ImGuiWindowFlags inner, F&& content) {
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, fill);
  ImGui::Begin(id, nullptr, PANEL);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  ImGui::SetCursorPos({m.left, m.top});
  const ImVec2 inside{size.x - m.left - m.right, size.y - m.top - m.bottom};
  if (ImGui::BeginChild("innen", inside, false, inner | ImGuiWindowFlags_NoBackground)) content(inside);
  ImGui::EndChild();
  ImGui::End();
}

// The light theme with the program's six changes. The typefaces are in the atlas already:
// this toolkit bakes fonts before the first frame, so only colours are installed here.
void install_style() {
  ImGui::StyleColorsLight();
  ImGuiStyle& style = ImGui::GetStyle();
  ImVec4* c = style.Colors;
  c[ImGuiCol_WindowBg] = rgbf(249, 249, 249);  // panel fill
  c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_PopupBg] = rgbf(255, 255, 255);          // window fill
  c[ImGuiCol_TextSelectedBg] = rgbf(254, 191, 0);     // selection background
  c[ImGuiCol_Header] = rgbf(254, 191, 0);
  c[ImGuiCol_CheckMark] = rgbf(51, 58, 86);           // selection stroke
  c[ImGuiCol_NavHighlight] = rgbf(51, 58, 86);
  c[ImGuiCol_Border] = rgbf(221, 224, 232);           // border of inactive widgets
  style.FrameBorderSize = 1.0f;
  // The toolkit's 32-point minimum would make the 30-point header taller.
  style.WindowMinSize = {1, 1};
}

void page_body(App& app) {
  switch (app.page) {
    case Page::Home: pages_start::home(app); break;
    case Page::Setup: pages_start::setup(app); break;
    case Page::Method: pages_start::method(app); break;
    case Page::ClonePrepare: pages_start::clone_prepare(app); break;
    case Page::Drivers: pages_start::drivers(app); break;
    case Page::Content: pages_content::content(app); break;
    case Page::Transfer: pages_content::transfer(app); break;
    case Page::Summary: pages_content::summary(app); break;
    case Page::BackupSetup: pages_extra::backup_setup(app); break;
    case Page::RestoreSelect: pages_extra::restore_select(app); break;
  }
}

// "Zum Hauptmenü" at the foot of the source column.
bool main_menu_button(bool enabled, float column_width) {
  fonts::Scope font(fonts::Family::Medium, 14);
  ImGui::PushStyleColor(ImGuiCol_Text, rgb(255, 255, 255));
  ImGui::PushStyleColor(ImGuiCol_Button, NAVY);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, rgb(66, 74, 107));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, rgb(40, 46, 69));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);  // the theme frames every widget; this one has none
  const char* label = "Zum Hauptmenü";
  const ImVec2 text = ImGui::CalcTextSize(label);
  const ImVec2 pad = ImGui::GetStyle().FramePadding;
  const ImVec2 size{std::max(176.0f, text.x + 2 * pad.x), std::max(42.0f, text.y + 2 * pad.y)};
  ImGui::SetCursorPosX(std::max(0.0f, (column_width - size.x) / 2));
  const bool clicked = parts::button(label, enabled, size);
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(4);
  return clicked;
}

bool transfer_running(const App& app) {
  return !app.live.update([](const engine::Live& l) { return l.finished; });
}

}  // namespace

// ---- App::draw

void App::draw() {
  if (!style_set) {
    style_set = true;
    install_style();
  }
  // Like the header's refresh button, F5 does nothing while a transfer runs.
  if (parts::pressed(parts::Key::F5) && !(page == Page::Transfer && transfer_running(*this)))
    watch.rescan().store(true);

  if (page == Page::Transfer && transfer_running(*this) && !picture_path && close.asked) {
    close.refused = true;
    confirm_cancel = true;
  }

  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  panel("kopf", {0, 0}, {screen.x, HEADER_HEIGHT}, NAVY, {12, 12, 0, 0}, ImGuiWindowFlags_NoScrollbar,
        [&](ImVec2) { pages_start::top_bar(*this); });
  // The separator line along the header's lower edge.
  ImGui::GetForegroundDrawList()->AddLine({0, HEADER_HEIGHT - 0.5f}, {screen.x, HEADER_HEIGHT - 0.5f},
                                          ImGui::GetColorU32(ImGuiCol_Separator), 1.0f);

  if (page == Page::Home) sync_selection(devices());

  float left = 0, right = screen.x;
  if (page != Page::Drivers) {
    const bool busy = (page == Page::Transfer && transfer_running(*this)) || prepare_job.is_running();
    const float height = screen.y - HEADER_HEIGHT;
    panel("quelle", {0, HEADER_HEIGHT}, {COLUMN_WIDTH, height}, PANEL_FILL, {24, 8, 18, 24},
          ImGuiWindowFlags_NoScrollbar, [&](ImVec2 inside) {
            if (page == Page::Home) {
              pages_start::device_column(*this, devices::Role::Source);
              return;
            }
            // Laid out from the foot upwards: the button at the bottom, the column above it.
            const float button_top = inside.y - 42;
            ImGui::BeginChild("oben", {inside.x, button_top - ImGui::GetStyle().ItemSpacing.y}, false,
                              ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground);
            pages_start::device_column(*this, devices::Role::Source);
            ImGui::EndChild();
            ImGui::SetCursorPosY(button_top);
            if (main_menu_button(!busy, inside.x)) page = Page::Home;
          });
    panel("ziel", {screen.x - COLUMN_WIDTH, HEADER_HEIGHT}, {COLUMN_WIDTH, height}, PANEL_FILL, {8, 24, 18, 24},
          ImGuiWindowFlags_NoScrollbar, [&](ImVec2) { pages_start::device_column(*this, devices::Role::Target); });
    left = COLUMN_WIDTH;
    right = screen.x - COLUMN_WIDTH;
  }
  panel("mitte", {left, HEADER_HEIGHT}, {right - left, screen.y - HEADER_HEIGHT}, PANEL_FILL, {12, 12, 18, 18},
        ImGuiWindowFlags_None, [&](ImVec2) { page_body(*this); });
}

// ---- the picture mode

namespace {

constexpr std::uint32_t PICTURE_FRAME = 120;
constexpr std::uint32_t LAST_PICTURE_FRAME = 1200;

void deliver_picture(const offscreen::Picture& picture, const fs::path& path, Flag done, Flag written,
                     std::shared_ptr<single::Waker> waker) {
  if (!offscreen::is_blank(picture)) {
    if (auto saved = offscreen::save_png(picture, path); saved)
      written.set(true);
    else
      std::fputs(fmt::format("Bild konnte nicht gespeichert werden: {}\n", saved.error().text).c_str(), stderr);
  } else {
    std::fputs("Fensterbild leer, das Bild ohne Fenster bleibt.\n", stderr);
  }
  done.set(true);
  if (waker) waker->wake();
}

}  // namespace

// ---- App::ui

void App::ui(Host& host) {
  single::attach(host.waker());
  if (single::WAKE.exchange(false)) host.bring_forward();
  draw();
  host.repaint_after(std::chrono::milliseconds(250));
  if (!picture_path) return;

  ++frames;
  const auto now = std::chrono::steady_clock::now();
  if (frames == 1) picture_clock = now;
  if (frames == PICTURE_FRAME) {
    const double ms = std::chrono::duration<double, std::milli>(now - picture_clock).count();
    std::fputs(fmt::format("Bildzeit im Schnitt: {:.1f} ms\n", ms / (PICTURE_FRAME - 1)).c_str(), stdout);
    std::fflush(stdout);
  }
  host.repaint_after(std::chrono::milliseconds(0));
  host.keep_painting_hidden();
  if (frames >= PICTURE_FRAME && !picture_requested) {
    picture_requested = true;
    host.request_picture([path = *picture_path, done = picture_done, saved = picture_saved,
                          waker = host.waker()](offscreen::Picture p) { deliver_picture(p, path, done, saved, waker); });
  }
  if (picture_done.get() || frames > LAST_PICTURE_FRAME) host.close();
}

}  // namespace velunor::ui
