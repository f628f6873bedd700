#pragma once
// Opening a device by its description: the one place that knows every back end. It sits above
// them all, so that the interface itself stays a leaf that back ends and their tests link alone.
#include "devices/mod/device.hpp"

namespace velunor::devices {

// Opens the back end that the description's kind names.
Result<DevicePtr> open(const DeviceInfo& info);

}  // namespace velunor::devices
