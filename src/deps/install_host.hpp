#pragma once
// Everything the installation asks of the system, in one place: running programs (plainly, through
// PowerShell, with administrator rights), the signer check, and the lookups and detection of the
// components. The system's host reaches the real ones; tests put a scripted host in its place.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deps/components.hpp"
#include "proc/proc.hpp"

namespace velunor::deps {

class InstallHost {
 public:
  virtual ~InstallHost() = default;

  // A program with a time limit, no cancel flag and no line callback.
  virtual model::Result<proc::Output> run(const std::string& program,
                                          const std::vector<std::string>& args,
                                          std::chrono::seconds limit) = 0;
  virtual model::Result<proc::Output> powershell(const std::string& script,
                                                 std::chrono::seconds limit) = 0;
  // The elevated program's exit code, or a German text.
  virtual model::Result<std::int32_t> run_elevated(const std::string& program, const std::string& args,
                                                   std::chrono::seconds limit) = 0;
  // Whether `file` carries a valid Authenticode signature of exactly `publisher`.
  virtual bool signed_by(const std::filesystem::path& file, std::string_view publisher) = 0;

  // The package manager's program, when there is one.
  virtual std::optional<std::filesystem::path> winget() = 0;
  virtual std::optional<std::string> apple_service_state() = 0;
  virtual std::vector<UsbDevice> usb_devices() = 0;
  virtual std::optional<std::filesystem::path> adb_path() = 0;
  virtual std::optional<std::filesystem::path> ios_tool(std::string_view tool) = 0;
  virtual CompState detect(CompId id) = 0;
  virtual void pause(std::chrono::seconds how_long) = 0;
};

// The system's host. On a system without the Windows installer services, elevated runs answer
// as on a Windows machine where the program cannot be started, and there is no package manager.
class SystemHost : public InstallHost {
 public:
  // `trust_roots` (a PEM file) replaces the system's authorities for the signer check when given.
  explicit SystemHost(std::filesystem::path trust_roots = {}) : trust_roots_(std::move(trust_roots)) {}

  model::Result<proc::Output> run(const std::string& program, const std::vector<std::string>& args,
                                  std::chrono::seconds limit) override;
  model::Result<proc::Output> powershell(const std::string& script, std::chrono::seconds limit) override;
  model::Result<std::int32_t> run_elevated(const std::string& program, const std::string& args,
                                           std::chrono::seconds limit) override;
  bool signed_by(const std::filesystem::path& file, std::string_view publisher) override;
  std::optional<std::filesystem::path> winget() override;
  std::optional<std::string> apple_service_state() override;
  std::vector<UsbDevice> usb_devices() override;
  std::optional<std::filesystem::path> adb_path() override;
  std::optional<std::filesystem::path> ios_tool(std::string_view tool) override;
  CompState detect(CompId id) override;
  void pause(std::chrono::seconds how_long) override;

 private:
  std::filesystem::path trust_roots_;
};

}  // namespace velunor::deps
