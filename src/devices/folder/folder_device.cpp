/*
 * Presents a folder on disk as a device that files and records can be listed from, pulled from and
 * pushed to. Opening reads the manifest and fixes two things the other methods branch on: whether
 * the backup is encrypted, and the key found in the key cache, without which a protected backup
 * refuses content. Plain content goes into one folder per kind, reached through folder(), which
 * keeps directory handles that the write paths share and drop after a failure. Records are
 * rewritten as a whole: read, extended in memory, then written back.
 */
#include "devices/folder/folder_device.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "devices/folder/files.hpp"
#include "devices/folder/paths.hpp"
#include "model/export.hpp"
#include "model/json.hpp"
#include "model/relpath.hpp"
#include "platform/file.hpp"
#include "platform/file_copy.hpp"
#include "platform/utf8.hpp"

namespace velunor::devices::folder {
namespace fs = std::filesystem;

namespace {

// For "/" the filename is empty too, but there is no relative path left, so the loop stops and the
// result is empty. Without that test it would run forever, because the parent of "/" is "/" again.
std::string last_component(const fs::path& folder) {
  // "/a/b/" names the folder b as well.
  fs::path p = folder;
  while (!p.empty() && p.filename().empty() && p.has_relative_path()) p = p.parent_path();
  return path_text(p.filename());
}

// Picks the readable format by the list type held in the variant. The last branch takes whatever
// the tests before it did not name, so a further record type needs a branch of its own here.
std::string export_text(const Records& records) {
  return std::visit(
      [](const auto& list) -> std::string {
        using T = std::decay_t<decltype(list)>;
        if constexpr (std::is_same_v<T, std::vector<model::Contact>>) return model::contacts_to_vcard(list);
        else if constexpr (std::is_same_v<T, std::vector<model::Event>>) return model::events_to_ics(list);
        else if constexpr (std::is_same_v<T, std::vector<model::Message>>) return model::messages_to_text(list);
        else return model::calls_to_text(list);
      },
      records.data);
}

// Stored records followed by the new ones when both are of one variant; otherwise the new alone.
Records merged(Records stored, const Records& fresh) {
  // This check also keeps the std::get below from throwing: it asks `fresh` for the same list type
  // that the visit finds in `stored`.
  if (stored.data.index() != fresh.data.index()) return fresh;
  std::visit(
      [&](auto& list) {
        const auto& add = std::get<std::decay_t<decltype(list)>>(fresh.data);
        list.insert(list.end(), add.begin(), add.end());
      },
      stored.data);
  return stored;
}

// Puts the reader's own message behind the user's text, so the cause stays visible.
model::Error corrupt(const model::Error& reader) {
  return model::Error(fmt::format("Backup-Datei beschädigt: {}", reader.text));
}

}  // namespace

// The name falls back in two steps: an empty manifest name gives way to the folder's last
// component, and where that is empty as well, as for "/", to "Backup". The total size is not
// filled in here; list_backups adds it for its own entries.
DeviceInfo info_for(const fs::path& folder, const Manifest& m) {
  DeviceInfo info;
  info.id = path_text(folder);
  info.name = m.name;
  if (info.name.empty()) info.name = last_component(folder);
  if (info.name.empty()) info.name = "Backup";
  info.model = m.device;
  info.state = DevState::ready();
  info.free_bytes = free_space(folder);
  info.kind = DeviceKind::Folder;
  return info;
}

// A folder that cannot be opened gives an empty list, not an error, and an entry without a usable
// manifest is passed over.
std::vector<std::pair<DeviceInfo, Manifest>> list_backups(const fs::path& folder) {
  std::vector<std::pair<DeviceInfo, Manifest>> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path entry = it->path();
    auto m = read_manifest(entry);
    if (!m) continue;
    // Must come before the emplace below, which moves the manifest away.
    DeviceInfo info = info_for(entry, *m);
    info.total_bytes = dir_size(entry);
    out.emplace_back(std::move(info), std::move(*m));
  }
  // With creation times 5, 9, 5 the order becomes 9, then the first 5, then the second.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.second.created_ms > b.second.created_ms; });
  return out;
}

