// The backup page: where and under which name the source is saved, what happens to a backup of
// that name, and its password. "Weiter" prepares the folder on a worker; it becomes the target.
#include <fmt/format.h>

#include <string>

#include "devices/folder/manifest.hpp"
#include "devices/folder/paths.hpp"
#include "model/format.hpp"
#include "model/text.hpp"
#include "ui/pages_extra/folder_choice.hpp"
#include "ui/pages_extra/pages.hpp"
#include "ui/pages_extra/prepare.hpp"
#include "ui/parts/kit.hpp"
#include "ui/parts/record.hpp"

namespace velunor::ui::pages_extra {

namespace {

using devices::NoticeLevel;
using fonts::Family;
using parts::Look;

constexpr Look STRONG{Family::Medium, fonts::DEFAULT_SIZE, parts::INK};
constexpr Look BODY{Family::Regular, fonts::DEFAULT_SIZE, parts::INK};

// A checkbox or radio button whose text is ink rather than the theme's colour.
template <class F>
auto in_ink(F&& widget) {
  ImGui::PushStyleColor(ImGuiCol_Text, parts::INK);
  auto result = widget();
  ImGui::PopStyleColor();
  return result;
}

// A folder of that name that holds anything but is no backup: writing a backup into it would make
// the user's own files part of the backup, and a later "replace" would delete them.
bool foreign_folder(const std::filesystem::path& target) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(target, ec);
  if (ec || !std::filesystem::exists(status)) return false;
  if (!std::filesystem::is_directory(status)) return true;
  return !std::filesystem::is_empty(target, ec) || ec;
}

void clear_passwords(App& app) {
  app.backup_password.clear();
  app.backup_password_repeat.clear();
}

}  // namespace

model::Result<std::filesystem::path> backup_target(const std::filesystem::path& dir, std::string_view name) {
  const std::string_view trimmed = model::trim(name);
  if (trimmed.empty()) return model::fail("Geben Sie einen Namen für das Backup ein.");
  // safe_join keeps every result below `dir`; a name of which nothing remains would be `dir` itself.
  auto joined = devices::folder::safe_join(dir, trimmed);
  if (!joined)
    return model::fail(fmt::format(
        "„{}“ kann kein Backup-Name sein: Der Name muss einen eigenen Ordner im Speicherort ergeben.", trimmed));
  return joined;
}

void password_field(App&, std::string_view label, std::string& text) {
  parts::label(label, parts::MUTED);
  parts::field(label, text, 280, true);
}

void backup_setup(App& app) {
  if (auto prepared = app.prepare_job.take()) {
    clear_passwords(app);
    if (*prepared) {
      app.target_info = std::move(**prepared);
      app.restore_error.reset();
      app.page = Page::Setup;
      app.run_checks();
      return;
    }
    app.restore_error = prepared->error().text;
  }
  take_folder_choice(app);
  const bool busy = app.prepare_job.is_running();
  // Derived from the name once its field has taken this frame's typing.
  std::string name;
  model::Result<std::filesystem::path> target;
  bool existing = false, protected_backup = false, foreign = false;

  parts::heading("Backup erstellen");
  if (app.source_info) parts::muted(fmt::format("Quelle: {}", app.source_info->name));
  parts::gap(12);

  parts::card([&] {
    ImGui::BeginDisabled(busy);
    parts::label("Speicherort", STRONG);
    parts::label_line(devices::folder::path_text(app.backup_dir), BODY);
    parts::beside();
    folder_link(app, "Ändern...", !busy);
    typed_folder(app);
    parts::muted(fmt::format("Frei: {}", model::fmt_size(app.services.free_space(app.backup_dir))));

    parts::gap(8);
    parts::label("Backup-Name", STRONG);
    parts::field("Backup-Name", app.backup_name, 360);
    name = std::string(model::trim(app.backup_name));
    target = backup_target(app.backup_dir, app.backup_name);
    // Looked up in every frame: the user may type a name that exists.
    if (target) {
      const auto manifest = devices::folder::read_manifest(*target);
      existing = manifest.has_value();
      protected_backup = existing && manifest->encryption.has_value();
      foreign = !existing && foreign_folder(*target);
    }
    if (!target && !name.empty()) parts::notice_row(NoticeLevel::Blocking, target.error().text);
    if (foreign)
      parts::notice_row(NoticeLevel::Blocking,
                        fmt::format("Im Speicherort gibt es schon „{}“, und das ist kein Backup. Wählen Sie einen "
                                    "anderen Namen.",
                                    name));

    if (!existing) {
      app.backup_mode = BackupMode::New;
    } else {
      parts::gap(8);
      if (app.backup_mode == BackupMode::New) app.backup_mode = BackupMode::Extend;
      if (in_ink([&] { return parts::radio("Vorhandenes Backup erweitern", app.backup_mode == BackupMode::Extend); }))
        app.backup_mode = BackupMode::Extend;
      if (in_ink([&] {
            return parts::radio("Vorhandenes Backup durch neues ersetzen", app.backup_mode == BackupMode::Replace);
          }))
        app.backup_mode = BackupMode::Replace;
    }
    parts::gap(10);

    if (app.backup_mode == BackupMode::Extend) {
      if (protected_backup) {
        parts::label("Das Backup ist passwortgeschützt", BODY);
        password_field(app, "Passwort", app.backup_password);
      } else {
        parts::notice_row(NoticeLevel::Info,
                          "Dieses Backup hat kein Passwort. Für ein Backup mit Passwort wählen Sie einen neuen "
                          "Namen oder „ersetzen“.");
      }
    } else {
      in_ink([&] { return parts::checkbox("Backup mit Passwort schützen", app.use_password); });
      if (app.use_password) {
        parts::gap(4);
        password_field(app, "Passwort", app.backup_password);
        password_field(app, "Passwort bestätigen", app.backup_password_repeat);
        if (!app.backup_password_repeat.empty() && app.backup_password_repeat != app.backup_password)
          parts::notice_row(NoticeLevel::Blocking, "Die Passwörter stimmen nicht überein, versuchen Sie es erneut.");
        parts::notice_row(NoticeLevel::Warning,
                          "Merken Sie sich das Passwort gut. Ohne es lässt sich das Backup nie wieder öffnen, es "
                          "gibt keinen Ersatzweg.");
      }
    }
    ImGui::EndDisabled();

    if (busy) {
      parts::gap(8);
      parts::spinner(16, parts::NAVY);
      parts::beside();
      parts::label_line("Backup wird vorbereitet...", BODY);
    }
    if (app.restore_error) {
      parts::gap(6);
      parts::notice_row(NoticeLevel::Blocking, *app.restore_error);
    }
  });

  parts::gap(12);
  if (parts::secondary("Zurück") && !busy) {
    app.flow = Flow::Transfer;
    clear_passwords(app);
    app.page = Page::Home;
    return;
  }
  bool password_ok = true;
  if (app.backup_mode == BackupMode::Extend) {
    password_ok = !protected_backup || !app.backup_password.empty();
  } else if (app.use_password) {
    password_ok = !app.backup_password.empty() && app.backup_password == app.backup_password_repeat;
  }
  const bool can_go = target.has_value() && !foreign && app.source_info.has_value() && !busy && password_ok;
  parts::beside();
  if (parts::primary("Weiter", can_go)) {
    app.restore_error.reset();
    start_prepare(app, *target, name, app.source_info->name, app.backup_mode, app.use_password, app.backup_password);
  }
}

}  // namespace velunor::ui::pages_extra
