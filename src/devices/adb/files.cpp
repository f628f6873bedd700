// Files under /sdcard and apps with their package files.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <system_error>

#include "devices/adb/adb_device.hpp"
#include "devices/adb/apps.hpp"
#include "devices/adb/bridge.hpp"
#include "model/classify.hpp"
#include "model/file_error.hpp"
#include "model/relpath.hpp"
#include "model/text.hpp"

namespace velunor::devices::adb {
namespace {

namespace fs = std::filesystem;

// Handed to adb as the limit for a single pull or push, so an app made of several package files
// gets the full time for each of them.
constexpr std::uint64_t FILE_LIMIT_S = 14400;
// The closing slash belongs to the prefix: "/sdcard/DCIM/a.jpg" becomes the relative "DCIM/a.jpg",
// while a path such as "/sdcard2/a.jpg" does not match.
constexpr std::string_view SDCARD = "/sdcard/";

bool says_no_space(std::string_view text) { return text.find("No space left") != std::string_view::npos; }

// A pull or push that did not go through: the phone gone, a full disk, or the tool's own words.
Error transfer_error(const proc::Output& run, std::string text) {
  // A lost phone is tested first, so it wins over whatever text the tool printed before it
  // stopped.
  if (device_gone(run)) return Error(std::string(CONNECTION_LOST), ErrorKind::ConnectionLost);
  // The kind is judged from the whole output, not from the text passed in, because callers pass a
  // shortened text that may no longer hold the telling words.
  return Error(std::move(text), says_no_space(run.all()) ? ErrorKind::NoSpace : ErrorKind::Other);
}

}  // namespace

// One scan of the phone serves all kinds except apps: the raw list stays in files_, and each call
// filters it for the kind asked.
Result<std::vector<FileItem>> AdbDevice::list_files(ContentType kind, const Ctx& ctx) {
  if (kind == ContentType::Apps) return list_apps(ctx);
  // files_ is filled only after every check below has passed, so a failed scan is not remembered
  // and the next call tries again.
  if (!files_) {
    ctx.say("Geräteinhalt wird gelesen...");
    auto run = adb({"-s", serial(), "shell", std::string(FILE_SCAN)}, 600);
    if (!run) return std::unexpected(std::move(run.error()));
    if (run->timed_out) return model::fail("Das Lesen der Dateiliste hat zu lange gedauert.");
    // find ends with 1 when some folders were not readable, which is normal; anything else, or a
    // phone that went away, would make an empty phone out of a failed scan.
    if (device_gone(*run)) return model::fail(std::string(CONNECTION_LOST), ErrorKind::ConnectionLost);
    // When the tool left no usable words, the message names the exit code instead: code 127
    // without output reads "Rückgabewert 127".
    if (run->code != 0 && run->code != 1)
      return model::fail(fmt::format("Die Dateiliste ließ sich nicht lesen: {}",
                                     short_error(run->all()).empty() ? fmt::format("Rückgabewert {}", run->code)
                                                                     : short_error(run->all())));
    files_ = parse_file_lines(run->out);
  }
  std::vector<FileItem> items;
  for (const auto& [size, path] : *files_) {
    if (!path.starts_with(SDCARD)) continue;
    std::string_view rel = std::string_view(path).substr(SDCARD.size());
    // Paths that relative_parts refuses are left out without an error, so one odd name does not
    // cost the whole list.
    if (!model::relative_parts(rel) || model::classify(rel) != kind) continue;
    // The item carries both forms: push builds its target from the relative path, pull reads from
    // the full one.
    items.push_back(FileItem{std::string(rel), path, size});
  }
  return items;
}

// Package names come from the script or, failing that, from the plain package list; sizes from the
// disk statistics are laid over either.
Result<std::vector<FileItem>> AdbDevice::list_apps(const Ctx& ctx) {
  ctx.say("Apps werden gelesen...");
  // A script error is kept rather than returned at once, since the simpler listing below may still
  // succeed.
  auto script = run_script(APP_LIST_SCRIPT, 180);
  ctx.say("Größe der Apps wird ermittelt...");
  std::map<std::string, std::uint64_t> sizes;
  // Sizes are optional: without this answer the map stays empty and each app keeps the size from
  // its own line.
  if (auto disk = shell_answer(serial(), "dumpsys diskstats", 30)) sizes = parse_diskstats_app_sizes(*disk);

  std::vector<AppLine> apps;
  if (script) {
    for (auto& a : parse_app_lines(*script))
      if (keep_app(a.package, a.installer)) apps.push_back(std::move(a));
  }
  // An empty result is not believed straight away either; the simple list then serves as a second
  // opinion.
  if (!script || apps.empty()) {
    ctx.say("Apps werden auf einfachem Weg gelesen...");
    auto run = shell_run(serial(), "pm list packages -3 -i", 30);
    if (!run) return std::unexpected(std::move(run.error()));
    // A failed package list is no phone without apps.
    if (auto failure = run_failure(*run, "Lesen der App-Liste")) return std::unexpected(std::move(*failure));
    // This list carries no sizes, hence the 0, which only the disk statistics can replace later.
    for (auto& [package, installer] : parse_pm_list(run->out))
      if (keep_app(package, installer)) apps.push_back(AppLine{0, std::move(package), std::move(installer)});
    // An empty list is an error only if the script failed too. If it ran, the phone simply has no
    // apps to offer.
    if (apps.empty() && !script) return std::unexpected(std::move(script.error()));
  }

  std::vector<FileItem> items;
  items.reserve(apps.size());
  for (const auto& a : apps) {
    auto known = sizes.find(a.package);
    // A zero in the statistics counts as unknown: with 0 there and 5000 in the app's line, the
    // item gets 5000.
    std::uint64_t size = known != sizes.end() && known->second > 0 ? known->second : a.size;
    items.push_back(FileItem{a.package, a.package, size});
  }
  return items;
}

// For apps dest is a folder that receives all package files; for other kinds it is the target file
// itself.
Result<void> AdbDevice::pull(ContentType kind, const FileItem& item, const fs::path& dest, const Ctx&) {
  std::error_code ec;
  if (kind != ContentType::Apps) {
    // A bare file name has no parent, so there is no folder to create.
    if (dest.has_parent_path()) {
      fs::create_directories(dest.parent_path(), ec);
      if (ec) return std::unexpected(model::io_error(ec));
    }
    auto run = adb({"-s", serial(), "pull", "-a", item.path, dest.string()}, FILE_LIMIT_S);
    if (!run) return std::unexpected(std::move(run.error()));
    if (run->success) return {};
    return std::unexpected(transfer_error(*run, short_error(run->all())));
  }

  // The command prints one "package:" line per file, so a split app yields several. If it prints
  // none, the pull ends with the "nicht gefunden" message below.
  auto listed = shell_run(serial(), "pm path " + sh_quote(item.path), 30);
  if (!listed) return std::unexpected(std::move(listed.error()));
  if (device_gone(*listed)) return model::fail(std::string(CONNECTION_LOST), ErrorKind::ConnectionLost);
  fs::create_directories(dest, ec);
  if (ec) return std::unexpected(model::io_error(ec));
  bool any = false;
  for (std::string_view raw : model::split_lines(listed->out)) {
    std::string_view line = model::trim(raw);
    if (!line.starts_with("package:")) continue;
    // Eight is the length of "package:". From "package:/data/app/x/base.apk" this leaves
    // "/data/app/x/base.apk" and the name "base.apk"; without any slash, rfind gives npos, npos +
    // 1 wraps to 0 and the whole text is the name.
    std::string remote(line.substr(8));
    std::string name = remote.substr(remote.rfind('/') + 1);
    // The name becomes a local file name: nothing that could leave the app's folder.
    if (!model::is_plain_name(name) || name.find(':') != std::string::npos)
      return model::fail(fmt::format("Ungültiger Dateiname vom Gerät: {}", name));
    // The first failure ends the pull, and package files fetched before it remain in dest.
    auto run = adb({"-s", serial(), "pull", remote, (dest / name).string()}, FILE_LIMIT_S);
    if (!run) return std::unexpected(std::move(run.error()));
    if (!run->success) return std::unexpected(transfer_error(*run, short_error(run->all())));
    any = true;
  }
  if (!any) return model::fail("App-Dateien nicht gefunden");
  return {};
}

Result<void> AdbDevice::push(ContentType kind, const FileItem& item, const fs::path& src, const Ctx&) {
  if (kind == ContentType::Apps) return push_app(src);
  // The relative path comes from another device or a backup: it must stay below /sdcard.
  auto parts = model::relative_parts(item.rel);
  if (!parts) return std::unexpected(std::move(parts.error()));
  // The target is rebuilt from the checked parts, not from the raw text: DCIM and a.jpg give
  // "/sdcard/DCIM/a.jpg".
  const std::string remote = fmt::format("/sdcard/{}", fmt::join(*parts, "/"));
  auto run = adb({"-s", serial(), "push", src.string(), remote}, FILE_LIMIT_S);
  if (!run) return std::unexpected(std::move(run.error()));
  if (run->success) {
    // One successful push is enough to make finish_files refresh the gallery.
    media_pushed_ = true;
    return {};
  }
  std::string all = run->all();
  // Tested before transfer_error so that a full phone gets this fixed sentence instead of the
  // tool's words.
  if (says_no_space(all)) return model::fail("Der Speicher des Gerätes ist voll.", ErrorKind::NoSpace);
  return std::unexpected(transfer_error(*run, short_error(all)));
}

// Takes the .apk files lying directly in the folder and installs them in a single call.
Result<void> AdbDevice::push_app(const fs::path& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return std::unexpected(model::io_error(ec));
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() == ".apk") files.push_back(it->path().string());
  }
  // A failed increment turns the iterator into the end iterator, so the loop can stop looking
  // finished. Without this check a half-read folder would be installed.
  if (ec) return std::unexpected(model::io_error(ec));
  // Directory order is unspecified; sorting gives the same command for the same folder.
  std::sort(files.begin(), files.end());
  if (files.empty()) return model::fail("Keine App-Dateien vorhanden");

  auto install = [&](bool grant) {
    // The parts of a split app must go in together, which needs install-multiple; -r lets an
    // already installed app be replaced.
    std::vector<std::string> args = {"-s", serial(), files.size() == 1 ? "install" : "install-multiple", "-r"};
    if (grant) args.push_back("-g");
    args.insert(args.end(), files.begin(), files.end());
    return adb(args, 900);
  };
  auto run = install(true);
  if (!run) return std::unexpected(std::move(run.error()));
  std::string all = run->all();
  // The flag -g grants runtime permissions during installation. Where the phone does not know it
  // or does not permit it, the install is repeated once without it.
  if (all.find("Unknown option: -g") != std::string::npos ||
      all.find("android.permission.INSTALL_GRANT_RUNTIME_PERMISSIONS") != std::string::npos) {
    run = install(false);
    if (!run) return std::unexpected(std::move(run.error()));
    all = run->all();
  }
  // The verdict rests on the printed word, not on the exit code.
  if (all.find("Success") != std::string::npos) return {};
  return std::unexpected(transfer_error(*run, short_error(all)));
}

// Meant to follow the pushes. The flag is cleared first, so another call without new files does
// nothing, and the results of both commands are dropped because the files have already arrived.
void AdbDevice::finish_files(ContentType, const Ctx& ctx) {
  if (!media_pushed_) return;
  media_pushed_ = false;
  ctx.say("Galerie wird aktualisiert...");
  (void)shell(serial(), "content call --uri content://media --method scan_volume --arg external_primary", 30);
  (void)shell(serial(), "am broadcast -a android.intent.action.MEDIA_SCANNER_SCAN_FILE -d file:///sdcard/DCIM", 30);
}

}  // namespace velunor::devices::adb
