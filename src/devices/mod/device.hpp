#pragma once
// The one interface behind which every source and target sits, and the values that cross it.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/content.hpp"
#include "model/error.hpp"
#include "model/records.hpp"

namespace velunor::devices {

using model::ContentType;
using model::Error;
using model::ErrorKind;
using model::FileItem;
using model::Records;
using model::Result;

enum class DeviceKind : std::uint8_t { Adb = 0, Ios = 1, Wpd = 2, Folder = 3 };

std::string_view kind_label(DeviceKind kind);

// Ready, or Attention with an instruction for the user; a device in Attention cannot be chosen.
struct DevState {
  enum class Kind : std::uint8_t { Ready, Attention };
  Kind kind = Kind::Ready;
  std::string text;

  static DevState ready() { return {}; }
  static DevState attention(std::string text) { return {Kind::Attention, std::move(text)}; }
  bool is_ready() const { return kind == Kind::Ready; }
  // "Ready", or "Attention" with the quoted text in parentheses, as the probe prints it.
  std::string debug_text() const;

  bool operator==(const DevState&) const = default;
};

struct DeviceInfo {
  std::string id;  // adb serial, iPhone UDID, portable-device id or folder path
  std::string name;
  std::string model;
  std::string system;
  std::string serial;  // hardware serial for merging one phone seen twice; empty: never merged
  DevState state;
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;
  DeviceKind kind = DeviceKind::Adb;

  bool operator==(const DeviceInfo&) const = default;
};

enum class NoticeLevel : std::uint8_t { Info = 0, Warning = 1, Blocking = 2 };

struct Notice {
  std::string text;
  NoticeLevel level = NoticeLevel::Info;

  bool operator==(const Notice&) const = default;
};

struct Support {
  enum class Kind : std::uint8_t { Yes = 0, Hint = 1, No = 2 };
  Kind kind = Kind::Yes;
  std::string text;

  static Support yes() { return {}; }
  static Support hint(std::string t) { return {Kind::Hint, std::move(t)}; }
  static Support no(std::string t) { return {Kind::No, std::move(t)}; }
  bool is_yes() const { return kind == Kind::Yes; }
  bool is_hint() const { return kind == Kind::Hint; }
  bool is_no() const { return kind == Kind::No; }

  bool operator==(const Support&) const = default;
};

struct WriteReport {
  std::string note;
  std::uint64_t written = 0;
  std::uint64_t skipped = 0;

  bool operator==(const WriteReport&) const = default;
};

enum class Role : std::uint8_t { Source = 0, Target = 1 };

// Progress context of one worker step. Copies share the cells; cancelling is never undone.
class Ctx {
 public:
  Ctx() : cells_(std::make_shared<Cells>()) {}

  void say(std::string text) const {
    std::lock_guard lock(cells_->status_mutex);
    cells_->status = std::move(text);
  }
  // Stored exactly as given; absent means indeterminate.
  void progress(std::optional<float> fraction) const {
    std::lock_guard lock(cells_->progress_mutex);
    cells_->progress = fraction;
  }
  void set_remaining(std::optional<std::uint64_t> seconds) const {
    std::lock_guard lock(cells_->remaining_mutex);
    cells_->remaining = seconds;
  }
  bool canceled() const { return cells_->cancel.load(std::memory_order_relaxed); }

  // What the window reads and sets.
  void cancel() const { cells_->cancel.store(true, std::memory_order_relaxed); }
  std::string status() const {
    std::lock_guard lock(cells_->status_mutex);
    return cells_->status;
  }
  std::optional<float> fraction() const {
    std::lock_guard lock(cells_->progress_mutex);
    return cells_->progress;
  }
  std::optional<std::uint64_t> remaining() const {
    std::lock_guard lock(cells_->remaining_mutex);
    return cells_->remaining;
  }

 private:
  struct Cells {
    std::atomic<bool> cancel{false};
    mutable std::mutex status_mutex;
    std::string status;
    mutable std::mutex progress_mutex;
    std::optional<float> progress;
    mutable std::mutex remaining_mutex;
    std::optional<std::uint64_t> remaining;
  };
  std::shared_ptr<Cells> cells_;
};

// One kind's outcome of a device's final step: entries written, or why not.
using FinishEntry = std::pair<ContentType, model::Result<std::uint64_t>>;

class Device {
 public:
  virtual ~Device() = default;

  virtual const DeviceInfo& info() const = 0;
  virtual std::vector<Notice> checks(Role role, const Ctx& ctx) = 0;
  virtual Support can_read(ContentType kind) = 0;
  virtual Support can_write(ContentType kind) = 0;
  // True only when every listed file's path is a readable local file (never for apps).
  virtual bool reads_directly() const { return false; }
  virtual Result<std::vector<FileItem>> list_files(ContentType kind, const Ctx& ctx) = 0;
  virtual Result<void> pull(ContentType kind, const FileItem& item, const std::filesystem::path& dest,
                            const Ctx& ctx) = 0;
  virtual Result<void> push(ContentType kind, const FileItem& item, const std::filesystem::path& src,
                            const Ctx& ctx) = 0;
  // Pushes a file that the transfer pulled into its staging folder and removes afterwards: the
  // file is the target's to take, so a target that keeps files on this computer may move it into
  // place instead of writing its bytes a second time. Otherwise the same as push.
  virtual Result<void> push_staged(ContentType kind, const FileItem& item, const std::filesystem::path& staged,
                                   const Ctx& ctx) {
    return push(kind, item, staged, ctx);
  }
  virtual void finish_files(ContentType /*kind*/, const Ctx& /*ctx*/) {}
  virtual std::vector<FinishEntry> finish(const Ctx& /*ctx*/) { return {}; }
  virtual Result<Records> read_records(ContentType kind, const Ctx& ctx) = 0;
  virtual Result<WriteReport> write_records(const Records& records, const Ctx& ctx) = 0;
};

using DevicePtr = std::unique_ptr<Device>;

}  // namespace velunor::devices
