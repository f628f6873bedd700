// The header row, the source and target columns, and the home page where the user picks a
// source and a target and leaves for the check, a backup or a restore.
//
// Sections: header; side column; banners and help; home page.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "model/format.hpp"
#include "ui/pages_start/pages.hpp"
#include "ui/parts/kit.hpp"
#include "ui/parts/record.hpp"

namespace velunor::ui::pages_start {

namespace {

using deps::CompId;
using deps::CompState;
using devices::DeviceKind;
using devices::NoticeLevel;
using devices::Role;
using fonts::Family;
using parts::Look;

constexpr ImU32 VERSION_GREY = parts::rgb(184, 190, 211);
constexpr float HEADER_HEIGHT = 30;
constexpr float GRID_GAP = 10;

// Moves the cursor down so that an item `height` high sits in the middle of the header.
void header_middle(float height) { ImGui::SetCursorPosY(std::floor((HEADER_HEIGHT - height) / 2)); }

// The header's small buttons: white text without a frame, a light tint under the pointer.
bool header_button(std::string_view text, bool enabled) {
  // Font, colours and frame style apply to this button alone; the numbers popped below must match
  // the four colours and three variables pushed here.
  fonts::Scope font(Family::Regular, 13);
  ImGui::PushStyleColor(ImGuiCol_Text, parts::WHITE);
  ImGui::PushStyleColor(ImGuiCol_Button, parts::rgba(255, 255, 255, 0));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, parts::rgba(255, 255, 255, 36));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, parts::rgba(255, 255, 255, 60));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {6, 3});
  // The button is as high as its text plus the padding of 3 above and below. At a font size of 13
  // that is 19, and floor((30 - 19) / 2) puts it at 5.
  header_middle(ImGui::GetFontSize() + 6);
  const bool clicked = parts::button(text, enabled);
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(4);
  return clicked;
}

void logo() {
  header_middle(18);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy({18, 18});
  // Two upright bars around the middle of the 18 by 18 box. Measured from its left edge, the first
  // runs from 1.25 to 7.75 and the second from 10.25 to 16.75; both reach from 2 to 16 in height.
  const float cx = at.x + 9, cy = at.y + 9;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  for (const auto& [dx, colour] : {std::pair{-4.5f, parts::WHITE}, std::pair{4.5f, parts::ACCENT}})
    dl->AddRectFilled({cx + dx - 3.25f, cy - 7}, {cx + dx + 3.25f, cy + 7}, colour, 2);
}

// Wall-clock time in milliseconds since the Unix epoch; it can jump when the system clock is set,
// so it suits dates, not durations.
std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// An empty optional counts as not ready, so callers need not test for a device first.
bool ready(const std::optional<DeviceInfo>& d) { return d && d->state.is_ready(); }

bool transfer_running(const App& app) {
  // The page is tested first, so the live state is consulted only on the transfer page. A finished
  // transfer no longer counts, although its page is still open.
  return app.page == Page::Transfer && !app.live.update([](const engine::Live& l) { return l.finished; });
}

// Texts of one column, centred in the source column and flush left in the target column.
void column_text(std::string_view text, Look look, bool centred) {
  if (centred) {
    parts::label_centred(text, look);
  } else {
    parts::label(text, look);
  }
}

// "Modell  ·  System" without the parts that are empty or repeat the name.
std::string details(const DeviceInfo& d) {
  // The separator goes in only before a part that follows another. Name "A", model "A" and system
  // "B" give just "B"; with model "C" it is "C  ·  B". Nothing usable gives an empty text, for
  // which device_column draws no line.
  std::string out;
  for (const std::string* part : {&d.model, &d.system}) {
    if (part->empty() || *part == d.name) continue;
    if (!out.empty()) out += "  ·  ";
    out += *part;
  }
  return out;
}

}  // namespace

// ---- header

