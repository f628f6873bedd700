// The content page: what the scan found per content kind, the user's choice of kinds and
// folders, the size and time of the selection against the target's free space, and the start.
//
// Sections: values of a plan; kind row; summary; page.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/live.hpp"
#include "engine/saturate.hpp"
#include "model/format.hpp"
#include "ui/pages_content/pages.hpp"
#include "ui/pages_content/pictogram.hpp"
#include "ui/parts/kit.hpp"
#include "ui/parts/record.hpp"

namespace velunor::ui::pages_content {

namespace {

using devices::DeviceKind;
using devices::NoticeLevel;
using devices::Support;
using engine::TypePlan;
using fonts::Family;
using model::ContentType;

// Draws the content page anew each frame from App's state and writes the user's clicks straight
// back into it. content() reads the scan's flag, status and error, then holds the lock of the
// shared plans while content_row draws one card per plan and changes its chosen and excluded
// fields. totals() runs after that, so the summary and the start button already follow a click
// made in the same frame. The scan thread appends to the same plans, so rows appear while it is
// still running, but a start has to wait until it is done.
constexpr ImU32 MUTED_ICON = parts::rgb(82, 101, 143);
constexpr float ROW_HEIGHT = 35;
constexpr std::string_view WHATSAPP = "com.whatsapp";

constexpr const char* APPS_NOTE =
    "Nur die Apps selbst, ohne ihre Daten und ohne vorinstallierte Hersteller-Apps. Die Daten holen sich die meisten "
    "Apps nach der Anmeldung über das Google-Konto oder ihre eigene Sicherung zurück.";
constexpr const char* WHATSAPP_NOTE =
    "WhatsApp ist dabei: Erstellen Sie vorher am alten Handy unter Einstellungen > Chats > Chat-Backup eine "
    "Sicherung. Am neuen Handy holt WhatsApp die Chats nach der Anmeldung mit derselben Nummer zurück.";
constexpr const char* NOTHING_NEW =
    "Keine zu übertragenden Inhalte. Alles ist schon auf dem Ziel oder es wurde nichts gefunden.";

// ---- values of a plan

bool refused(const TypePlan& p) { return p.support.kind == Support::Kind::No; }
// Decides whether the row's checkbox can be used: a refused plan, one that failed to read and one
// without new items are all greyed out.
bool available(const TypePlan& p) { return !refused(p) && !p.error && p.count > 0; }
bool has_folders(ContentType k) { return model::is_file_kind(k); }

// Whether the apps of a plan hold WhatsApp, looked up once per plan of the current list.
bool holds_whatsapp(App& app, std::size_t index, const TypePlan& plan) {
  // The search through the files is remembered because this runs for each row in each frame, and a
  // plan can hold many files.
  if (plan.kind != ContentType::Apps) return false;
  App::AppsSeen& seen = app.apps_seen;
  // A new scan puts a fresh cell into app.plans, so a different token means that the remembered
  // answers belong to an older list. token() takes no lock, which matters here: content() calls
  // this while it holds the lock of the plans.
  if (!same_cell(seen.cell, app.plans.token())) seen = {app.plans.token(), {}};
  if (seen.whatsapp.size() <= index) seen.whatsapp.resize(index + 1);
  auto& entry = seen.whatsapp[index];
  // The number of files serves as the check for a changed plan: if it differs from the remembered
  // one, the search runs again.
  if (!entry || entry->first != plan.files.size()) {
    const bool found = std::any_of(plan.files.begin(), plan.files.end(),
                                   [](const model::FileItem& f) { return f.rel == WHATSAPP; });
    entry.emplace(plan.files.size(), found);
  }
  return entry->second;
}

// The sums cover chosen plans, while nothing_new looks at all of them. With one unchosen plan of 5
// new items, items is 0 but nothing_new stays false, because there is something left to choose.
struct Totals {
  std::uint64_t items = 0;
  std::uint64_t bytes = 0;
  std::uint64_t seconds = 0;
  bool nothing_new = false;
};

// Walks each plan's folder groups once.
Totals totals(const std::vector<TypePlan>& plans) {
  Totals t;
  bool any_new = false;
  for (const TypePlan& p : plans) {
    // Before the chosen test, so that plans the user has switched off count here too.
    any_new = any_new || p.count > 0;
    if (!p.chosen) continue;
    t.items = engine::sat_add(t.items, p.chosen_count());
    t.bytes = engine::sat_add(t.bytes, p.chosen_bytes());
  }
  t.seconds = engine::estimate_seconds(plans);
  t.nothing_new = t.items == 0 && !any_new;
  return t;
}

// ---- kind row

void folder_list(TypePlan& plan) {
  parts::gap(6);
  const std::vector<engine::FolderStat> groups = plan.stats;
  fonts::Scope font(Family::Regular, 13);
  ImGui::PushStyleColor(ImGuiCol_Text, parts::INK);
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const engine::FolderStat& g = groups[i];
    // The plan stores the folders left out, not those taken, so a folder is included until the
    // user unticks it.
    bool shown = !plan.excluded.contains(g.group);
    ImGui::PushID(static_cast<int>(i));
    if (parts::checkbox(fmt::format("{}   ({} Elemente, {})", g.group, g.count, model::fmt_size(g.bytes)), shown)) {
      if (shown) {
        plan.excluded.erase(g.group);
      } else {
        plan.excluded.insert(g.group);
      }
    }
    ImGui::PopID();
  }
  ImGui::PopStyleColor();
}

// The right-hand group of a row, from the right: the folder link, the duplicates, the size, the
// new items; drawn left to right from where the group starts.
void row_tail(App& app, const TypePlan& plan, parts::Row& row) {
  // The group is placed from the right, so its full width must be known before anything is drawn.
  // The same conditions therefore appear twice, once for the width and once for drawing; a part
  // added to one pass has to be added to the other, or the group no longer ends at the edge.
  const bool link = has_folders(plan.kind) && plan.count > 0;
  const bool open = app.expanded_kind == plan.kind;
  const std::string link_text = open ? "Ordner ausblenden" : "Ordner auswählen";
  const std::string dups = fmt::format("{} Duplikate", plan.duplicates);
  const std::string size = model::fmt_size(plan.chosen_bytes());
  const std::string fresh = fmt::format("{} neu", plan.chosen_count());
  const float spacing = ImGui::GetStyle().ItemSpacing.x;

  const ImVec2 fresh_size = parts::pill_size(fresh);
  const ImVec2 size_size = parts::measure(size, parts::MUTED);
  const ImVec2 dups_size = parts::pill_size(dups);
  const ImVec2 link_size = parts::measure(link_text, {});
  float width = fresh_size.x;
  if (plan.bytes > 0) width += spacing + size_size.x;
  if (plan.duplicates > 0) width += spacing + dups_size.x;
  if (link) width += spacing + link_size.x;

  row.right(width, fresh_size.y);
  parts::pill(fresh, plan.count > 0 ? parts::GREEN : parts::GREY_TEXT);
  if (plan.bytes > 0) {
    row.next(size_size.y);
    parts::label_line(size, parts::MUTED);
  }
  if (plan.duplicates > 0) {
    row.next(dups_size.y);
    parts::pill(dups, parts::GREY_TEXT);
  }
  if (link) {
    row.next(link_size.y);
    if (parts::link(link_text)) {
      if (open) {
        app.expanded_kind.reset();
      } else {
        // Holds a single kind, so opening one folder list closes the other. content_row reads it
        // after the row is drawn, so the list opens in the same frame.
        app.expanded_kind = plan.kind;
      }
    }
  }
}

void row_notices(const TypePlan& plan, bool whatsapp) {
  // A read error replaces the support notices instead of joining them.
  if (plan.error) {
    parts::notice_row(NoticeLevel::Warning, fmt::format("Inhalt konnte nicht gelesen werden: {}", *plan.error));
    return;
  }
  switch (plan.support.kind) {
    case Support::Kind::Yes:
      if (plan.kind == ContentType::Apps && plan.count > 0) {
        parts::notice_row(NoticeLevel::Info, APPS_NOTE);
        if (whatsapp) parts::notice_row(NoticeLevel::Warning, WHATSAPP_NOTE);
      }
      break;
    case Support::Kind::Hint:
      // A hint about how items are transferred is shown only if there are items; a refusal below
      // is shown regardless.
      if (plan.count > 0) parts::notice_row(NoticeLevel::Info, plan.support.text);
      break;
    case Support::Kind::No: parts::notice_row(NoticeLevel::Info, plan.support.text); break;
  }
}

void content_row(App& app, TypePlan& plan, bool is_available, bool locked, bool is_refused, bool whatsapp) {
  {
    // The inner block ends the Row before the notices and the folder list are drawn under it.
    parts::Row row(ROW_HEIGHT);
    row.next(ImGui::GetFrameHeight());
    // ImGui does not show text after ##, so the key serves only as the widget's id; the visible
    // label is drawn separately below.
    parts::checkbox(fmt::format("##{}", model::key(plan.kind)), plan.chosen, is_available && !locked);
    row.next(PICTOGRAM_SIZE);
    pictogram(plan.kind, plan.chosen && is_available ? parts::NAVY : MUTED_ICON, !is_available);
    const parts::Look label{Family::Medium, 15, is_available ? parts::INK : parts::GREY_TEXT};
    row.next(parts::measure(model::label(plan.kind), label).y);
    parts::label_line(model::label(plan.kind), label);
    if (!is_refused && !plan.error) row_tail(app, plan, row);
  }
  row_notices(plan, whatsapp);
  if (app.expanded_kind == plan.kind) folder_list(plan);
}

// ---- summary

void summary_card(const Totals& t, bool done, bool short_of_space, bool folder_target) {
  parts::card([&] {
    const std::string chosen = fmt::format("Auswahl: {} Elemente, {}", t.items, model::fmt_size(t.bytes));
    parts::label_line(chosen, {Family::Medium, fonts::DEFAULT_SIZE, parts::INK});
    parts::beside(12);
    parts::label(fmt::format("Geschätzte Übertragungszeit: {}", model::estimate_text(t.seconds)), parts::MUTED);
    if (short_of_space)
      parts::notice_row(NoticeLevel::Blocking,
                        folder_target ? "Nicht genügend Speicher am ausgewählten Ziel"
                                      : "Nicht genügend Speicher auf dem ausgewählten Gerät. Wählen Sie Inhalte ab, "
                                        "um fortzufahren.");
    // Waits for the end of the scan, since a list that is still empty would also count as nothing
    // new.
    if (done && t.nothing_new) parts::notice_row(NoticeLevel::Info, NOTHING_NEW);
  });
}

const char* start_text(Flow flow) {
  switch (flow) {
    case Flow::Backup: return "Backup starten";
    case Flow::Restore: return "Wiederherstellen";
    case Flow::Transfer: break;
  }
  return "Übertragung starten";
}

Page back_page(Flow flow) {
  switch (flow) {
    case Flow::Backup: return Page::BackupSetup;
    case Flow::Restore: return Page::RestoreSelect;
    case Flow::Transfer: break;
  }
  return Page::Method;
}

}  // namespace

