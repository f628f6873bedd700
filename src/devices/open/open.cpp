/*
 * Turns a device description into an owned device object, switching on its kind. The small
 * functions ahead of the switch wrap each back end's constructor or factory, so the switch needs
 * no concrete type except the iPhone one. The folder and iPhone routes can return an error.
 */
#include "devices/open/open.hpp"

#include "devices/adb/adb_device.hpp"
#include "devices/folder/folder_device.hpp"
#include "devices/ios/ios_device.hpp"
#include "devices/open/backends.hpp"
#include "devices/wpd/wpd_device.hpp"

namespace velunor::devices {

namespace adb {
DevicePtr open_device(DeviceInfo info) { return std::make_unique<AdbDevice>(std::move(info)); }
}  // namespace adb

namespace wpd {
DevicePtr open_device(DeviceInfo info) { return std::make_unique<WpdDevice>(std::move(info)); }
}  // namespace wpd

namespace folder {
Result<DevicePtr> open_device(const DeviceInfo& info) {
  auto dev = FolderDevice::open(std::filesystem::path(info.id));
  if (!dev) return std::unexpected(dev.error());
  // Moving the pointer out hands over ownership and widens it to the interface type.
  return DevicePtr(std::move(*dev));
}
}  // namespace folder

Result<DevicePtr> open(const DeviceInfo& info) {
  switch (info.kind) {
    case DeviceKind::Ios: return ios::IosDevice::create(info);
    case DeviceKind::Wpd: return wpd::open_device(info);
    case DeviceKind::Folder: return folder::open_device(info);
    case DeviceKind::Adb: break;
  }
  return adb::open_device(info);
}

}  // namespace velunor::devices
