#pragma once
// The desktop's own dialog for choosing a folder. Here zenity's folder selection; a desktop
// without it (or without a display) answers NoDialog, and the caller asks for a typed path.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

namespace velunor::platform {

struct FolderPick {
  enum class Outcome : std::uint8_t { Chosen, Cancelled, NoDialog };
  Outcome outcome = Outcome::Cancelled;
  std::filesystem::path folder;  // Chosen only
};

class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  // Shows the dialog opened at `start` with the window title `title` and waits until the user
  // has chosen or closed it. Blocks: call it off the window thread.
  virtual FolderPick pick(const std::filesystem::path& start, std::string_view title) = 0;
};

// The desktop's dialog; safe to use from several threads.
std::shared_ptr<FolderPicker> system_folder_picker();

}  // namespace velunor::platform
