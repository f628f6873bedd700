#pragma once
// An Android phone over the debug bridge behind the Device interface.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devices/adb/records.hpp"
#include "devices/mod/device.hpp"

namespace velunor::devices::adb {

inline constexpr std::string_view PHONE_SCRIPT = "/data/local/tmp/tuvik.sh";

class AdbDevice final : public Device {
 public:
  explicit AdbDevice(DeviceInfo info) : info_(std::move(info)) {}

  const DeviceInfo& info() const override { return info_; }
  std::vector<Notice> checks(Role role, const Ctx& ctx) override;
  Support can_read(ContentType kind) override;
  Support can_write(ContentType kind) override;
  Result<std::vector<FileItem>> list_files(ContentType kind, const Ctx& ctx) override;
  Result<void> pull(ContentType kind, const FileItem& item, const std::filesystem::path& dest,
                    const Ctx& ctx) override;
  Result<void> push(ContentType kind, const FileItem& item, const std::filesystem::path& src,
                    const Ctx& ctx) override;
  void finish_files(ContentType kind, const Ctx& ctx) override;
  Result<Records> read_records(ContentType kind, const Ctx& ctx) override;
  Result<WriteReport> write_records(const Records& records, const Ctx& ctx) override;

  // Pushes the script to the phone, runs it there and returns standard output, a line feed and
  // standard error. Two scripts for one phone must not run at the same time.
  Result<std::string> run_script(std::string_view script, std::uint64_t limit_s);
  Result<std::vector<Row>> query(std::string_view uri, const std::vector<std::string>& columns);

  Result<std::vector<model::Contact>> read_contacts();
  Result<std::vector<model::Event>> read_events();
  Result<std::vector<model::Message>> read_messages();
  Result<std::vector<model::CallEntry>> read_calls();
  Result<std::string> pick_calendar();

  Result<std::vector<FileItem>> list_apps(const Ctx& ctx);
  Result<void> push_app(const std::filesystem::path& folder);

 private:
  const std::string& serial() const { return info_.id; }
  Result<std::uint64_t> count(ContentType kind);

  DeviceInfo info_;
  std::optional<std::vector<std::pair<std::uint64_t, std::string>>> files_;
  bool media_pushed_ = false;
};

// Readers of the check commands' output.
std::size_t count_users(std::string_view dumpsys_user);
bool company_managed(std::string_view dumpsys_device_policy);
bool screen_off(std::string_view dumpsys_power);
bool memory_card(std::string_view ls_storage);

}  // namespace velunor::devices::adb
