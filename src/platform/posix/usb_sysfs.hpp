#pragma once
// The USB list as sysfs gives it, with the folder to read it from for tests.
#include <filesystem>
#include <vector>

#include "platform/usb.hpp"

namespace velunor::platform {

inline constexpr const char* SYSFS_USB_DEVICES = "/sys/bus/usb/devices";

// Every device below `root` (a sysfs device folder), ordered by its port path; empty when the
// folder cannot be read. Linux needs no vendor driver for a phone (the tools talk to the device
// through usbfs), so `error` is always 0 here.
std::vector<UsbDevice> usb_devices(const std::filesystem::path& root);

}  // namespace velunor::platform
