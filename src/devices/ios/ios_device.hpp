#pragma once
// The iPhone behind the device interface: what it gives and takes, the notices before a
// transfer, and the queue of records for the one final write.
//
// Records are read from the read backup, made once per object (see ensure_read_backup and
// records.hpp).
//
// Not in this build yet, each answering with its own "not yet" text: pictures and videos over
// the file service (list_files, pull, push), and the final write that backs the iPhone up, edits
// and restores it (finish keeps only its first rule: calendar entries are dropped when the
// iPhone is nearly full).
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "devices/ios/discover.hpp"
#include "devices/mod/device.hpp"

namespace velunor::devices::ios {

inline constexpr std::string_view FILES_NOT_YET =
    "Bilder und Videos des iPhones kann diese Fassung des Programms noch nicht übertragen.";
inline constexpr std::string_view WRITE_NOT_YET =
    "Das Schreiben ins iPhone fehlt dieser Fassung des Programms noch. Am iPhone wurde nichts verändert.";

class IosDevice final : public Device {
 public:
  // Reads once whether the iPhone's local backups are encrypted (an unreadable answer counts as
  // not encrypted). Fails with BAD_UDID when the description's serial is no valid UDID: the
  // object names and deletes a folder by it.
  static Result<std::unique_ptr<IosDevice>> open(DeviceInfo info);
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
  IosDevice(DeviceInfo info, std::filesystem::path backup_dir, bool encrypted);

  DeviceInfo info_;
  std::filesystem::path backup_dir_;
  bool encrypted_ = false;      // WillEncrypt at open; not asked again for this object
  bool backup_done_ = false;    // the read backup exists in backup_dir_
  std::vector<Records> pending_;
};

}  // namespace velunor::devices::ios