// ---- page

std::string percent_suffix(std::optional<float> fraction) {
  if (!fraction) return "";
  const float f = *fraction * 100.0f;
  std::uint32_t n = 0;
  // Converting a float beyond the range of the integer is undefined, so large values are capped
  // first. An ordinary 0.427 gives 42.7 and is cut to 42; negative values stay at 0.
  if (f >= 4294967295.0f) {
    n = std::numeric_limits<std::uint32_t>::max();
  } else if (f > 0) {  // also what a NaN falls to
    n = static_cast<std::uint32_t>(f);
  }
  return fmt::format("  {}%", n);
}

void content(App& app) {
  parts::heading("Inhalt auswählen");
  if (app.source_info && app.target_info)
    parts::muted(fmt::format("Von {} auf {}", app.source_info->name, app.target_info->name));
  parts::gap(10);

  // Read once, before the error and the plans. The scan sets this flag last, so if it is true
  // here, the list read below is complete.
  const bool done = app.scan_done.get();
  if (!done) {
    // Each under its own lock, one after the other.
    std::string status = app.ctx.status();
    status += percent_suffix(app.ctx.fraction());
    {
      parts::Row row(18);
      row.next(18);
      parts::spinner(18, parts::NAVY);
      row.next(parts::measure(status, {}).y);
      parts::label_line(status);
    }
    parts::gap(8);
  }
  if (const auto error = app.scan_error.get()) parts::notice_row(NoticeLevel::Blocking, *error);

  // The method counts only in the transfer flow; a clone takes everything, so its boxes cannot be
  // changed.
  const bool locked = app.method == Method::Clone && app.flow == Flow::Transfer;
  // The lock keeps the scan from growing the vector while rows hold references into it. The mutex
  // is not recursive, so calling get, set or with on app.plans in here would hang the window.
  app.plans.with([&](std::vector<TypePlan>& plans) {
    for (std::size_t i = 0; i < plans.size(); ++i) {
      TypePlan& plan = plans[i];
      const bool whatsapp = holds_whatsapp(app, i, plan);
      ImGui::PushID(static_cast<int>(i));
      parts::card_compact([&] { content_row(app, plan, available(plan), locked, refused(plan), whatsapp); });
      ImGui::PopID();
      parts::gap(4);
    }
  });
  const Totals t = app.plans.with([](const std::vector<TypePlan>& plans) { return totals(plans); });

  const std::uint64_t free = app.target_info ? app.target_info->free_bytes : 0;
  const bool folder_target = app.target_info && app.target_info->kind == DeviceKind::Folder;
  // A free size of 0 is one the device did not report; it never blocks.
  const bool short_of_space = free != 0 && t.bytes > free;

  parts::gap(8);
  summary_card(t, done, short_of_space, folder_target);

  parts::gap(10);
  parts::Row buttons(42);
  buttons.next(34);
  if (parts::secondary("Zurück")) {
    // A running scan stops before its next kind.
    app.ctx.cancel();
    app.page = back_page(app.flow);
  }
  buttons.next(42);
  // start_transfer copies the plans at the click, so a start during the scan would miss the kinds
  // not yet read.
  if (parts::primary(start_text(app.flow), done && t.items > 0 && !short_of_space) && app.source_info &&
      app.target_info)
    app.start_transfer();
}

}  // namespace velunor::ui::pages_content