void top_bar(App& app) {
  // Neither a rescan nor a page change may interrupt a running transfer.
  const bool enabled = !transfer_running(app);
  logo();
  ImGui::SameLine();
  {
    fonts::Scope font(Family::Medium, 13);
    header_middle(ImGui::GetFontSize());
    parts::text_coloured("Velunor", parts::WHITE);
  }
  parts::beside(ImGui::GetStyle().ItemSpacing.x + 14);
  // Only sets a flag, so the click does not hold up the window with a scan.
  if (header_button("Geräte aktualisieren (F5)", enabled)) app.watch.rescan().store(true);
  parts::beside(ImGui::GetStyle().ItemSpacing.x + 8);
  if (header_button("Treiber verwalten", enabled)) app.page = Page::Drivers;

  const std::string version = fmt::format("Version {}", VELUNOR_VERSION);
  const Look look{Family::Regular, 12, VERSION_GREY};
  // Measured with the same look it is drawn in, otherwise the text would miss the right edge.
  parts::at_right(parts::measure(version, look).x);
  header_middle(12);
  parts::label_line(version, look);
}

// ---- side column

void device_column(App& app, devices::Role role) {
  // Draws the column for one role from `app.source_info` or `app.target_info`. Without a device it
  // still shows heading and picture, then a request to connect one, and stops there.
  const bool target = role == Role::Target;
  // The frame lays the source column out centred; the target column runs flush left.
  const bool centred = !target;
  const std::optional<DeviceInfo> d = target ? app.target_info : app.source_info;

  column_text(target ? "ZIEL" : "QUELLE", {Family::Medium, 13, parts::SLATE}, centred);
  // A blank stands in for a missing name so that the line keeps its height and the picture below
  // does not jump when a device appears.
  column_text(d && !d->name.empty() ? d->name : " ", {Family::Medium, 16, parts::NAVY}, centred);
  parts::gap(8);
  // The picture's width follows from its height of 220 and has to be known before it is drawn, as
  // centring moves the cursor first.
  if (centred) parts::centre_next(parts::phone_picture_width(220));
  parts::phone_picture(d ? std::optional(d->kind) : std::nullopt, 220);
  parts::gap(10);
  if (!d) {
    column_text(target ? "Zielgerät mit USB-Kabel anschließen" : "Quellgerät mit USB-Kabel anschließen", parts::MUTED,
                centred);
    return;
  }
  if (const std::string line = details(*d); !line.empty()) column_text(line, parts::MUTED, centred);
  // A total of 0 would be divided by below, so such a device gets no bar. Folders get none either.
  if (d->total_bytes != 0 && d->kind != DeviceKind::Folder) {
    // The sizes are unsigned: more free than total space would wrap round to a huge number, so it
    // counts as nothing used. With 128 in total and 32 free, 96 are used and the bar stands at
    // 0.75.
    const std::uint64_t used = d->free_bytes > d->total_bytes ? 0 : d->total_bytes - d->free_bytes;
    parts::progress_bar(static_cast<float>(static_cast<double>(used) / static_cast<double>(d->total_bytes)), 8,
                        parts::SLATE, 4);
    column_text(fmt::format("Interner Speicher: {} frei von {}", model::fmt_size(d->free_bytes),
                            model::fmt_size(d->total_bytes)),
                parts::MUTED, centred);
  }
  if (d->state.kind == devices::DevState::Kind::Attention && !d->state.text.empty())
    parts::notice_row(NoticeLevel::Warning, d->state.text);
}

// ---- banners and help

