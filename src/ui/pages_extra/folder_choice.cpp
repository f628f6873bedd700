/*
 * Changes `app.backup_dir` through a dialog or a typed path. folder_link starts the picker as a
 * job and take_folder_choice collects its outcome; where no dialog exists it fills
 * `app.folder_typed`, and typed_folder draws a field until that optional is empty again. Both
 * report true only after assigning `app.backup_dir`, so that the caller can read the new folder.
 */
#include "ui/pages_extra/folder_choice.hpp"

#include <filesystem>
#include <string>

#include "devices/folder/paths.hpp"
#include "model/text.hpp"
#include "ui/parts/kit.hpp"
#include "ui/parts/record.hpp"

namespace velunor::ui::pages_extra {

namespace {

using Outcome = platform::FolderPick::Outcome;

constexpr std::string_view DIALOG_TITLE = "Ordner für Backups wählen";

}  // namespace

bool take_folder_choice(App& app) {
  bool changed = false;
  if (auto picked = app.folder_job.take()) {
    switch (picked->outcome) {
      case Outcome::Chosen:
        app.backup_dir = picked->folder;
        app.folder_typed.reset();
        changed = true;
        break;
      case Outcome::Cancelled: break;
      // The field starts out with the current folder, so the user edits a path instead of typing
      // it whole.
      case Outcome::NoDialog: app.folder_typed = devices::folder::path_text(app.backup_dir); break;
    }
  }
  return changed;
}

void folder_link(App& app, std::string_view text, bool enabled) {
  const bool open = app.folder_job.is_running();
  if (parts::link(text, enabled && !open)) {
    // Picker and start folder are copied into the job, which therefore never reads `app` off the
    // window thread.
    app.folder_job.start([picker = app.folder_picker, start = app.backup_dir] {
      return picker->pick(start, DIALOG_TITLE);
    }, app.services.spawn);
  }
}

bool typed_folder(App& app) {
  if (!app.folder_typed) return false;
  parts::muted("Hier gibt es keinen Ordner-Dialog. Geben Sie den Ordner ein:");
  parts::field("Ordnerpfad", *app.folder_typed, 360);
  const std::filesystem::path typed(std::string(model::trim(*app.folder_typed)));
  // A relative path would name a folder below wherever the program was started.
  const bool usable = typed.is_absolute();
  bool changed = false;
  if (parts::link("Übernehmen", usable)) {
    app.backup_dir = typed;
    app.folder_typed.reset();
    changed = true;
  }
  parts::beside(14);
  if (parts::link("Abbrechen##ordner")) app.folder_typed.reset();
  return changed;
}

}  // namespace velunor::ui::pages_extra