// The key is looked up in the cache at this moment, so unlock() has to run before open() for a
// protected backup to be usable.
Result<std::unique_ptr<FolderDevice>> FolderDevice::open(const fs::path& root) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return model::fail(fmt::format("Ordner kann nicht angelegt werden: {}", io_error(ec).text));
  // Without a manifest the default one stands in: no encryption, and an empty name that info_for
  // replaces by the folder's name.
  const Manifest m = read_manifest(root).value_or(Manifest{});
  DeviceInfo info = info_for(root, m);
  const bool encrypted = m.encryption.has_value();
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<FolderDevice>(new FolderDevice(root, std::move(info), encrypted, cached_key(root)));
}

// The key is derived before the manifest is written, so a failed derivation leaves a manifest
// already in the folder as it was.
Result<DeviceInfo> FolderDevice::create(const fs::path& path, const std::string& name, const std::string& device,
                                        const std::optional<std::string>& password) {
  auto failed = [](const std::string& why) {
    return model::fail(fmt::format("Neues Backup kann nicht erstellt werden: {}", why));
  };
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return failed(io_error(ec).text);
  Manifest m{name, device, now_ms(), std::nullopt};
  std::optional<Key> key;
  if (password) {
    auto made = crypto::new_encryption(*password);
    if (!made) return std::unexpected(model::Error(made.error()));
    m.encryption = std::move(made->first);
    key = made->second;
  }
  if (auto written = write_manifest(path, m); !written) return failed(written.error().text);
  // Cached only once the manifest that matches the key is in place.
  if (key) remember_key(path, *key);
  return info_for(path, m);
}

fs::path FolderDevice::kind_dir(ContentType kind) const { return root_ / std::string(model::key(kind)); }

fs::path FolderDevice::records_file(ContentType kind) const { return kind_dir(kind) / std::string(RECORDS_FILE); }

// A plain backup has nothing to report. A locked one gives the blocking notice alone, since its
// containers cannot be examined without the key.
std::vector<Notice> FolderDevice::checks(Role, const Ctx&) {
  if (!encrypted_) return {};
  if (!key_) return {Notice{std::string(LOCKED_TEXT), NoticeLevel::Blocking}};
  // Has to run before damaged_ is read, because that count comes from building the index.
  ensure_index(*key_);
  std::vector<Notice> out{Notice{std::string(PROTECTED_TEXT), NoticeLevel::Info}};
  if (damaged_ > 0)
    out.push_back(Notice{
        fmt::format("{} Dateien in diesem Backup sind beschädigt und können nicht wiederhergestellt werden.", damaged_),
        NoticeLevel::Warning});
  return out;
}

Support FolderDevice::can_read(ContentType kind) {
  return kind == ContentType::Bookmarks ? Support::no(std::string(BOOKMARKS_TEXT)) : Support::yes();
}

// Writing follows reading: bookmarks are refused both ways, the other kinds accepted.
Support FolderDevice::can_write(ContentType kind) { return can_read(kind); }

// Apps are listed one level deep, a whole folder as one item with its total size; for other kinds
// walk() collects the items. The item's path is what pull() later reads from. A missing apps
// folder gives an empty list.
Result<std::vector<FileItem>> FolderDevice::list_files(ContentType kind, const Ctx&) {
  if (encrypted_) {
    if (!key_) return model::fail(std::string(LOCKED_TEXT));
    return list_protected(*key_, kind);
  }
  std::vector<FileItem> out;
  const fs::path dir = kind_dir(kind);
  if (kind != ContentType::Apps) {
    walk(dir, dir, out);
    return out;
  }
  std::error_code ec;
  // Looks at the entry itself, not at its target: an apps folder that is a link counts as empty.
  if (fs::is_symlink(fs::symlink_status(dir, ec))) return out;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code tec;
    // A linked app folder would hand out files from outside the backup.
    if (!fs::is_directory(it->symlink_status(tec)) || tec) continue;
    out.push_back(FileItem{path_text(it->path().filename()), it->path().native(), dir_size(it->path())});
  }
  return out;
}