void working_banner(App& app, deps::CompId id, const deps::CompState& state) {
  // Draws a blue banner while the component is being installed and a red one with a retry link
  // after a failure. Other states draw nothing, so a caller that adds a gap after the banner
  // should filter them out first, as home does.
  const std::string_view name = deps::label(id);
  const parts::FrameLook frame{parts::with_alpha(parts::BLUE, 31), 0, 0, 8, 10, 10, 10, 10};
  if (state.is(CompState::Kind::Working)) {
    parts::framed(frame, 0, [&] {
      const float top = ImGui::GetCursorPosY();
      parts::spinner(16, parts::BLUE);
      parts::beside();
      // Shifts the text by half the difference between the 16 high spinner and the font size, so
      // that their middles meet.
      ImGui::SetCursorPosY(top + (16 - fonts::DEFAULT_SIZE) / 2);
      // The blank belongs to the percentage, so no stray one is left at the end when none is
      // known.
      const std::string percent = state.percent ? fmt::format(" {}%", *state.percent) : "";
      parts::label(fmt::format("{} wird automatisch eingerichtet: {}{}", name, state.text, percent));
    });
  } else if (state.is(CompState::Kind::Failed)) {
    parts::framed({parts::with_alpha(parts::RED, 26), 0, 0, 8, 10, 10, 10, 10}, 0, [&] {
      const Look look{Family::Regular, 13, parts::INK};
      const std::string text = fmt::format("{}: {}", name, state.text);
      constexpr std::string_view RETRY = "Erneut versuchen";
      // One row while text and link fit side by side, the link below the text otherwise.
      const float both = parts::measure(text, look).x + ImGui::GetStyle().ItemSpacing.x +
                         parts::measure(RETRY, {}).x;
      if (both <= ImGui::GetContentRegionAvail().x) {
        parts::label_line(text, look);
        ImGui::SameLine();
      } else {
        parts::label(text, look);
      }
      // Several failed components show the same link text; the ID keeps a click with its own
      // component.
      ImGui::PushID(static_cast<int>(id));
      if (parts::link(RETRY)) app.watch.start_install(id);
      ImGui::PopID();
    });
  }
}

void usb_debug_help(App&) {
  parts::label("USB-Debugging aktivieren (für Kontakte, Kalender, Nachrichten und Apps)",
               {Family::Medium, fonts::DEFAULT_SIZE, parts::INK});
  for (const char* step : {"Am Handy: Einstellungen > Telefoninfo > Softwareinformationen öffnen.",
                           "Siebenmal auf „Buildnummer“ tippen, bis die Entwickleroptionen freigeschaltet sind.",
                           "Zurück zu Einstellungen > Entwickleroptionen und „USB-Debugging“ einschalten.",
                           "Beim Anschließen am Handy auf „Zulassen“ tippen."})
    parts::label(fmt::format("•  {}", step), {Family::Regular, 13, parts::INK});
}

