#pragma once
// The attached USB devices, described the way the Windows device list describes them.
#include <cstdint>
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

// Every attached device, in a stable order; empty when the system's list cannot be read.
std::vector<UsbDevice> usb_devices();

}  // namespace velunor::platform
