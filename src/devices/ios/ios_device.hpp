#pragma once
// The iPhone behind the device interface: what it gives and takes, the notices before a
// transfer, pictures and videos over the file service (media.cpp), and the queue of records for
// the one final write (final_write.hpp).
//
// Records are read from the read backup, made once per object (see ensure_read_backup and
// records.hpp).
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "devices/ios/discover.hpp"
#include "devices/ios_write/session.hpp"
#include "devices/mod/device.hpp"
#include "platform/afc.hpp"

namespace velunor::devices::ios {

inline constexpr std::string_view WALK_STATUS = "Geräteinhalt wird gelesen...";
// Where pushed pictures and videos land.
inline constexpr std::string_view PUSH_FOLDER = "/DCIM/100APPLE";
inline constexpr std::size_t COPY_BUFFER = 1048576;

// The source check's notice when the iPhone's backups carry a password; the setup page offers the
// password's removal for this notice alone.
inline constexpr std::string_view PASSWORD_NOTICE =
    "Backups dieses iPhones sind mit einem Passwort geschützt. Geben Sie unten Ihr Passwort zur Verschlüsselung des "
    "iPhone Backups ein.";

class IosDevice final : public Device {
 public:
  // Reads once whether the iPhone's local backups are encrypted (an unreadable answer counts as
  // not encrypted). Fails with BAD_UDID when the description's serial is no valid UDID: the
  // object names and deletes a folder by it. Pictures and videos go through `files`.
  static Result<std::unique_ptr<IosDevice>> open(DeviceInfo info,
                                                 platform::afc::Service& files = platform::afc::system());
  // The same for devices::open.
  static Result<DevicePtr> create(DeviceInfo info);

  // Deletes the read backup when this object made one.
  ~IosDevice() override;
  IosDevice(const IosDevice&) = delete;
  IosDevice& operator=(const IosDevice&) = delete;

  const DeviceInfo& info() const override { return info_; }
  std::vector<Notice> checks(Role role, const Ctx& ctx) override;
  Support can_read(ContentType kind) override;
  Support can_write(ContentType kind) override;
  Result<std::vector<FileItem>> list_files(ContentType kind, const Ctx& ctx) override;
  Result<void> pull(ContentType kind, const FileItem& item, const std::filesystem::path& dest,
                    const Ctx& ctx) override;
  Result<void> push(ContentType kind, const FileItem& item, const std::filesystem::path& src,
                    const Ctx& ctx) override;
  std::vector<FinishEntry> finish(const Ctx& ctx) override;
  // The same with these writers in place of the program's.
  std::vector<FinishEntry> finish(const Ctx& ctx, const ios_write::Writers& writers);
  Result<Records> read_records(ContentType kind, const Ctx& ctx) override;
  Result<WriteReport> write_records(const Records& records, const Ctx& ctx) override;

  // The UDID every tool run of this object names (the description's serial).
  const std::string& udid() const { return info_.serial; }
  bool encrypted() const { return encrypted_; }

  // The read backup, made once per object into backup_dir() on the first call: refused at once
  // when the local backups are encrypted now, the backup tool's failure otherwise (the partial
  // backup is then removed, and the next call tries again). Gives the backup's root, the folder
  // with its Manifest.db.
  Result<std::filesystem::path> ensure_read_backup(const Ctx& ctx);
  // data folder / "iphone-kopien" / UDID.
  const std::filesystem::path& backup_dir() const { return backup_dir_; }
  bool backup_done() const { return backup_done_; }

  // The queued records, one entry per accepted write_records call in call order; the queue is
  // empty afterwards.
  std::vector<Records> take_pending();
  std::size_t pending_count() const { return pending_.size(); }

 private:
  IosDevice(DeviceInfo info, std::filesystem::path backup_dir, bool encrypted, platform::afc::Service& files);

  DeviceInfo info_;
  platform::afc::Service& files_;
  std::filesystem::path backup_dir_;
  bool encrypted_ = false;      // WillEncrypt at open; not asked again for this object
  bool backup_done_ = false;    // the read backup exists in backup_dir_
  std::vector<Records> pending_;
};

}  // namespace velunor::devices::ios
