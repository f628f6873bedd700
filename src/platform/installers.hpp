#pragma once
// The system services that install software and vouch for its publisher: Windows Installer
// ("msiexec.exe"), the driver store ("pnputil.exe"), the service control ("net.exe"), the package
// manager ("winget.exe"), the prompt for administrator rights, and Authenticode signatures.
// Where the system has none of the Windows ones, the stand-ins answer as a Windows machine on
// which they are missing; the signature check has a real equivalent everywhere.
#include <filesystem>
#include <string>
#include <vector>

namespace velunor::platform {

struct Command {
  std::string program;
  std::vector<std::string> args;
};

// Whether msiexec.exe, pnputil.exe, net.exe and elevated runs exist here.
bool has_windows_installers();

// Whether the Windows package manager can exist here (it is then looked up in PATH).
bool has_package_manager();

// A run that exits with 0 only when the primary Authenticode signature of `file` (the one whose
// signer `signature_extract` yields; nested ones do not count) is valid and its certificate chain
// leads to a trusted authority: those of `trust_roots` (a PEM file) when given, else the system's.
Command signature_check(const std::filesystem::path& file, const std::filesystem::path& trust_roots);

// A run that writes the signature of `file` (PKCS#7, DER) to `out`, so that its signer can be read.
Command signature_extract(const std::filesystem::path& file, const std::filesystem::path& out);

}  // namespace velunor::platform
