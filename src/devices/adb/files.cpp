// Files under /sdcard and apps with their package files.
#include "devices/adb/adb_device.hpp"

namespace velunor::devices::adb {

Result<std::vector<FileItem>> AdbDevice::list_files(ContentType, const Ctx&) { return std::vector<FileItem>{}; }
Result<std::vector<FileItem>> AdbDevice::list_apps(const Ctx&) { return std::vector<FileItem>{}; }
Result<void> AdbDevice::pull(ContentType, const FileItem&, const std::filesystem::path&, const Ctx&) {
  return model::fail("Noch nicht verfügbar.");
}
Result<void> AdbDevice::push(ContentType, const FileItem&, const std::filesystem::path&, const Ctx&) {
  return model::fail("Noch nicht verfügbar.");
}
Result<void> AdbDevice::push_app(const std::filesystem::path&) { return model::fail("Noch nicht verfügbar."); }
void AdbDevice::finish_files(ContentType, const Ctx&) {}

}  // namespace velunor::devices::adb
