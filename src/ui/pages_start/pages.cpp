#include "ui/pages_start/pages.hpp"

#include <fmt/format.h>

#include "ui/fonts/fonts.hpp"
#include "ui/parts/record.hpp"

namespace velunor::ui::pages_start {

using fonts::Family;

// The header, the columns and the home page give only their titles so far; the widget kit and
// the full pages build on this frame.

void top_bar(App&) {
  const auto centre = [] { ImGui::SetCursorPosY((ImGui::GetWindowHeight() - ImGui::GetTextLineHeight()) / 2); };
  {
    fonts::Scope font(Family::Medium, 13);
    centre();
    parts::text_coloured("Velunor", IM_COL32(255, 255, 255, 255));
  }
  const std::string version = fmt::format("Version {}", VELUNOR_VERSION);
  fonts::Scope font(Family::Regular, 12);
  ImGui::SameLine(ImGui::GetContentRegionMax().x - ImGui::CalcTextSize(version.c_str()).x);
  centre();
  parts::text_coloured(version, IM_COL32(184, 190, 211, 255));
}

void device_column(App& app, devices::Role role) {
  const bool target = role == devices::Role::Target;
  const auto& info = target ? app.target_info : app.source_info;
  {
    fonts::Scope font(Family::Medium, 13);
    parts::text_coloured(target ? "ZIEL" : "QUELLE", IM_COL32(82, 101, 143, 255));
  }
  {
    fonts::Scope font(Family::Medium, 16);
    parts::text_coloured(info && !info->name.empty() ? info->name : " ", IM_COL32(51, 58, 86, 255));
  }
  if (!info) {
    fonts::Scope font(Family::Regular, 13);
    parts::text_coloured(target ? "Zielgerät mit USB-Kabel anschließen" : "Quellgerät mit USB-Kabel anschließen",
                         IM_COL32(102, 109, 128, 255));
  }
}

void home(App& app) {
  app.sync_selection(app.devices());
  {
    fonts::Scope font(Family::Medium, 20);
    parts::text_coloured(!app.source_info   ? "Quellgerät auswählen"
                         : !app.target_info ? "Zielgerät auswählen"
                                            : "Geräte bereit",
                         IM_COL32(51, 58, 86, 255));
  }
  fonts::Scope font(Family::Regular, 13);
  parts::text_coloured("Beide Geräte mit USB-Kabel an diesen Computer anschließen. Geräte erscheinen von selbst.",
                       IM_COL32(102, 109, 128, 255));
}

void drivers(App&) {}
void setup(App&) {}
void method(App&) {}
void clone_prepare(App&) {}

}  // namespace velunor::ui::pages_start
