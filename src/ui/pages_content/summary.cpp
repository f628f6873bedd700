// The summary page: the outcome of a finished run (heading, result grid, notes, item details),
// the gallery hint for an iPhone, and the hand-over of waiting contacts and calendar entries to
// the phone's browser by QR code.
//
// Sections: the QR picture; the result card; the hand-over card; the page.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "devices/folder/keys.hpp"
#include "model/export.hpp"
#include "model/format.hpp"
#include "model/text.hpp"
#include "ui/pages_content/pages.hpp"
#include "ui/parts/kit.hpp"
#include "ui/parts/record.hpp"
#include "ui/parts/textures.hpp"
#include "wifi/qr.hpp"

namespace velunor::ui::pages_content {

namespace {

using devices::DeviceKind;
using devices::NoticeLevel;
using engine::Live;
using engine::TypeResult;
using fonts::Family;
using model::ContentType;
using parts::Look;

constexpr int QUIET_ZONE = 3;
constexpr float QR_POINTS = 190;
constexpr std::size_t DETAILS_SHOWN = 200;

constexpr Look STRONG{Family::Medium, fonts::DEFAULT_SIZE, parts::INK};
constexpr Look BODY{Family::Regular, fonts::DEFAULT_SIZE, parts::INK};
constexpr Look GRID_HEAD{Family::Medium, 12.5f, parts::GREY_TEXT};
constexpr Look DETAIL{Family::Regular, 12.5f, parts::INK};
constexpr Look COUNTER{Family::Regular, fonts::DEFAULT_SIZE, parts::GREY_TEXT};

struct Sums {
  std::uint64_t ok = 0, failed = 0, canceled = 0;
};

Sums sums_of(const std::vector<TypeResult>& results) {
  Sums s;
  for (const TypeResult& r : results) {
    s.ok += r.ok;
    s.failed += r.failed;
    s.canceled += r.canceled;
  }
  return s;
}

std::string_view heading_of(const Live& live, const Sums& s) {
  if (live.results.empty() || live.error)
    return live.error ? "Übertragung konnte nicht initialisiert werden" : "Übertragung abgeschlossen";
  if (s.canceled > 0) return "Übertragung abgebrochen";
  if (s.failed > 0) return s.ok == 0 ? "Übertragung fehlgeschlagen" : "Übertragung mit Lücken abgeschlossen";
  return "Übertragung abgeschlossen";
}

// ---- the result card

// A counter in its colour when above zero, grey text at zero.
void counter(std::uint64_t value, ImU32 colour) {
  parts::label_line(std::to_string(value), {COUNTER.family, COUNTER.size, value > 0 ? colour : parts::GREY_TEXT});
}

constexpr std::array<const char*, 6> GRID_HEADS = {"Inhalt", "Gelungen", "Duplikate", "Nicht unterstützt",
                                                   "Nicht übertragen", "Abgebrochen"};
constexpr std::size_t COLUMNS = GRID_HEADS.size();
constexpr float SPACING = 22, CLOSEST = 8, CELL_PAD_Y = 4;

// The widest word of a text: a text may wrap at its blanks, no narrower.
float widest_word(std::string_view text, Look look) {
  float widest = 0;
  for (std::string_view word : model::split_words(text)) widest = std::max(widest, parts::measure(word, look).x);
  return widest;
}

float sum(const std::array<float, COLUMNS>& widths) {
  float total = 0;
  for (float w : widths) total += w;
  return total;
}

struct GridLayout {
  std::array<float, COLUMNS> widths{};
  float spacing = SPACING;
  bool scrolls = false;
};

// Column widths for `avail` points. In order of preference: everything on one line 22 apart;
// the heads wrapped at their blanks; the labels wrapped too, their column taking what is left;
// the columns closer together, down to 8; past that the grid scrolls sideways.
GridLayout grid_layout(const std::vector<TypeResult>& results, float avail) {
  std::array<float, COLUMNS> cells{};  // the widest cell below each head, on one line
  float label_word = 0;
  for (const TypeResult& r : results) {
    const std::uint64_t counts[] = {r.ok, r.duplicates, r.unsupported, r.failed, r.canceled};
    cells[0] = std::max(cells[0], parts::measure(r.label, STRONG).x);
    label_word = std::max(label_word, widest_word(r.label, STRONG));
    for (std::size_t c = 1; c < COLUMNS; ++c)
      cells[c] = std::max(cells[c], parts::measure(std::to_string(counts[c - 1]), COUNTER).x);
  }
  GridLayout g;
  const float gaps = (COLUMNS - 1) * SPACING;
  for (std::size_t c = 0; c < COLUMNS; ++c) g.widths[c] = std::max(cells[c], parts::measure(GRID_HEADS[c], GRID_HEAD).x);
  if (sum(g.widths) + gaps <= avail) return g;

  for (std::size_t c = 0; c < COLUMNS; ++c) g.widths[c] = std::max(cells[c], widest_word(GRID_HEADS[c], GRID_HEAD));
  if (sum(g.widths) + gaps <= avail) return g;

  const float label_least = std::max(label_word, widest_word(GRID_HEADS[0], GRID_HEAD));
  const float others = sum(g.widths) - g.widths[0];
  g.widths[0] = std::max(label_least, std::floor(avail - gaps - others));
  if (sum(g.widths) + gaps <= avail) return g;

  g.spacing = std::max(CLOSEST, std::floor((avail - sum(g.widths)) / (COLUMNS - 1)));
  g.scrolls = sum(g.widths) + (COLUMNS - 1) * g.spacing > avail;
  return g;
}

// The height of a text wrapped at `width`, as the toolkit lays it out.
float wrapped_height(std::string_view text, Look look, float width) { return parts::measure(text, look, width).y; }

// The grid's own height: its rows, and the sideways scrollbar.
float scrolling_height(const std::vector<TypeResult>& results, const GridLayout& g) {
  float heads = 0;
  for (std::size_t c = 0; c < COLUMNS; ++c) heads = std::max(heads, wrapped_height(GRID_HEADS[c], GRID_HEAD, g.widths[c]));
  float height = heads + 2 * CELL_PAD_Y;
  const float line = parts::measure("0", COUNTER).y;
  for (const TypeResult& r : results)
    height += std::max(line, wrapped_height(r.label, STRONG, g.widths[0])) + 2 * CELL_PAD_Y;
  return std::ceil(height + ImGui::GetStyle().ScrollbarSize);
}

void result_grid(const std::vector<TypeResult>& results) {
  const float avail = ImGui::GetContentRegionAvail().x;
  const GridLayout g = grid_layout(results, avail);
  // The toolkit pads each cell on both sides: half the spacing each.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, {g.spacing / 2, CELL_PAD_Y});
  ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit;
  ImVec2 outer{0, 0};
  if (g.scrolls) {
    // A scrolling grid is a region of its own, which would take all the height left below it
    // unless told its own; the notes and buttons must stay beneath it, within reach.
    flags |= ImGuiTableFlags_ScrollX;
    outer = {avail, scrolling_height(results, g)};
  }
  if (ImGui::BeginTable("ergebnis", COLUMNS, flags, outer)) {
    for (float w : g.widths) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, w);
    ImGui::TableNextRow();
    for (const char* head : GRID_HEADS) {
      ImGui::TableNextColumn();
      parts::label(head, GRID_HEAD);
    }
    for (const TypeResult& r : results) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      parts::label(r.label, STRONG);
      ImGui::TableNextColumn();
      counter(r.ok, parts::GREEN);
      ImGui::TableNextColumn();
      counter(r.duplicates, parts::GREY_TEXT);
      ImGui::TableNextColumn();
      counter(r.unsupported, parts::AMBER);
      ImGui::TableNextColumn();
      counter(r.failed, parts::RED);
      ImGui::TableNextColumn();
      counter(r.canceled, parts::AMBER);
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

void result_card(App& app, const Live& live) {
  parts::card([&] {
    result_grid(live.results);
    if (live.results.empty() && !live.error) parts::muted("Keine Inhalte gefunden");
    for (const TypeResult& r : live.results) {
      if (r.note.empty()) continue;
      parts::gap(4);
      parts::notice_row(r.failed > 0 ? NoticeLevel::Warning : NoticeLevel::Info, fmt::format("{}: {}", r.label, r.note));
    }
    for (const TypeResult& r : live.results) {
      if (r.details.empty()) continue;
      parts::gap(4);
      const bool open = r.kind && app.expanded_result == r.kind;
      const std::string text = fmt::format("{}: Einzelheiten {}", r.label, open ? "ausblenden" : "einblenden");
      if (parts::link(text)) app.expanded_result = open ? std::nullopt : r.kind;
      if (!open) continue;
      const std::size_t shown = std::min(r.details.size(), DETAILS_SHOWN);
      for (std::size_t i = 0; i < shown; ++i)
        parts::label(fmt::format("{}: {}", r.details[i].first, r.details[i].second), DETAIL);
    }
  });
}

bool pictures_reached_an_iphone(const App& app, const Live& live) {
  if (!app.target_info || app.target_info->kind != DeviceKind::Ios) return false;
  return std::any_of(live.results.begin(), live.results.end(), [](const TypeResult& r) {
    return (r.kind == ContentType::Pictures || r.kind == ContentType::Videos) && r.ok > 0;
  });
}

// ---- the hand-over card

// True when "QR-Code zeigen" was clicked in this frame.
bool handover_card(App& app, const Live& live) {
  bool asked = false;
  parts::card([&] {
    parts::label("Letzter Schritt am iPhone", {Family::Medium, 16, parts::INK});
    parts::muted(fmt::format("{} Kontakte und {} Termine warten. iPhone und Computer müssen im selben WLAN sein.",
                             live.pending_contacts.size(), live.pending_events.size()));
    parts::gap(6);
    if (!app.handover) {
      asked = parts::primary("QR-Code zeigen");
      if (app.handover_error) parts::notice_row(NoticeLevel::Blocking, *app.handover_error);
      return;
    }
    if (app.qr_texture) {
      parts::image(*app.qr_texture, {QR_POINTS, QR_POINTS});
      parts::beside(16);
    }
    ImGui::BeginGroup();
    parts::label("1.  Kamera am iPhone auf den Code richten und den Link öffnen.", BODY);
    parts::label("2.  Auf „Kontakte hinzufügen“ tippen, dann auf „Alle hinzufügen“.", BODY);
    parts::label("3.  Dasselbe für die Termine.", BODY);
    parts::gap(6);
    parts::muted(app.handover->url);
    parts::muted("Die Seite läuft nur, solange dieser Bildschirm offen ist.");
    ImGui::EndGroup();
  });
  return asked;
}

void drop_qr_texture(App& app) {
  if (app.qr_texture) parts::free_texture(*app.qr_texture);
  app.qr_texture.reset();
}

void start_handover(App& app) {
  auto [contacts, events] = app.live.update([](const Live& l) { return std::pair(l.pending_contacts, l.pending_events); });
  std::string vcard = contacts.empty() ? std::string() : model::contacts_to_vcard(contacts);
  std::string ics = events.empty() ? std::string() : model::events_to_ics(events);
  auto started = app.start_handover(std::move(vcard), std::move(ics));
  if (!started) {
    app.handover_error = started.error().text;
    return;
  }
  drop_qr_texture(app);
  if (auto picture = qr_picture(started->url)) {
    const ImTextureID id = parts::new_texture_id();
    parts::set_texture(id, picture->side, picture->side, std::move(picture->rgba), parts::Filter::Nearest);
    app.qr_texture = id;
  }
  // The handle it replaces, if any, stops its server as it goes.
  app.handover = std::move(*started);
  app.handover_error.reset();
}

void finish(App& app) {
  app.flow = Flow::Transfer;
  app.method = Method::Switch;
  if (app.handover) app.handover->stop->store(true);
  app.handover.reset();
  drop_qr_texture(app);
  app.handover_error.reset();
  devices::folder::forget_keys();
  app.source_id.reset();
  app.target_id.reset();
  app.page = Page::Home;
  app.watch.rescan().store(true);
}

}  // namespace

std::optional<QrPicture> qr_picture(std::string_view url) {
  const auto matrix = wifi::qr_matrix(url);
  if (!matrix) return std::nullopt;
  const int n = static_cast<int>(matrix->side);
  QrPicture p;
  p.side = n + 2 * QUIET_ZONE;
  p.rgba.assign(static_cast<std::size_t>(p.side) * p.side * 4, 255);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      if (!matrix->dark(y, x)) continue;
      std::uint8_t* px = &p.rgba[(static_cast<std::size_t>(y + QUIET_ZONE) * p.side + x + QUIET_ZONE) * 4];
      px[0] = px[1] = px[2] = 0;  // alpha stays opaque
    }
  return p;
}

// ---- the page

void summary(App& app) {
  const Live live = app.live.copy();
  const Sums s = sums_of(live.results);

  parts::heading(heading_of(live, s));
  if (app.source_info && app.target_info)
    parts::muted(fmt::format("Übertragung von {} auf {}", app.source_info->name, app.target_info->name));
  parts::muted(fmt::format("Gesamte Zeit: {}", model::fmt_duration(live.elapsed_secs)));
  parts::gap(12);
  if (live.error) parts::notice_row(NoticeLevel::Blocking, *live.error);
  if (live.connection_lost) {
    parts::notice_row(NoticeLevel::Blocking,
                      "Verbindung verloren. Trennen Sie das Gerät und verbinden Sie es wieder, dann starten Sie "
                      "erneut. Bereits Kopiertes wird übersprungen.");
    parts::gap(6);
  }
  result_card(app, live);
  parts::gap(10);

  if (pictures_reached_an_iphone(app, live)) {
    parts::card([] {
      parts::notice_row(NoticeLevel::Info,
                        "Wenn Sie neue Bilder oder Videos am iPhone nicht sehen können, machen Sie ein Bild mit der "
                        "Kamera des Gerätes. Dadurch aktualisiert sich die Galerie und der übertragene Inhalt wird "
                        "sichtbar.");
    });
    parts::gap(10);
  }
  if (!live.pending_contacts.empty() || !live.pending_events.empty()) {
    if (handover_card(app, live)) start_handover(app);
    parts::gap(10);
  }

  if (parts::primary("Fertig")) {
    finish(app);
    return;
  }
  if (s.failed > 0 || s.canceled > 0) {
    parts::beside();
    if (parts::secondary("Erneut versuchen")) app.go_content();
  }
}

}  // namespace velunor::ui::pages_content
