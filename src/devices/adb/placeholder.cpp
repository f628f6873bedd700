// Stand-in until this back end exists: answers as a device that holds and takes nothing.
#include "devices/mod/backends.hpp"

namespace velunor::devices::adb {
namespace {

// Callers that ask can_read or can_write first get a refusal with its reason; those that go
// straight to a transfer get the same words as an error.
class Placeholder final : public Device {
 public:
  explicit Placeholder(DeviceInfo info) : info_(std::move(info)) {}
  const DeviceInfo& info() const override { return info_; }
  std::vector<Notice> checks(Role, const Ctx&) override { return {}; }
  Support can_read(ContentType) override { return Support::no("Noch nicht verfügbar."); }
  Support can_write(ContentType) override { return Support::no("Noch nicht verfügbar."); }
  Result<std::vector<FileItem>> list_files(ContentType, const Ctx&) override { return model::fail("Noch nicht verfügbar."); }
  Result<void> pull(ContentType, const FileItem&, const std::filesystem::path&, const Ctx&) override {
    return model::fail("Noch nicht verfügbar.");
  }
  Result<void> push(ContentType, const FileItem&, const std::filesystem::path&, const Ctx&) override {
    return model::fail("Noch nicht verfügbar.");
  }
  // Unlike list_files this succeeds, with an empty set of the kind asked, so a caller sees no
  // records rather than a failure.
  Result<Records> read_records(ContentType kind, const Ctx&) override { return Records::empty(kind); }
  Result<WriteReport> write_records(const Records&, const Ctx&) override { return model::fail("Noch nicht verfügbar."); }

 private:
  // Held by value: the reference that info() returns stays valid only as long as this device
  // lives.
  DeviceInfo info_;
};

}  // namespace

DevicePtr open_device(DeviceInfo info) { return std::make_unique<Placeholder>(std::move(info)); }

}  // namespace velunor::devices::adb
