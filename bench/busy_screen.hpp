/*
 * Draws one fixed screen with Dear ImGui, laid out from the area passed in. draw_busy_screen
 * places the header, the two side columns and the central page as separate windows, each opened
 * through busy_panel. It needs a current context and a frame already begun, and leaves rendering
 * to the caller.
 */
#pragma once
// A busy screen of the size of the program's window, the same for every renderer that draws it:
// a header, two device columns and a central page with a long table, progress bars, checkboxes,
// buttons and wrapped text. Only the GUI core; no state beyond the toolkit's own.
#include <imgui.h>

#include <cstdio>

namespace velunor::bench {

// Leaves the window open: the caller adds its content and must call ImGui::End once, whatever
// Begin returned. Position and size are set anew each frame.
inline void busy_panel(const char* id, ImVec2 pos, ImVec2 size) {
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(size);
  ImGui::Begin(id, nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove);
}

inline void busy_column(const char* id, const char* title, ImVec2 pos, ImVec2 size) {
  busy_panel(id, pos, size);
  ImGui::TextUnformatted(title);
  ImGui::Separator();
  char line[96];
  for (int i = 0; i < 6; ++i) {
    // The buttons have the same labels in all six entries; the pushed index keeps their IDs apart.
    ImGui::PushID(i);
    std::snprintf(line, sizeof line, "Beispiel-Handy %d mit einem recht langen Namen", i + 1);
    ImGui::TextWrapped("%s", line);
    ImGui::TextDisabled("Modell X%d  -  %d,%d GB von 512,0 GB frei", i, 100 + i * 7, i);
    // The negative width stretches the bar to the right edge, and the empty overlay suppresses the
    // percentage text.
    ImGui::ProgressBar(0.15f * static_cast<float>(i % 6), ImVec2(-1, 6), "");
    ImGui::Button("Auswählen");
    ImGui::SameLine();
    ImGui::SmallButton("Details");
    ImGui::PopID();
  }
  ImGui::End();
}

inline void draw_busy_screen(ImVec2 area) {
  busy_panel("kopf", ImVec2(0, 0), ImVec2(area.x, 30));
  ImGui::TextUnformatted("Velunor 0.1.50   Übertragung   Sichern   Wiederherstellen   Aktualisieren (F5)");
  ImGui::End();

  // The page gets what the columns leave: an area of 1024 x 640 gives it 524 x 610, so the area
  // must be wider than 500.
  const float side = 250;
  busy_column("quelle", "Quelle", ImVec2(0, 30), ImVec2(side, area.y - 30));
  busy_column("ziel", "Ziel", ImVec2(area.x - side, 30), ImVec2(side, area.y - 30));

  busy_panel("seite", ImVec2(side, 30), ImVec2(area.x - 2 * side, area.y - 30));
  ImGui::TextUnformatted("Inhalte auswählen");
  ImGui::TextWrapped(
      "Wählen Sie, was übertragen werden soll. Einträge, die das Ziel schon hat, werden übersprungen; "
      "Ordner lassen sich einzeln ausschließen.");
  ImGui::ProgressBar(0.62f, ImVec2(-1, 0), "620 MB von 1,0 GB");
  // Kept between frames because Checkbox writes the user's choice back. Rows 0, 10 and 20 share
  // the first entry, so a click on one changes all three.
  static bool chosen[10] = {true, true, false, true, true, false, true, false, true, true};
  if (ImGui::BeginTable("arten", 4, ImGuiTableFlags_Borders | ImGuiTableFlags_RowBg)) {
    ImGui::TableSetupColumn("Art");
    ImGui::TableSetupColumn("Neu");
    ImGui::TableSetupColumn("Schon da");
    ImGui::TableSetupColumn("Größe");
    ImGui::TableHeadersRow();
    const char* kinds[] = {"Kontakte", "Kalender", "Nachrichten", "Anrufliste", "Bilder",
                           "Videos",   "Musik",    "Dokumente",   "Apps",       "Lesezeichen"};
    for (int row = 0; row < 22; ++row) {
      // Labels repeat every ten rows, so the row number must be part of the ID.
      ImGui::PushID(row);
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::Checkbox(kinds[row % 10], &chosen[row % 10]);
      ImGui::TableNextColumn();
      ImGui::Text("%d", 40000 - row * 1234);
      ImGui::TableNextColumn();
      ImGui::Text("%d", row * 17);
      ImGui::TableNextColumn();
      ImGui::Text("%d,%d GB", 120 - row * 5, row % 10);
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  ImGui::Button("Zurück");
  ImGui::SameLine();
  ImGui::Button("Übertragung starten");
  ImGui::End();
}

}  // namespace velunor::bench
