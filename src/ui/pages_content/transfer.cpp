// The transfer page: a running transfer, backup, restore or iPhone clone with its overall
// progress, remaining time, the kind and item in work, one line per finished kind, and the
// cancel with its confirmation. Hands over to the summary as soon as the run has finished.
#include <fmt/format.h>

#include <string>

#include "engine/saturate.hpp"
#include "model/format.hpp"
#include "ui/pages_content/pages.hpp"
#include "ui/parts/kit.hpp"
#include "ui/parts/record.hpp"

namespace velunor::ui::pages_content {

namespace {

using devices::NoticeLevel;
using fonts::Family;

constexpr ImU32 CTX_BAR = parts::rgb(33, 147, 205);

void result_card(const engine::TypeResult& r) {
  parts::card([&] {
    const std::string ok = fmt::format("{} gelungen", r.ok);
    parts::Row row(16);
    row.next(16);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy({12, 16});
    ImGui::GetWindowDrawList()->AddCircleFilled({at.x + 6, at.y + 8}, 5, r.failed == 0 ? parts::GREEN : parts::AMBER,
                                                20);
    row.next(parts::measure(r.label, {}).y);
    parts::label_line(r.label);
    const ImVec2 size = parts::measure(ok, parts::MUTED);
    row.right(size.x, size.y);
    parts::label_line(ok, parts::MUTED);
  });
}

}  // namespace

double run_fraction(const engine::Live& l) {
  const double weight = static_cast<double>(engine::ITEM_WEIGHT);
  const double divisor = static_cast<double>(l.total_bytes) + weight * static_cast<double>(l.total_items);
  if (!(divisor > 0)) return l.finished ? 1.0 : 0.0;
  const double f = (static_cast<double>(l.done_bytes) + weight * static_cast<double>(l.done_items)) / divisor;
  return f > 1.0 ? 1.0 : f;
}

std::uint32_t run_percent(const engine::Live& l) { return static_cast<std::uint32_t>(run_fraction(l) * 100.0); }

void transfer(App& app) {
  const engine::Live live = app.live.copy();
  if (live.finished) {
    app.expanded_result.reset();
    app.page = Page::Summary;
    return;
  }
  const bool cancelling = app.ctx.canceled();
  parts::heading(cancelling ? "Übertragung wird abgebrochen..." : "Übertragung läuft");
  if (app.source_info && app.target_info)
    parts::muted(fmt::format("Von {} auf {}", app.source_info->name, app.target_info->name));
  parts::gap(12);

  parts::card([&] {
    const parts::Look strong{Family::Medium, fonts::DEFAULT_SIZE, parts::INK};
    const parts::Look strong_navy{Family::Medium, fonts::DEFAULT_SIZE, parts::NAVY};
    const std::string percent = fmt::format("{}%", run_percent(live));
    {
      const ImVec2 size = parts::measure(percent, strong_navy);
      parts::Row row(size.y);
      row.next(size.y);
      parts::label_line("Gesamtfortschritt", strong);
      row.right(size.x, size.y);
      parts::label_line(percent, strong_navy);
    }
    parts::progress_bar(static_cast<float>(run_fraction(live)), 16, parts::ACCENT, 8);
    parts::gap(6);
    parts::muted(live.eta ? model::remaining_text(*live.eta) : "Zeitschätzung nicht verfügbar");
    if (live.total_bytes > 0)
      parts::muted(fmt::format("{} von {} übertragen", model::fmt_size(live.done_bytes),
                               model::fmt_size(live.total_bytes)));
    parts::gap(8);
    if (!live.type_label.empty()) parts::label(fmt::format("{} wird übertragen...", live.type_label));
    if (!live.current_item.empty()) parts::muted(live.current_item);
    // A device's own status, unless it only repeats the kind; while no kind is named (a target's
    // final step) nothing repeats it, and the status stays hidden.
    if (const std::string status = app.ctx.status();
        !status.empty() && status.find(live.type_label) == std::string::npos)
      parts::muted(status);
    if (const auto f = app.ctx.fraction()) parts::progress_bar(*f, 8, CTX_BAR, 4);
  });

  parts::gap(10);
  for (std::size_t i = 0; i < live.results.size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    result_card(live.results[i]);
    ImGui::PopID();
    parts::gap(4);
  }

  parts::gap(8);
  parts::notice_row(NoticeLevel::Warning, "Das Gerät nicht trennen.");
  parts::gap(8);
  if (cancelling) return;  // the run stops at its next look at the flag, then finishes
  if (!app.confirm_cancel) {
    if (parts::secondary("Abbrechen")) app.confirm_cancel = true;
    return;
  }
  constexpr std::string_view QUESTION = "Wirklich abbrechen? Bereits Kopiertes bleibt erhalten.";
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float all = parts::measure(QUESTION, {}).x + spacing + parts::secondary_width("Ja, abbrechen") + spacing +
                    parts::secondary_width("Nein");
  // One row while it fits, the buttons below the question otherwise.
  if (all > ImGui::GetContentRegionAvail().x) parts::label(QUESTION);
  parts::Row row(34);
  if (all <= ImGui::GetContentRegionAvail().x) {
    row.next(parts::measure(QUESTION, {}).y);
    parts::label_line(QUESTION);
  }
  row.next(34);
  if (parts::secondary("Ja, abbrechen")) app.ctx.cancel();
  row.next(34);
  if (parts::secondary("Nein")) app.confirm_cancel = false;
}

}  // namespace velunor::ui::pages_content
