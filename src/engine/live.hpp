#pragma once
// What a running transfer shares with the window: progress, times, results.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/plan.hpp"
#include "model/records.hpp"

namespace velunor::engine {

using Instant = std::chrono::steady_clock::time_point;

struct TypeResult {
  std::string label;
  std::vector<std::pair<std::string, std::string>> details;  // (item, message)
  std::string note;
  std::uint64_t ok = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t unsupported = 0;
  std::uint64_t failed = 0;
  std::uint64_t canceled = 0;
  // Set on every row the engine makes; a clone's single row may leave it out.
  std::optional<ContentType> kind;

  bool operator==(const TypeResult&) const = default;
};

// Work weight of one item or record, in bytes: many small items move the bar as their bytes would.
inline constexpr std::uint64_t ITEM_WEIGHT = 200'000;

struct Live {
  std::optional<std::uint64_t> eta;
  std::string phase;
  std::string type_label;
  std::string current_item;
  std::vector<TypeResult> results;
  std::vector<model::Contact> pending_contacts;
  std::vector<model::Event> pending_events;
  std::optional<std::string> error;
  std::uint64_t done_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t done_items = 0;
  std::uint64_t total_items = 0;
  std::uint64_t elapsed_secs = 0;
  bool finished = false;
  bool connection_lost = false;

  // Overall progress in 0..1.
  float fraction() const;

  bool operator==(const Live&) const = default;
};

// The one Live value of a run behind its mutex; copies of the handle share it.
class SharedLive {
 public:
  SharedLive() : cell_(std::make_shared<Cell>()) {}

  // Runs `f` on the value under the lock; keep it short and never call a device inside.
  template <class F>
  decltype(auto) update(F&& f) const {
    std::lock_guard lock(cell_->mutex);
    return std::forward<F>(f)(cell_->value);
  }
  Live copy() const {
    std::lock_guard lock(cell_->mutex);
    return cell_->value;
  }
  void reset() const {
    std::lock_guard lock(cell_->mutex);
    cell_->value = Live{};
  }

 private:
  struct Cell {
    std::mutex mutex;
    Live value;
  };
  std::shared_ptr<Cell> cell_;
};

// Stores the elapsed seconds and refreshes the remaining-time estimate.
void update_times(const SharedLive& live, Instant start);
// The same for a known elapsed time (negative counts as 0).
void update_times_after(const SharedLive& live, std::chrono::nanoseconds elapsed);

// Planned duration in seconds of the chosen plans.
std::uint64_t estimate_seconds(const std::vector<TypePlan>& plans);

}  // namespace velunor::engine
