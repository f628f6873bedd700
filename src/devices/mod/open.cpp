/*
 * Picks the back end from the description's kind and returns its result; a kind without a case of
 * its own ends at the Android one.
 */
#include "devices/ios/ios_device.hpp"
#include "devices/mod/backends.hpp"
#include "devices/mod/device.hpp"

namespace velunor::devices {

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
