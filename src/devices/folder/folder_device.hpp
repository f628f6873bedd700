#pragma once
// A backup folder behind the device interface: the plain layout, readable with ordinary tools,
// and the protected layout of a backup with password, where every file is an encrypted container.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/container.hpp"
#include "devices/folder/keys.hpp"
#include "devices/folder/manifest.hpp"
#include "devices/mod/device.hpp"
#include "platform/file.hpp"

namespace velunor::devices::folder {

inline constexpr std::string_view RECORDS_FILE = "daten.json";
inline constexpr std::string_view STORE_FOLDER = "daten";
inline constexpr std::string_view BOOKMARKS_TEXT = "Lesezeichen sind nicht Teil eines Backups.";
inline constexpr std::string_view LOCKED_TEXT = "Das Backup ist passwortgeschützt. Geben Sie zuerst das Passwort ein.";
inline constexpr std::string_view PROTECTED_TEXT = "Das Backup ist passwortgeschützt und verschlüsselt.";
// Why a stored file in the place of a record file is damaged although it may hold valid JSON.
inline constexpr std::string_view NOT_A_FILE_TEXT =
    "Keine gewöhnliche Datei, sondern eine Verknüpfung, eine Pipe oder ein Gerät.";

// The description of a backup folder as the window lists it.
DeviceInfo info_for(const std::filesystem::path& folder, const Manifest& m);

// The backups directly below `folder` (entries holding a readable manifest), newest first; equal
// times keep the folder's listing order. `total_bytes` holds each backup's size.
std::vector<std::pair<DeviceInfo, Manifest>> list_backups(const std::filesystem::path& folder);

// One stored container of a protected backup: its header and where it lies.
struct Entry {
  crypto::FileHeader header;
  std::filesystem::path path;
};

class FolderDevice final : public Device {
 public:
  // Opens the folder, creating it when missing. A folder without manifest is an empty plain backup.
  static Result<std::unique_ptr<FolderDevice>> open(const std::filesystem::path& root);

  // Makes `path` a backup: creates the folder and writes a new manifest (replacing an existing
  // one; stored content is not touched). With a password the key is derived and cached.
  static Result<DeviceInfo> create(const std::filesystem::path& path, const std::string& name,
                                   const std::string& device, const std::optional<std::string>& password);

  const DeviceInfo& info() const override { return info_; }
  std::vector<Notice> checks(Role role, const Ctx& ctx) override;
  Support can_read(ContentType kind) override;
  Support can_write(ContentType kind) override;
  bool reads_directly() const override { return !encrypted_; }
  Result<std::vector<FileItem>> list_files(ContentType kind, const Ctx& ctx) override;
  Result<void> pull(ContentType kind, const FileItem& item, const std::filesystem::path& dest,
                    const Ctx& ctx) override;
  Result<void> push(ContentType kind, const FileItem& item, const std::filesystem::path& src,
                    const Ctx& ctx) override;
  // Into a plain backup the staged file is moved into place (renamed where it lies on the same
  // volume), so a restore writes each byte once.
  Result<void> push_staged(ContentType kind, const FileItem& item, const std::filesystem::path& staged,
                           const Ctx& ctx) override;
  Result<Records> read_records(ContentType kind, const Ctx& ctx) override;
  Result<WriteReport> write_records(const Records& records, const Ctx& ctx) override;

  // The kind's daten.json in the plain layout.
  std::filesystem::path records_file(ContentType kind) const;
  Result<Records> read_stored_records(ContentType kind);

  // Protected layout.
  std::filesystem::path encrypted_path(const Key& key, ContentType kind, std::string_view rel) const;
  const std::vector<Entry>& ensure_index(const Key& key);
  Result<void> encrypt_file(const Key& key, ContentType kind, const std::string& rel,
                            const std::filesystem::path& src);
  Result<void> decrypt_to(const Key& key, const std::filesystem::path& container,
                          const std::filesystem::path& dest);

  const std::filesystem::path& root() const { return root_; }
  bool encrypted() const { return encrypted_; }
  // Containers that failed to open when the index was last built.
  std::uint64_t damaged() const { return damaged_; }

 private:
  FolderDevice(std::filesystem::path root, DeviceInfo info, bool encrypted, std::optional<Key> key)
      : root_(std::move(root)), info_(std::move(info)), encrypted_(encrypted), key_(std::move(key)) {}

  std::filesystem::path kind_dir(ContentType kind) const;
  // The folder `rel` below the root ("" the root itself), reached without following a link.
  Result<platform::Folder> folder(const std::filesystem::path& rel, bool create) const;
  // Drops the folders kept open by folder(), after a failure that may mean they are gone.
  void forget_folders() const;
  // The bytes of a kind's daten.json in the plain layout; absent when there is none.
  Result<std::optional<std::string>> read_plain(ContentType kind) const;
  Result<void> write_plain(ContentType kind, const Records& merged, const std::string& json);

  Result<std::vector<FileItem>> list_protected(const Key& key, ContentType kind);
  Result<void> pull_protected(const Key& key, ContentType kind, const FileItem& item,
                              const std::filesystem::path& dest);
  Result<void> push_protected(const Key& key, ContentType kind, const FileItem& item,
                              const std::filesystem::path& src);
  Result<Records> read_protected(const Key& key, ContentType kind);

  std::filesystem::path root_;
  DeviceInfo info_;
  std::optional<std::vector<Entry>> index_;
  std::uint64_t damaged_ = 0;
  bool encrypted_ = false;
  std::optional<Key> key_;
  mutable std::optional<platform::Folder> root_dir_;
  mutable std::optional<std::pair<std::filesystem::path, platform::Folder>> cached_;
};

}  // namespace velunor::devices::folder