namespace {

void empty_list_card() {
  parts::card([] {
    const Look strong{Family::Medium, fonts::DEFAULT_SIZE, parts::INK};
    const Look step{Family::Regular, 13, parts::INK};
    parts::label("Noch kein Gerät gefunden", {Family::Medium, 16, parts::INK});
    parts::gap(6);
    parts::label("Android-Geräte:", strong);
    parts::label("1.  Das Gerät mit dem Computer über USB-Kabel verbinden", step);
    parts::label("2.  Sicherstellen, dass das Gerät nicht gesperrt ist", step);
    parts::label("3.  Bei Aufforderung den USB-Modus „Dateien übertragen (MTP)“ wählen", step);
    parts::gap(6);
    parts::label("Geräte unter iOS und iPadOS:", strong);
    parts::label("1.  Das Gerät mit dem Computer über USB-Kabel verbinden", step);
    parts::label("2.  Sicherstellen, dass das Gerät nicht gesperrt ist", step);
    parts::label("3.  Am Gerät auf „Vertrauen“ tippen", step);
  });
}

void file_mode_card(App& app) {
  parts::card([&] {
    parts::label("Dateimodus: Bilder, Videos, Musik und Dokumente gehen sofort",
                 {Family::Medium, fonts::DEFAULT_SIZE, parts::INK});
    // The link flips the flag before it is tested below, so the instructions appear or vanish in
    // the frame of the click, while the link's text follows in the next.
    if (parts::link(app.usb_help_open ? "Anleitung ausblenden"
                                      : "Auch Kontakte, Nachrichten und Apps übertragen: Anleitung zeigen"))
      app.usb_help_open = !app.usb_help_open;
    if (app.usb_help_open) {
      parts::gap(6);
      usb_debug_help(app);
    }
  });
}

// The clicks of one frame, gathered while the grid is drawn and carried out by apply afterwards.
// Changing the selection at once would let later cards show a different state from earlier ones.
struct Picks {
  std::optional<std::string> source, target;
};

// One device of the grid, `width` wide; a click on its buttons is noted in `picks`.
void device_card(const App& app, const DeviceInfo& d, float width, Picks& picks) {
  // An empty selection equals no device's id, so cards are plain until something is chosen.
  const bool is_source = app.source_id == d.id;
  const bool is_target = app.target_id == d.id;
  const bool chosen = is_source || is_target;
  const parts::FrameLook look{parts::WHITE, chosen ? parts::ACCENT : parts::LINE, chosen ? 2.0f : 1.0f, 8,
                              10, 10, 10, 10};
  parts::framed(look, width, [&] {
    // The content is 22 narrower than the card: the margins and the widest border.
    const float inner = width - 22;
    const float left = ImGui::GetCursorPosX() + 1;
    // Centres an item of width `w` within the content: at an inner width of 278 an item 100 wide
    // moves in by 89. A wider item starts at the left edge instead of moving out of the card.
    const auto centre = [&](float w) { ImGui::SetCursorPosX(left + std::max(0.0f, std::floor((inner - w) / 2))); };
    centre(parts::phone_picture_width(96));
    parts::phone_picture(d.kind, 96);
    ImGui::SetCursorPosX(left);
    parts::label_centred(d.name, {Family::Medium, 14, parts::NAVY}, inner);
    ImGui::SetCursorPosX(left);
    parts::label_centred(devices::kind_label(d.kind), parts::MUTED, inner);
    parts::gap(4);

    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const auto small_width = [](std::string_view t) { return parts::small_size(t).x; };
    const float pill_h = parts::pill_size("QUELLE").y;
    const float row_top = ImGui::GetCursorPosY();
    // A small button level with the pill beside it.
    const auto small = [&](std::string_view t) {
      // Lines up the middles of button and pill. `row_top` is fixed beforehand because drawing the
      // pill moves the cursor.
      ImGui::SetCursorPosY(row_top + std::floor((pill_h - parts::small_size(t).y) / 2));
      return parts::small(t);
    };
    if (chosen) {
      const char* tag = is_source ? "QUELLE" : "ZIEL";
      const char* other = is_source ? "Als Ziel" : "Als Quelle";
      // Pill, spacing and button are centred as one group, so their widths are added up before the
      // first is drawn.
      centre(parts::pill_size(tag).x + spacing + small_width(other));
      parts::pill(tag, parts::NAVY);
      ImGui::SameLine();
      // The button offers the role the device does not have: on the source card the click is noted
      // as a target, on the target card as a source.
      if (small(other)) (is_source ? picks.target : picks.source) = d.id;
    } else {
      centre(small_width("Als Quelle") + spacing + small_width("Als Ziel"));
      if (small("Als Quelle")) picks.source = d.id;
      ImGui::SameLine();
      if (small("Als Ziel")) picks.target = d.id;
    }
  });
}

// Gives the picked devices their roles and keeps one device from holding both. With source A and
// target B, picking B as the source makes A the target. Picking a third device C as the source
// replaces A and leaves B alone.
void apply(App& app, const Picks& picks) {
  if (picks.source) {
    // The old source moves over before it is overwritten in the next line. If there was none, the
    // target becomes empty.
    if (app.target_id == picks.source) app.target_id = app.source_id;
    app.source_id = picks.source;
  }
  if (picks.target) {
    if (app.source_id == picks.target) app.source_id = app.target_id;
    app.target_id = picks.target;
  }
}

}  // namespace

