#pragma once
// The iPhone behind the device interface. This build has no iPhone access yet: the device
// answers as on a computer without the iPhone tools (nothing found, nothing readable), while
// its capability tables, its record queue and its final-step rules are those of the real one.
#include <map>
#include <string>
#include <vector>

#include "devices/mod/device.hpp"

namespace velunor::devices::ios {

inline constexpr std::string_view TOOLS_MISSING = "Die iPhone-Werkzeuge fehlen noch.";

class IosDevice final : public Device {
 public:
  // Fails only with the system's text when the device's runtime cannot be built.
  static Result<DevicePtr> create(DeviceInfo info);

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

  bool encrypted() const { return encrypted_; }
  std::size_t pending_count() const { return pending_.size(); }

 private:
  explicit IosDevice(DeviceInfo info) : info_(std::move(info)) {}

  DeviceInfo info_;
  bool encrypted_ = false;  // local backups protected by a password (WillEncrypt)
  std::vector<Records> pending_;  // queued for the one final write
};

// Lists attached iPhones by UDID. The cache maps UDID to a Ready description kept across calls.
// Without the iPhone tools it returns an empty list and leaves the cache as it is.
std::vector<DeviceInfo> discover(std::map<std::string, DeviceInfo>& cache);

}  // namespace velunor::devices::ios
