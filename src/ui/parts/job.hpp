#pragma once
// The result holder of one background action of the window: a running flag and a slot for at
// most one finished result. Copies share both.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace velunor::ui::parts {

template <class T>
class Job {
 public:
  Job() : cells_(std::make_shared<Cells>()) {}

  // Runs `work` (returning T) on a detached thread. A second start while one runs is not
  // refused: both store their result when done, the later replacing one not yet taken.
  // A thread that cannot be started ends the program (std::thread throws, nothing catches it).
  template <class F>
  void start(F work) {
    cells_->running.store(true);
    std::thread([cells = cells_, work = std::move(work)]() mutable {
      T result = work();
      {
        std::lock_guard lock(cells->mutex);
        cells->slot = std::move(result);
      }
      // Cleared only after the store, so a reader that sees false and then takes finds it.
      cells->running.store(false);
    }).detach();
  }

  bool is_running() const { return cells_->running.load(); }

  // Moves the result out; absent when there is none. Does not look at the running flag.
  std::optional<T> take() {
    std::lock_guard lock(cells_->mutex);
    return std::exchange(cells_->slot, std::nullopt);
  }

 private:
  struct Cells {
    std::atomic<bool> running{false};
    std::mutex mutex;
    std::optional<T> slot;
  };
  std::shared_ptr<Cells> cells_;
};

}  // namespace velunor::ui::parts