// ---- home page

void home(App& app) {
  // Read once, so the cards, the picks and each later sync in this frame refer to the same
  // devices.
  const std::vector<DeviceInfo> list = app.devices();
  // The heading reads `source_info` and `target_info`, so the selection is matched with the list
  // before anything is drawn. The same call follows each change of the ids below.
  app.sync_selection(list);

  parts::heading(!app.source_info   ? "Quellgerät auswählen"
                 : !app.target_info ? "Zielgerät auswählen"
                                    : "Geräte bereit");
  parts::muted("Beide Geräte mit USB-Kabel an diesen Computer anschließen. Geräte erscheinen von selbst.");
  parts::gap(10);

  for (CompId id : deps::ALL_COMPONENTS) {
    const CompState state = app.watch.deps().get(id);
    if (!state.is(CompState::Kind::Working) && !state.is(CompState::Kind::Failed)) continue;
    working_banner(app, id, state);
    parts::gap(8);
  }

  // Two cards and the gap between them fill the width: 610 gives (610 - 10) / 2, or 300 for each
  // card.
  const float card_width = std::floor((ImGui::GetContentRegionAvail().x - GRID_GAP) / 2);
  Picks picks;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Odd indices continue the row the card before them began. The gap below comes after a full
    // row or the last card, so three devices give two cards, a gap, one card and a gap.
    if (i % 2 == 1) parts::beside(GRID_GAP);
    // Cards share their button labels, so the index keeps the ImGui IDs apart.
    ImGui::PushID(static_cast<int>(i));
    device_card(app, list[i], card_width, picks);
    ImGui::PopID();
    if (i % 2 == 1 || i + 1 == list.size()) parts::gap(GRID_GAP);
  }
  apply(app, picks);
  // Without this the buttons below would still judge the devices selected before the click.
  app.sync_selection(list);

  // The size is tested first, so the link is not even drawn with fewer than two devices.
  if (list.size() > 1 && parts::link("Quelle und Ziel tauschen")) {
    std::swap(app.source_id, app.target_id);
    app.sync_selection(list);
  }

  parts::gap(8);
  // A transfer needs both devices ready. The flow and the page are set before the checks start.
  if (parts::primary("Weiter", ready(app.source_info) && ready(app.target_info))) {
    app.flow = Flow::Transfer;
    app.page = Page::Setup;
    app.run_checks();
  }

  parts::gap(14);
  parts::label("Optional können Sie den Geräteinhalt sichern oder wiederherstellen",
               {Family::Regular, 14, parts::INK});
  parts::gap(4);
  // A backup needs only the source; its target is a folder chosen on the next page.
  if (parts::outlined("Sichern", ready(app.source_info), {120, 34})) {
    app.flow = Flow::Backup;
    // The page opens with a name made from the current time and in New mode, whatever an earlier
    // visit left behind. The old error text goes too, since the restore page writes to the same
    // field.
    app.backup_name = default_backup_name(now_ms());
    app.backup_mode = BackupMode::New;
    app.restore_error.reset();
    app.page = Page::BackupSetup;
  }
  // Asks about the item drawn last, so it has to stay directly behind the button.
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Inhalte des Quellgeräts in einem Ordner sichern");
  ImGui::SameLine();
  // Always offered, even without a device: backup and target are chosen on the restore page.
  if (parts::secondary("Wiederherstellen")) app.go_restore_select();

  parts::gap(14);
  if (list.empty()) {
    // The file mode card appears once at least one listed device is of kind Wpd, however many
    // others there are.
    empty_list_card();
  } else if (std::any_of(list.begin(), list.end(), [](const DeviceInfo& d) { return d.kind == DeviceKind::Wpd; })) {
    file_mode_card(app);
  }
}

}  // namespace velunor::ui::pages_start
