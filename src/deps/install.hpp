#pragma once
// Installing each of the four components by its own way and detecting it again; every step is
// reported in the status table, ending in Ready or Failed.
#include <string>

#include "deps/components.hpp"
#include "deps/download.hpp"
#include "deps/install_host.hpp"

namespace velunor::deps {

// Where the components come from and what vouches for them.
struct Sources {
  std::string android_tools = "https://dl.google.com/android/repository/platform-tools-latest-windows.zip";
  std::string ios_tools =
      "https://github.com/libimobiledevice-win32/imobiledevice-net/releases/download/v1.3.17/"
      "libimobiledevice.1.2.1-r1122-win-x64.zip";
  std::string apple_package =
      "https://swcdn.apple.com/content/downloads/20/49/047-76422/qcw2a7028lr8yp4rdkrfyzkvlhi9q1gg2g/"
      "AppleMobileDeviceSupport64.msi";
  std::string itunes_installer = "https://www.apple.com/itunes/download/win64";
  std::string usb_driver = "https://dl.google.com/android/repository/latest_usb_driver_windows.zip";

  // SHA-256 of exactly those two downloads. Until a digest has been taken from a trusted copy
  // of the file, it is none that a file can have, so the check fails closed.
  std::string ios_tools_sha256 = std::string(64, '0');
  std::string apple_package_sha256 = std::string(64, '0');

  // Common names of the signing certificates.
  std::string android_publisher = "Google LLC";
  std::string usb_driver_publisher = "Microsoft Windows Hardware Compatibility Publisher";

  Transport transport;
};

// Installs one component with the program's sources on the system's host.
void install(CompId id, DepStatus status);
void install(CompId id, DepStatus status, const Sources& sources, InstallHost& host);

}  // namespace velunor::deps
