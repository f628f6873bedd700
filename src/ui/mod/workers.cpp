// The start functions of App and the worker threads they start.
//
// A start runs on the window thread and returns at once: it puts a new Ctx into `ctx` and fresh
// cells into the slots its thread writes, then hands the thread copies of what it needs (the
// device descriptions, the Ctx, the cells and the service table). A thread never sees App, so an
// earlier action that is still running can only write into cells the window has let go of.
//
// Sections: the threads (checks, scan, clone, Find My, password removal, backup folders); the
// start functions.
#include <chrono>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "devices/ios/backup.hpp"
#include "devices/ios/output.hpp"
#include "engine/transfer.hpp"
#include "ui/mod/app.hpp"

namespace velunor::ui {

namespace {

using devices::Ctx;
using devices::Notice;
using devices::NoticeLevel;
using devices::Role;
using model::ContentType;

constexpr const char* MISSING_DEVICE = "Quelle oder Ziel fehlt.";

// ---- the threads

void check_devices(const Services& services, const std::optional<DeviceInfo>& source,
                   const std::optional<DeviceInfo>& target, const Ctx& ctx, const Slot<std::optional<CheckList>>& out) {
  CheckList list;
  auto check = [&](const std::optional<DeviceInfo>& info, Role role, const char* status) {
    if (!info) return;
    ctx.say(status);
    auto device = services.open(*info);
    if (!device) {
      list.emplace_back(info->name, Notice{device.error().text, NoticeLevel::Blocking});
      return;
    }
    for (Notice& n : (*device)->checks(role, ctx)) list.emplace_back(info->name, std::move(n));
  };  // the opened device is dropped here, before the next side is opened
  check(source, Role::Source, "Quellgerät wird überprüft...");
  check(target, Role::Target, "Zielgerät wird überprüft...");
  out.set(std::move(list));
}

struct ScanCells {
  Slot<std::vector<engine::TypePlan>> plans;
  Flag done;
  Slot<std::optional<std::string>> error;
};

void scan(const Services& services, const DeviceInfo& source, const DeviceInfo& target,
          const std::vector<ContentType>& kinds, const Ctx& ctx, const ScanCells& out) {
  auto scanned = engine::scan_all(
      source, target, kinds, ctx,
      [&](engine::TypePlan plan) { out.plans.with([&](auto& plans) { plans.push_back(std::move(plan)); }); },
      services.open);
  if (!scanned) out.error.set(scanned.error().text);
  ctx.say("");
  // Last, so a page that sees the scan done also sees its error.
  out.done.set(true);
}

constexpr const char* CLONE_LABEL = "Klon (alle Inhalte und Einstellungen)";
constexpr const char* CLONE_READING = "Lesen vom Quellgerät...";
constexpr const char* CLONE_WRITING = "Schreiben auf Zielgerät...";
constexpr const char* CLONE_FOLDER = "iphone-klon";

// Both sides are iPhones, addressed by their UDID in `serial`. The engine takes no part: the
// source's complete backup is restored onto the target with its system files and settings.
void clone(const Services& services, const DeviceInfo& source, const DeviceInfo& target, const Ctx& ctx,
           const engine::SharedLive& live) {
  const auto start = std::chrono::steady_clock::now();
  const std::filesystem::path work = services.data_dir() / CLONE_FOLDER;
  std::error_code ignored;
  std::filesystem::remove_all(work, ignored);

  engine::TypeResult result{.label = CLONE_LABEL};
  live.update([](engine::Live& l) {
    l.phase = "Klonen";
    l.total_items = 2;
    l.type_label = CLONE_READING;
  });
  ctx.say(CLONE_READING);

  model::Result<void> outcome;
  if (auto blocker = services.restore_blocker(target.serial)) {
    outcome = model::fail(fmt::format("{} Am Zielgerät wurde nichts verändert.", *blocker));
  } else {
    outcome = services.make_backup(source.serial, work, ctx);
    if (outcome) {
      live.update([](engine::Live& l) {
        l.done_items = 1;
        l.type_label = CLONE_WRITING;
      });
      ctx.say(CLONE_WRITING);
      ctx.progress(0.0f);
      outcome = services.restore_clone(target.serial, source.serial, work, true, ctx);
    }
  }
  ctx.progress(std::nullopt);
  // The backup holds the whole phone; it is not kept, whatever happened.
  std::filesystem::remove_all(work, ignored);

  if (outcome) {
    result.ok = 1;
  } else {
    result.note = outcome.error().text;
    if (ctx.canceled()) {
      result.canceled = 1;
    } else {
      result.failed = 1;
      if (outcome.error().kind == model::ErrorKind::NoSpace) {
        const std::uint64_t used = source.total_bytes > source.free_bytes ? source.total_bytes - source.free_bytes : 0;
        result.note += devices::ios::space_numbers(used, services.free_space(services.data_dir()));
      }
    }
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  live.update([&](engine::Live& l) {
    l.results.push_back(std::move(result));
    l.done_items = 2;
    l.finished = true;
    l.elapsed_secs = static_cast<std::uint64_t>(elapsed.count());
  });
}

// Read as the clone's own refusal reads it, so the page never shows off what the clone then
// refuses as on; a query that fails counts as off.
void ask_find_my(const Services& services, const std::string& udid, const Slot<std::optional<bool>>& out) {
  out.set(devices::ios::is_on(services.lockdown_value(udid, "com.apple.fmip", "IsAssociated")));
}

void remove_password(const Services& services, const std::string& udid, const std::string& password,
                     const Slot<std::optional<std::string>>& out) {
  out.set("Passwort wird überprüft...");
  auto removed = services.remove_backup_password(udid, password);
  out.set(removed ? "Verschlüsselungs-Passwort ist entfernt. Prüfen Sie die Geräte erneut." : removed.error().text);
}

// The restore page puts its own lead-in before the system's text.
model::Result<void> delete_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  if (ec) return model::fail(ec.message());
  return {};
}

// What a transfer and a clone start with: a new Ctx, a fresh Live, the transfer page.
void begin_run(App& app) {
  app.ctx = devices::Ctx();
  app.confirm_cancel = false;
  app.live = engine::SharedLive();
  app.page = Page::Transfer;
}

}  // namespace

// ---- the start functions

void App::run_checks() {
  ctx = devices::Ctx();
  checks = Slot<std::optional<CheckList>>();
  services.spawn([s = services, source = source_info, target = target_info, ctx = ctx, out = checks] {
    check_devices(s, source, target, ctx, out);
  });
}

void App::go_content() {
  page = Page::Content;
  expanded_kind.reset();
  ctx = devices::Ctx();
  ScanCells cells;
  plans = cells.plans;
  scan_done = cells.done;
  scan_error = cells.error;
  if (!source_info || !target_info) {
    scan_error.set(MISSING_DEVICE);
    scan_done.set(true);
    return;
  }
  std::vector<ContentType> kinds(model::ALL_KINDS.begin(), model::ALL_KINDS.end());
  if (flow == Flow::Transfer && method == Method::Lite)
    kinds = {ContentType::Contacts, ContentType::Pictures, ContentType::Videos};
  services.spawn([s = services, source = *source_info, target = *target_info, kinds, ctx = ctx, cells] {
    scan(s, source, target, kinds, ctx, cells);
  });
}

void App::go_restore_select() {
  flow = Flow::Restore;
  restore_error.reset();
  unlock_error.reset();
  unlock_password.clear();
  delete_confirm.reset();
  reload_backups();
  page = Page::RestoreSelect;
}

void App::reload_backups() {
  list_job.start([list = services.list_backups, folder = backup_dir] { return list(folder); }, services.spawn);
}

void App::go_clone_prepare() {
  page = Page::ClonePrepare;
  clone_confirmed = false;
  find_my = Slot<std::optional<bool>>();
  if (!target_info) return;
  services.spawn([s = services, udid = target_info->serial, out = find_my] { ask_find_my(s, udid, out); });
}

void App::start_transfer() {
  if (!source_info || !target_info) return;
  begin_run(*this);
  services.spawn([open = services.open, source = *source_info, target = *target_info, copy = plans.get(), ctx = ctx,
                  live = live]() mutable { engine::open_and_transfer(source, target, std::move(copy), ctx, live, open); });
}

void App::start_clone() {
  if (!source_info || !target_info) return;
  begin_run(*this);
  services.spawn([s = services, source = *source_info, target = *target_info, ctx = ctx, live = live] {
    clone(s, source, target, ctx, live);
  });
}

void App::start_password_removal() {
  std::string udid = source_info ? source_info->serial : std::string();
  password_removal = Slot<std::optional<std::string>>();
  services.spawn([s = services, udid = std::move(udid), password = std::exchange(ios_password, {}),
                  out = password_removal] { remove_password(s, udid, password, out); });
}

void App::start_delete(const DeviceInfo& backup) {
  delete_job.start([folder = std::filesystem::path(backup.id)] { return delete_folder(folder); }, services.spawn);
}

void App::start_unlock(const DeviceInfo& backup, std::string password) {
  unlock_job.start(
      [unlock = services.unlock, backup, password = std::move(password)] {
        return Unlocked{backup, unlock(backup.id, password)};
      },
      services.spawn);
}

}  // namespace velunor::ui
