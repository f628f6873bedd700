// The restore page: the backups of a folder, newest first, to select, delete or unlock, and the
// device to restore onto. "Weiter" unlocks the selected backup on a worker; it becomes the source.
//
// Sections: the jobs' results; one backup row; the page.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "devices/folder/paths.hpp"
#include "model/dates.hpp"
#include "model/format.hpp"
#include "ui/pages_extra/folder_choice.hpp"
#include "ui/pages_extra/pages.hpp"
#include "ui/parts/kit.hpp"
#include "ui/parts/record.hpp"

namespace velunor::ui::pages_extra {

namespace {

using devices::DeviceKind;
using devices::NoticeLevel;
using fonts::Family;
using parts::Look;

constexpr Look STRONG{Family::Medium, fonts::DEFAULT_SIZE, parts::INK};
constexpr Look BODY{Family::Regular, fonts::DEFAULT_SIZE, parts::INK};
constexpr Look ROW_DETAILS{Family::Regular, 13, parts::GREY_TEXT};
// Shared by the click area, its clip rectangle and the centring of the delete controls, so the
// three stay in line.
constexpr float ROW_HEIGHT = 44;

// ---- the jobs' results

// True when the page has moved on to the checks and draws nothing more.
bool take_results(App& app) {
  if (auto list = app.list_job.take()) {
    // Row indices of the old list mean nothing in the new one, so the choice starts again at row
    // 0, or at none for an empty list.
    app.backups = std::move(*list);
    app.restore_choice = app.backups.empty() ? std::nullopt : std::optional<std::size_t>(0);
  }
  if (auto deleted = app.delete_job.take()) {
    // `deleting` and `delete_confirm` are row indices too and are cleared before the list is read
    // anew. The reload also follows a failed deletion, so that the rows show what is really left
    // in the folder.
    app.deleting.reset();
    app.restore_error = *deleted ? std::nullopt
                                 : std::optional(fmt::format("Backup kann nicht gelöscht werden: {}",
                                                             deleted->error().text));
    app.delete_confirm.reset();
    app.reload_backups();
  }
  if (auto unlocked = app.unlock_job.take()) {
    // Cleared on success and on failure: after a failed unlock the password has to be typed again.
    app.unlock_password.clear();
    if (unlocked->result) {
      // The backup the job unlocked, even if another row was selected meanwhile.
      app.source_info = unlocked->backup;
      // The device noted when "Weiter" was clicked, not the one the list of targets shows by now.
      app.target_info = app.restore_target;
      app.unlock_error.reset();
      app.page = Page::Setup;
      app.run_checks();
      return true;
    }
    app.unlock_error = unlocked->result.error().text;
  }
  return false;
}

// ---- one backup row

// "DD.MM.YYYY HH:MM UTC  ·  device  ·  size".
std::string row_details(const DeviceInfo& info, const devices::folder::Manifest& m) {
  // Day, month, hour and minute are padded to two digits, the year is not: 3, 7, 2024, 9 and 5
  // give "03.07.2024 09:05 UTC".
  const model::Civil c = model::civil_from_ms(m.created_ms);
  return fmt::format("{:02}.{:02}.{} {:02}:{:02} UTC  ·  {}  ·  {}", c.day, c.month, c.year, c.hour, c.minute,
                     m.device, model::fmt_size(info.total_bytes));
}

float text_width(std::string_view text, Look look = {}) { return parts::measure(text, look).x; }

// Draws row `i` of `app.backups`. The click area is laid down first, then the content and the
// delete controls are placed over and beside it by absolute positions, and at the end the cursor
// returns to where the click area left it, so the row's height does not depend on what was drawn.
void backup_row(App& app, std::size_t i) {
  const auto& [info, manifest] = app.backups[i];
  // Both are read once: a click further down changes the stored index at once but this row's look
  // only from the next frame.
  const bool selected = app.restore_choice == i;
  const bool confirming = app.delete_confirm == i;
  const parts::FrameLook look{parts::WHITE, selected ? parts::ACCENT : parts::LINE, selected ? 2.0f : 1.0f, 10,
                              14, 14, 14, 14};
  parts::framed(look, 0, [&] {
    ImGui::PushID(static_cast<int>(i));
    const float avail = ImGui::GetContentRegionAvail().x;
    const float right = ImGui::GetCursorScreenPos().x + avail;
    // Leaves 170 for the delete link, or 420 for the question with its two answers, but keeps at
    // least 120 for the name. With 700 available that gives 530 or 280; with 500 while confirming,
    // 80 is raised to 120.
    const float width = std::max(120.0f, avail - (confirming ? 420.0f : 170.0f));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    if (parts::area(info.name + "##auswahl", {width, ROW_HEIGHT})) {
      app.restore_choice = i;
      // A password typed for one backup must not be tried on another, and the old error belongs to
      // the earlier attempt.
      app.unlock_password.clear();
      app.unlock_error.reset();
    }
    const ImVec2 after = ImGui::GetCursorScreenPos();

    // The selection area's content, drawn over it and cut at its edge.
    ImGui::PushClipRect(at, {at.x + width, at.y + ROW_HEIGHT}, true);
    ImGui::SetCursorScreenPos({at.x, at.y + 2});
    parts::device_icon(DeviceKind::Folder, 40);
    parts::beside();
    ImGui::BeginGroup();
    {
      // The limit is a screen position, not a width.
      parts::Narrow narrow(at.x + width);
      parts::label_line(info.name, STRONG);
      if (manifest.encryption) {
        parts::beside();
        parts::pill("Passwort", parts::NAVY);
      }
      parts::label_line(row_details(info, manifest), ROW_DETAILS);
    }
    ImGui::EndGroup();
    ImGui::PopClipRect();

    // The delete controls, from the right edge leftwards, in the middle of the row's height.
    const auto place = [&](float x, float height) { ImGui::SetCursorScreenPos({x, at.y + (ROW_HEIGHT - height) / 2}); };
    const float line = ImGui::GetTextLineHeight();
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    if (app.deleting == i) {
      place(right - 16, 16);
      parts::spinner(16, parts::NAVY);
      const std::string_view text = "Wird gelöscht...";
      // The text ends one spacing left of the spinner, whose 16 are taken off the right edge
      // first.
      place(right - 16 - spacing - text_width(text, parts::MUTED), line);
      parts::label_line(text, parts::MUTED);
    } else if (app.delete_job.is_running()) {
      // Only one deletion at a time.
    } else if (!confirming) {
      place(right - text_width("Löschen"), line);
      if (parts::link("Löschen")) app.delete_confirm = i;
    } else {
      const std::string_view question = "Möchten Sie dieses Backup wirklich löschen?";
      // `x` walks from the right edge to the left: "Nein" ends at the edge, then "Ja, löschen" and
      // the question each move it by their own width and two spacings.
      float x = right - text_width("Nein");
      place(x, line);
      if (parts::link("Nein")) app.delete_confirm.reset();
      x -= spacing * 2 + text_width("Ja, löschen");
      place(x, line);
      if (parts::link("Ja, löschen", true, parts::RED)) {
        app.delete_confirm.reset();
        // Marks the row before the job starts; take_results removes the mark when the job's answer
        // is in.
        app.deleting = i;
        app.restore_error.reset();
        app.start_delete(info);
      }
      x -= spacing * 2 + text_width(question, parts::MUTED);
      place(x, line);
      parts::label_line(question, parts::MUTED);
    }
    ImGui::SetCursorScreenPos(after);
    ImGui::PopID();
  });
  parts::gap(6);
}

}  // namespace

// ---- the page

void restore_select(App& app) {
  // For both ways of changing the folder: the pending question names a row of the old folder's
  // list and must go before the new list is read.
  const auto folder_changed = [&app] {
    app.delete_confirm.reset();
    app.reload_backups();
  };
  // The folder first, so that a list read at once for it is taken in the same frame.
  if (take_folder_choice(app)) folder_changed();
  if (take_results(app)) return;
  // Read after take_results, so an unlock whose answer was just taken no longer blocks the page.
  const bool unlocking = app.unlock_job.is_running();

  parts::heading("Backup auswählen");
  parts::label_line(devices::folder::path_text(app.backup_dir), parts::MUTED);
  parts::beside();
  folder_link(app, "Anderer Ordner...", true);
  if (typed_folder(app)) folder_changed();

  parts::gap(10);
  if (app.list_job.is_running()) {
    parts::spinner(18, parts::NAVY);
    parts::beside();
    parts::label_line("Backup-Info wird gelesen...", BODY);
    parts::gap(8);
  } else if (app.backups.empty()) {
    parts::card([] { parts::label("Keine vorhandenen Backups verfügbar", BODY); });
  }
  for (std::size_t i = 0; i < app.backups.size(); ++i) backup_row(app, i);
  if (app.restore_error) parts::notice_row(NoticeLevel::Blocking, *app.restore_error);
  parts::gap(8);

  // The index is checked against the present list before it is used, here and for the button
  // below.
  const bool valid_choice = app.restore_choice && *app.restore_choice < app.backups.size();
  const bool selected_protected = valid_choice && app.backups[*app.restore_choice].second.encryption.has_value();
  const std::vector<DeviceInfo> devices = app.devices();
  std::optional<std::size_t> chosen;
  // Finds the row of the remembered target. It stays empty when that device is no longer listed,
  // and "Weiter" is then disabled.
  for (std::size_t i = 0; i < devices.size() && app.target_id && !chosen; ++i)
    if (devices[i].id == *app.target_id) chosen = i;

  parts::card([&] {
    parts::label("Zielgerät auswählen", BODY);
    std::vector<std::string> entries;
    for (const DeviceInfo& d : devices) entries.push_back(fmt::format("{}  ({})", d.name, devices::kind_label(d.kind)));
    const std::string shown = chosen ? devices[*chosen].name : "Keine verbundenen Geräte";
    // `entries` is built in the order of `devices`, so the picked index fits both. Updating
    // `chosen` as well lets the checks below use the new device in this same frame.
    if (auto picked = parts::choice("wiederherstellen-ziel", shown, entries, chosen, 320)) {
      app.target_id = devices[*picked].id;
      chosen = picked;
    }
    if (selected_protected) {
      parts::gap(8);
      parts::label("Das Backup ist passwortgeschützt", BODY);
      password_field(app, "Passwort", app.unlock_password);
    }
    if (unlocking) {
      parts::spinner(16, parts::NAVY);
      parts::beside();
      parts::label_line("Passwort wird überprüft...", BODY);
    }
    if (app.unlock_error) parts::notice_row(NoticeLevel::Blocking, *app.unlock_error);
  });

  parts::gap(12);
  // A click during an unlock is dropped, because the job's answer is only taken while this page is
  // drawn.
  if (parts::secondary("Zurück") && !unlocking) {
    app.flow = Flow::Transfer;
    app.unlock_password.clear();
    app.page = Page::Home;
    return;
  }
  // An unlock needs a listed backup, a listed and ready device, and a password if the backup has
  // one. It also waits for a running deletion, which could be removing the very folder to unlock.
  const bool can_go = valid_choice && chosen && devices[*chosen].state.is_ready() &&
                      (!selected_protected || !app.unlock_password.empty()) && !unlocking &&
                      !app.delete_job.is_running();
  parts::beside();
  if (parts::primary("Weiter", can_go)) {
    // The device is copied now, so a later pick in the list does not redirect the restore that is
    // being unlocked.
    app.restore_target = devices[*chosen];
    app.unlock_error.reset();
    // Backups without a password take this way as well; selecting a row has emptied the field, so
    // nothing typed for another one is passed along.
    app.start_unlock(app.backups[*app.restore_choice].first, app.unlock_password);
  }
}

}  // namespace velunor::ui::pages_extra
