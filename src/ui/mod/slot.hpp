#pragma once
// Cells that the window shares with its worker threads; copies share the cell.
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace velunor::ui {

// A mutex-guarded value. Each access holds the lock for one copy or one short change.
template <class T>
class Slot {
 public:
  Slot() : cell_(std::make_shared<Cell>()) {}
  explicit Slot(T value) : cell_(std::make_shared<Cell>()) { cell_->value = std::move(value); }

  T get() const {
    std::lock_guard lock(cell_->mutex);
    return cell_->value;
  }
  void set(T value) const {
    std::lock_guard lock(cell_->mutex);
    cell_->value = std::move(value);
  }
  // Runs `f` on the value under the lock; never call a device or wait inside.
  template <class F>
  decltype(auto) with(F&& f) const {
    std::lock_guard lock(cell_->mutex);
    return std::forward<F>(f)(cell_->value);
  }
  // Names the cell without keeping its value alive (see same_cell).
  std::weak_ptr<const void> token() const { return cell_; }

 private:
  struct Cell {
    std::mutex mutex;
    T value{};
  };
  std::shared_ptr<Cell> cell_;
};

// Whether two tokens name one cell. Also right after the cell is gone: a token keeps the cell's
// bookkeeping, so no later cell can take its place.
inline bool same_cell(const std::weak_ptr<const void>& a, const std::weak_ptr<const void>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

// A shared atomic boolean.
class Flag {
 public:
  Flag() : cell_(std::make_shared<std::atomic<bool>>(false)) {}
  bool get() const { return cell_->load(); }
  void set(bool value) const { cell_->store(value); }

 private:
  std::shared_ptr<std::atomic<bool>> cell_;
};

}  // namespace velunor::ui
