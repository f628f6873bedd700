// The folder dialog through zenity, GNOME's dialog tool, which prints the chosen folder on
// standard output and ends with 0, or with 1 when the user closed the dialog.
#include "platform/folder_picker.hpp"

#include <string>
#include <thread>
#include <vector>

#include "platform/env.hpp"
#include "platform/process.hpp"

namespace velunor::platform {

namespace {

std::string read_all(PipeReader& pipe) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const std::ptrdiff_t n = pipe.read(buffer, sizeof buffer);
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

class ZenityPicker final : public FolderPicker {
 public:
  FolderPick pick(const std::filesystem::path& start, std::string_view title) override {
    // Without a display the tool cannot show anything and would only fail.
    if (!get_env("DISPLAY") && !get_env("WAYLAND_DISPLAY")) return {FolderPick::Outcome::NoDialog, {}};
    // The trailing separator opens the dialog inside the folder instead of selecting it in its parent.
    std::string at = start.native();
    if (!at.empty() && at.back() != '/') at += '/';
    auto child = Child::start("zenity", {"--file-selection", "--directory", "--title=" + std::string(title),
                                         "--filename=" + at});
    if (!child) return {FolderPick::Outcome::NoDialog, {}};
    PipeReader out = child->take_stdout();
    PipeReader err = child->take_stderr();
    // The toolkit's warnings go to standard error; read on so that a full pipe never stops the dialog.
    std::thread drain([&err] { read_all(err); });
    std::string chosen = read_all(out);
    drain.join();
    const ExitStatus status = child->wait();
    while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r')) chosen.pop_back();
    if (status.code == 0 && !chosen.empty()) return {FolderPick::Outcome::Chosen, std::filesystem::path(chosen)};
    if (status.code == 1 || status.code == 0) return {FolderPick::Outcome::Cancelled, {}};
    // Anything else means the tool could not show its dialog (no usable display, say).
    return {FolderPick::Outcome::NoDialog, {}};
  }
};

}  // namespace

std::shared_ptr<FolderPicker> system_folder_picker() {
  static const std::shared_ptr<FolderPicker> picker = std::make_shared<ZenityPicker>();
  return picker;
}

}  // namespace velunor::platform
