#pragma once
// Here the service is the device multiplexer usbmuxd, which udev starts when an Apple device is
// plugged in and which ends when the last one leaves. Where to look for it, for tests.
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace velunor::platform {

struct MuxPlaces {
  // "UNIX:" and a socket path, or "host:port" for a TCP multiplexer (the form of
  // USBMUXD_SOCKET_ADDRESS, which the iPhone tools read as well).
  std::string address;
  // Where an installed multiplexer program would lie.
  std::vector<std::filesystem::path> programs;

  // USBMUXD_SOCKET_ADDRESS when set, else "UNIX:/var/run/usbmuxd"; the usual program folders.
  static MuxPlaces system();
};

// Opens a connection to the multiplexer at `address` (the form of MuxPlaces::address) and closes
// it again: no error when it takes connections, else the system's reason (an address of neither
// form gives std::errc::invalid_argument).
std::error_code connect_mux(const std::string& address);

// "Running" when the multiplexer accepts a connection, "Stopped" when it does not but its program
// is installed, absent when it is not installed.
std::optional<std::string> apple_service_state(const MuxPlaces& places);

}  // namespace velunor::platform