namespace {

// Copies the regular files directly in `from` into `to` under their own names; links,
// subfolders and leftover temporary files are left out.
Result<void> copy_package_files(const fs::path& from, const platform::Folder& to) {
  std::error_code ec;
  fs::directory_iterator it(from, ec);
  if (ec) return std::unexpected(io_error(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(io_error(ec));
    std::error_code tec;
    // symlink_status judges a link as a link, so one that points to a regular file is skipped too.
    if (!fs::is_regular_file(it->symlink_status(tec)) || tec || is_temp_name(it->path())) continue;
    if (auto why = platform::copy_into(to, it->path().filename(), it->path())) return std::unexpected(io_error(why));
  }
  // A failed increment turns the iterator into the end iterator and so ends the loop. Without this
  // check a listing that broke off halfway would pass for a complete copy.
  if (ec) return std::unexpected(io_error(ec));
  return {};
}

// The user's text for a failure to reach or read a stored file: one that is not a regular file
// (a link, a named pipe, a device) counts as damaged, like one that is not valid JSON.
model::Error stored_file_error(const std::error_code& ec) {
  if (platform::is_refused_entry(ec)) return corrupt(model::Error(std::string(NOT_A_FILE_TEXT)));
  return io_error(ec);
}

// Two errors mean that nothing is stored yet: no entry of that name, or something on the way that
// is not a folder.
bool is_missing(const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

}  // namespace

// The root handle is opened once and the folders below are reached from it. Only a folder that was
// opened successfully is remembered, so a failed lookup is tried afresh next time. `create` does
// not matter for a remembered folder, because it exists already.
Result<platform::Folder> FolderDevice::folder(const fs::path& rel, bool create) const {
  // The backup's own path is the user's choice; below it, no link is followed (Folder::sub), so a
  // kind folder replaced by a link cannot send content elsewhere. The last folder reached stays
  // open: files of one folder arrive one after the other, and opening the way anew for each one
  // cost a fifth of the small-file speed.
  if (cached_ && cached_->first == rel) return cached_->second;
  if (!root_dir_) {
    auto root = platform::Folder::open(root_, create);
    if (!root) return std::unexpected(io_error(root.error()));
    root_dir_ = std::move(*root);
  }
  platform::Folder dir = *root_dir_;
  if (!rel.empty()) {
    auto below = root_dir_->sub(rel, create);
    if (!below) {
      // The root handle itself may be the stale one, so the next call starts again from the path.
      forget_folders();
      return std::unexpected(io_error(below.error()));
    }
    dir = std::move(*below);
  }
  cached_.emplace(rel, dir);
  return dir;
}

// Both go together: a remembered folder is returned before the root handle is even looked at, so
// keeping it would keep a stale handle in use.
void FolderDevice::forget_folders() const {
  root_dir_.reset();
  cached_.reset();
}

// Reads from item.path as list_files gave it; item.rel plays no part in the plain layout. For apps
// `dest` is a folder and is created, otherwise it is the target file.
Result<void> FolderDevice::pull(ContentType kind, const FileItem& item, const fs::path& dest, const Ctx&) {
  if (encrypted_) {
    if (!key_) return model::fail(std::string(LOCKED_TEXT));
    return pull_protected(*key_, kind, item, dest);
  }
  if (kind == ContentType::Apps) {
    auto to = platform::Folder::open(dest, true);
    if (!to) return std::unexpected(io_error(to.error()));
    return copy_package_files(fs::path(item.path), *to);
  }
  return copy_file_clean(fs::path(item.path), dest);
}

// The relative name goes through safe_rel before it becomes part of a path, and a refused name
// ends the push before anything is created. For apps `src` is a folder whose files are copied one
// by one.
Result<void> FolderDevice::push(ContentType kind, const FileItem& item, const fs::path& src, const Ctx&) {
  if (encrypted_) {
    if (!key_) return model::fail(std::string(LOCKED_TEXT));
    return push_protected(*key_, kind, item, src);
  }
  auto rel = safe_rel(item.rel);
  if (!rel) return std::unexpected(rel.error());
  const fs::path target = fs::path(std::string(model::key(kind))) / *rel;
  // An app's target is itself the folder to fill, so it is opened whole. For other kinds the last
  // component is the file name: "a/b.jpg" opens "a" below the kind's folder and copies to "b.jpg"
  // there.
  if (kind == ContentType::Apps) {
    auto to = folder(target, true);
    if (!to) return std::unexpected(to.error());
    auto copied = copy_package_files(src, *to);
    if (!copied) forget_folders();
    return copied;
  }
  // Stored under such a name, the file would never be listed again: refused, not lost unseen.
  if (is_temp_name(target)) return model::fail(model::bad_path_text(item.rel));
  auto to = folder(target.parent_path(), true);
  if (!to) return std::unexpected(to.error());
  if (auto why = platform::copy_into(*to, target.filename(), src)) {
    forget_folders();
    return std::unexpected(io_error(why));
  }
  return {};
}

Result<void> FolderDevice::push_staged(ContentType kind, const FileItem& item, const fs::path& staged, const Ctx& ctx) {
  // A move fits only a single file stored as it is. Protected content has to be encrypted on the
  // way, and an app is a folder of files, so both take the copying path.
  if (encrypted_ || kind == ContentType::Apps) return push(kind, item, staged, ctx);
  auto rel = safe_rel(item.rel);
  if (!rel) return std::unexpected(rel.error());
  const fs::path target = fs::path(std::string(model::key(kind))) / *rel;
  if (is_temp_name(target)) return model::fail(model::bad_path_text(item.rel));
  auto to = folder(target.parent_path(), true);
  if (!to) return std::unexpected(to.error());
  if (auto why = platform::move_into(*to, target.filename(), staged)) {
    forget_folders();
    return std::unexpected(io_error(why));
  }
  return {};
}

// A backup without a record file gives an empty list of the kind, which lets write_records use the
// same path for the first write as for later ones.
Result<Records> FolderDevice::read_stored_records(ContentType kind) {
  if (encrypted_) {
    if (!key_) return model::fail(std::string(LOCKED_TEXT));
    return read_protected(*key_, kind);
  }
  auto bytes = read_plain(kind);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return Records::empty(kind);
  if (!platform::is_valid_utf8(**bytes)) return model::fail("Die Datei enthält keinen gültigen UTF-8-Text.");
  auto records = model::records_from_json_text(**bytes);
  if (!records) return std::unexpected(corrupt(records.error()));
  return records;
}

// An error and an absent value must stay apart: write_records takes absence as an empty store and
// writes only the new records, so an unreadable file reported as absent would be overwritten. The
// path is opened anew here, without the handles kept by folder().
Result<std::optional<std::string>> FolderDevice::read_plain(ContentType kind) const {
  auto root = platform::Folder::open(root_);
  if (!root) return std::unexpected(io_error(root.error()));
  auto dir = root->sub(model::key(kind), false);
  if (!dir && is_missing(dir.error())) return std::nullopt;
  if (!dir) return std::unexpected(stored_file_error(dir.error()));
  auto bytes = dir->read_regular(RECORDS_FILE);
  if (!bytes && bytes.error() == std::errc::no_such_file_or_directory) return std::nullopt;
  if (!bytes) return std::unexpected(stored_file_error(bytes.error()));
  return std::move(*bytes);
}

Result<Records> FolderDevice::read_records(ContentType kind, const Ctx&) { return read_stored_records(kind); }

Result<void> FolderDevice::write_plain(ContentType kind, const Records& all, const std::string& json) {
  auto dir = folder(model::key(kind), true);
  if (!dir) return std::unexpected(dir.error());
  // The export first, the record file last: stopped between the two, the record file still
  // lacks the new records, so the next run finds them new and writes both again.
  auto why = dir->write_replacing(model::export_file(kind), export_text(all));
  // Skipped when the export failed, so the record file is not touched then.
  if (!why) why = dir->write_replacing(RECORDS_FILE, json);
  if (why) {
    forget_folders();
    return std::unexpected(io_error(why));
  }
  return {};
}

// New records are appended without looking for duplicates: 2 stored and 3 new give 5 in the file,
// and the report counts the 3. Writing the same list twice stores it twice.
Result<WriteReport> FolderDevice::write_records(const Records& records, const Ctx&) {
  const ContentType kind = records.kind();
  auto stored = read_stored_records(kind);
  // Existing records that cannot be read stop the write here, before anything replaces them.
  if (!stored) return std::unexpected(stored.error());
  const Records all = merged(std::move(*stored), records);
  const std::string json = model::records_to_json(all);
  if (encrypted_) {
    // read_stored_records refused already without a key.
    const crypto::FileHeader header{std::string(model::key(kind)), std::string(RECORDS_FILE), json.size()};
    auto store = folder(STORE_FOLDER, true);
    if (!store) return std::unexpected(store.error());
    auto written = crypto::encrypt_to_file(*key_, header, json, *store,
                                           crypto::storage_name(*key_, model::key(kind), RECORDS_FILE));
    if (!written) {
      forget_folders();
      return std::unexpected(model::Error(written.error()));
    }
    // The index holds container headers with their content sizes, and the one built before this
    // write no longer matches.
    index_.reset();
  } else if (auto written = write_plain(kind, all, json); !written) {
    return std::unexpected(written.error());
  }
  return WriteReport{"", records.len(), 0};
}

}  // namespace velunor::devices::folder
