#pragma once
// The attached USB devices, described the way the Windows device list describes them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velunor::platform {

struct UsbDevice {
  std::string id;          // "USB\VID_xxxx&PID_xxxx\" and the serial (or the port path without one)
  std::string name;        // the product name the device reports
  std::string compatible;  // "USB\Class_xx&SubClass_xx&Prot_xx", "USB\Class_xx&SubClass_xx", "USB\Class_xx" per interface, joined with ","
  std::uint32_t error = 0; // configuration-manager problem code; 0 means no problem

  bool operator==(const UsbDevice&) const = default;
};

inline constexpr const char* SYSFS_USB_DEVICES = "/sys/bus/usb/devices";

// Every device below `root` (a sysfs device folder), ordered by its port path; empty when the
// folder cannot be read. Linux needs no vendor driver for a phone (the tools talk to the device
// through usbfs), so `error` is always 0 here.
std::vector<UsbDevice> usb_devices(const std::filesystem::path& root = SYSFS_USB_DEVICES);

}  // namespace velunor::platform
