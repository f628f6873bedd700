/*
 * Computes how far a transfer has come and how long it will still take. Progress mixes bytes with
 * a fixed weight per item. The remaining time comes from the byte rate when the total is known in
 * bytes, otherwise from the share of items done. Updates run under the shared value's lock, and a
 * separate estimate works from the plans alone.
 */
#include "engine/live.hpp"

#include "engine/saturate.hpp"

namespace velunor::engine {

namespace {

float fraction_of(std::uint64_t done_bytes, std::uint64_t total_bytes, std::uint64_t done_items,
                  std::uint64_t total_items, bool finished) {
  const double weight = static_cast<double>(ITEM_WEIGHT);
  // With 1,000,000 bytes and 5 items the denominator is 2,000,000; after 500,000 bytes and 2 items
  // the result is 900,000 / 2,000,000 = 0.45.
  const double denominator = static_cast<double>(total_bytes) + weight * static_cast<double>(total_items);
  // Nothing to do at all: the bar stays empty until the run is marked finished, and the division
  // by zero is avoided.
  if (!(denominator > 0)) return finished ? 1.0F : 0.0F;
  const double done = static_cast<double>(done_bytes) + weight * static_cast<double>(done_items);
  const auto f = static_cast<float>(done / denominator);
  return f > 1.0F ? 1.0F : f;
}

}  // namespace

float Live::fraction() const { return fraction_of(done_bytes, total_bytes, done_items, total_items, finished); }

void update_times(const SharedLive& live, Instant start) {
  update_times_after(live, std::chrono::steady_clock::now() - start);
}

void update_times_after(const SharedLive& live, std::chrono::nanoseconds elapsed) {
  if (elapsed.count() < 0) elapsed = std::chrono::nanoseconds(0);
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto secs = static_cast<std::uint64_t>(whole.count());
  const double t = static_cast<double>(secs) + static_cast<double>((elapsed - whole).count()) / 1e9;
  live.update([&](Live& l) {
    l.elapsed_secs = secs;
    if (secs < 3) return;  // too early for an estimate worth showing
    if (l.total_bytes > 0) {
      // Without a byte done the rate would be 0 and the division below meaningless.
      if (l.done_bytes == 0 || !(t > 0)) {
        l.eta.reset();
        return;
      }
      const double rate = (static_cast<double>(l.done_bytes) / 1024.0) / t;
      const double remaining = static_cast<double>(sat_sub(l.total_bytes, l.done_bytes)) / 1024.0;
      const std::uint64_t estimate = to_u64(remaining / rate);
      // Averaging with the previous value damps the jumps between small and large files.
      l.eta = (l.eta && *l.eta > 0) ? mean_down(*l.eta, estimate) : estimate;
      return;
    }
    const double f = fraction_of(0, 0, l.done_items, l.total_items, l.finished);
    // A quarter done after 30 s gives 0.75 * 30 / 0.25 = 90 s. At half a percent or less the
    // quotient would swing too widely, so no estimate is kept.
    if (f > 0.005) l.eta = to_u64((1.0 - f) * t / f);
    else l.eta.reset();
  });
}

std::uint64_t estimate_seconds(const std::vector<TypePlan>& plans) {
  constexpr std::uint64_t MIB = 1'048'576;
  std::uint64_t total = 0;
  for (const auto& plan : plans) {
    if (!plan.chosen) continue;
    // 0.05 s per whole MiB, truncated: floor(MiB / 20) exactly, with no rounding of 0.05.
    const auto byte_term = [&] { return plan.chosen_bytes() / MIB / 20; };
    if (model::is_file_kind(plan.kind)) total = sat_add(total, byte_term());
    else if (plan.kind == ContentType::Apps)
      total = sat_add(total, sat_add(sat_mul(10, plan.chosen_count()), byte_term()));
    else total = sat_add(total, plan.count / 50);
  }
  return total;
}

}  // namespace velunor::engine
