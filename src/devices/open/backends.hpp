#pragma once
// How devices::open reaches each back end.
#include "devices/mod/device.hpp"

namespace velunor::devices::adb {
DevicePtr open_device(DeviceInfo info);  // never fails
}
namespace velunor::devices::wpd {
DevicePtr open_device(DeviceInfo info);  // never fails
}
namespace velunor::devices::folder {
Result<DevicePtr> open_device(const DeviceInfo& info);  // the folder at info.id, created when missing
}
