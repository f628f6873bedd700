#pragma once
// The result holder of one background action of the window: a running flag and a slot for at
// most one finished result. Copies share both until one of them starts a run.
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

  // Runs `work` (returning T) on a detached thread. Each start gets a fresh flag and slot: a run
  // started earlier, still under way, stores into its own cells, which nobody reads any more, so
  // an outdated result never replaces a newer one; a result not yet taken is dropped.
  // A thread that cannot be started ends the program (std::thread throws, nothing catches it).
  template <class F>
  void start(F work) {
    start(std::move(work), [](auto run) { std::thread(std::move(run)).detach(); });
  }
  // The same with `spawn`, which runs the function it is given on a thread of its own.
  template <class F, class Spawn>
  void start(F work, Spawn&& spawn) {
    cells_ = std::make_shared<Cells>();
    cells_->running.store(true);
    spawn([cells = cells_, work = std::move(work)]() mutable {
      T result = work();
      {
        std::lock_guard lock(cells->mutex);
        cells->slot = std::move(result);
      }
      // Cleared only after the store, so a reader that sees false and then takes finds it.
      cells->running.store(false);
    });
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
