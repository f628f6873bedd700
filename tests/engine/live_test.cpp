/*
 * Checks the progress figures of a run: the finished fraction, the elapsed and remaining time, and
 * the seconds predicted from plans. The time tables fill a SharedLive through update(), pass a
 * chosen duration instead of waiting, and read the outcome from copy(). The estimate cases take
 * most of their input from plan(), which builds a TypePlan whose folder stats match its files.
 * Values near MAX tell saturating arithmetic from wrapping.
 */
#include <gtest/gtest.h>

#include "engine/live.hpp"

namespace velunor::engine {
namespace {
using namespace std::chrono_literals;
constexpr std::uint64_t MIB = 1'048'576;
constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();

TEST(LiveFraction, weights_items_and_caps_at_one) {
  struct Case {
    std::uint64_t done_bytes, total_bytes, done_items, total_items;
    bool finished;
    float want;
  };
  // One item counts as 200,000 bytes, so 800,000 of 800,000 bytes with 0 of 4 items gives 800,000
  // / 1,600,000 = 0.5. With zero totals there is nothing to divide by, and finished alone decides
  // between 0 and 1.
  const Case cases[] = {
      {0, 0, 0, 0, false, 0.0F},
      {0, 0, 0, 0, true, 1.0F},
      {0, 0, 1, 4, false, 0.25F},
      {800'000, 800'000, 0, 4, false, 0.5F},  // four items weigh as much as 800,000 bytes
      {10, 5, 9, 3, false, 1.0F},
      {MAX, MAX, MAX, MAX, false, 1.0F},
  };
  for (const auto& c : cases) {
    Live l;
    l.done_bytes = c.done_bytes;
    l.total_bytes = c.total_bytes;
    l.done_items = c.done_items;
    l.total_items = c.total_items;
    l.finished = c.finished;
    EXPECT_FLOAT_EQ(l.fraction(), c.want) << c.done_bytes << "/" << c.total_bytes << " " << c.done_items << "/"
                                          << c.total_items;
  }
}

TEST(UpdateTimes, estimates_from_rate_and_damps_with_previous_value) {
  struct Case {
    const char* name;
    std::uint64_t done_bytes, total_bytes, done_items, total_items;
    std::optional<std::uint64_t> eta_before;
    std::chrono::nanoseconds elapsed;
    std::uint64_t want_elapsed;
    std::optional<std::uint64_t> want_eta;
  };
  // 25 of 100 MiB in 10 s leaves 75 MiB at 2.5 MiB/s, so 30 s. A previous 45 is averaged in: (30 +
  // 45) / 2 = 37.5, cut to 37. Under three seconds the old estimate stays; after that, too little
  // progress clears it, as 77 becomes nullopt.
  const Case cases[] = {
      {"records half done after 10 s", 0, 0, 50, 100, std::nullopt, 10s, 10, 10},
      {"files quarter done after 10 s", 25 * MIB, 100 * MIB, 0, 0, std::nullopt, 10s, 10, 30},
      {"same state again averages", 25 * MIB, 100 * MIB, 0, 0, 30, 10s, 10, 30},
      {"averaging rounds down", 25 * MIB, 100 * MIB, 0, 0, 45, 10s, 10, 37},
      {"a previous 0 is replaced", 25 * MIB, 100 * MIB, 0, 0, 0, 10s, 10, 30},
      {"before three seconds only elapsed", 25 * MIB, 100 * MIB, 0, 0, 77, 2900ms, 2, 77},
      {"nothing done yet: no estimate", 0, 100 * MIB, 0, 5, 77, 10s, 10, std::nullopt},
      {"records barely started: no estimate", 0, 0, 1, 1000, 5, 10s, 10, std::nullopt},
      {"fraction of a second counts", 0, 0, 50, 100, std::nullopt, 10500ms, 10, 10},
      {"done beyond total gives 0", 200 * MIB, 100 * MIB, 0, 0, std::nullopt, 10s, 10, 0},
      {"huge remainder saturates", 1, MAX, 0, 0, std::nullopt, 1000s, 1000, MAX},
      {"huge previous value does not wrap", 1, MAX, 0, 0, MAX, 1000s, 1000, MAX},
      {"negative elapsed counts as 0", 0, 0, 50, 100, 4, -5s, 0, 4},
  };
  for (const auto& c : cases) {
    SharedLive live;
    live.update([&](Live& l) {
      l.done_bytes = c.done_bytes;
      l.total_bytes = c.total_bytes;
      l.done_items = c.done_items;
      l.total_items = c.total_items;
      l.eta = c.eta_before;
    });
    update_times_after(live, c.elapsed);
    auto l = live.copy();
    EXPECT_EQ(l.elapsed_secs, c.want_elapsed) << c.name;
    EXPECT_EQ(l.eta, c.want_eta) << c.name;
  }
}

TEST(UpdateTimes, measures_from_the_start_instant) {
  SharedLive live;
  update_times(live, std::chrono::steady_clock::now() - 5s);
  // Whole seconds are stored, so 5 holds as long as less than a second passes between the two
  // clock readings.
  EXPECT_EQ(live.copy().elapsed_secs, 5u);
}

TypePlan plan(ContentType kind, std::uint64_t count, std::uint64_t bytes, bool chosen = true) {
  auto p = TypePlan::empty(kind, devices::Support::yes());
  p.count = count;
  p.chosen = chosen;
  if (model::is_file_kind(kind) || kind == ContentType::Apps) {
    for (std::uint64_t i = 0; i < count; ++i) p.files.push_back({"f" + std::to_string(i), "", bytes / count});
    // The last file takes the remainder so that the sizes add up to bytes: 200 MiB over 3 files is
    // 69,905,066 each with 2 left over. The check on count avoids a modulo by zero and back() on
    // an empty list.
    if (count > 0) p.files.back().size += bytes % count;
    p.bytes = bytes;
    p.refresh_stats();
  }
  return p;
}

TEST(EstimateSeconds, per_kind_terms_of_chosen_plans) {
  struct Case {
    const char* name;
    std::vector<TypePlan> plans;
    std::uint64_t want;
  };
  auto hidden = plan(ContentType::Pictures, 1, 100 * MIB);
  // Files from plan() have no folder part, so they all fall into this group and excluding it hides
  // the full 100 MiB.
  hidden.excluded = {"(Hauptordner)"};
  // Fractions are dropped: the wanted values fit 50 records or 20 MiB a second, where 120 contacts
  // take 2.4 s and count as 2, and 49 messages count as 0.
  const Case cases[] = {
      {"120 contacts", {plan(ContentType::Contacts, 120, 0)}, 2},
      {"49 messages", {plan(ContentType::Messages, 49, 0)}, 0},
      {"1.5 MiB of pictures", {plan(ContentType::Pictures, 1, 1'572'864)}, 0},
      {"20 MiB of videos", {plan(ContentType::Videos, 2, 20 * MIB)}, 1},
      {"3 apps of 200 MiB", {plan(ContentType::Apps, 3, 200 * MIB)}, 40},
      {"not chosen adds nothing", {plan(ContentType::Apps, 3, 200 * MIB, false)}, 0},
      {"hidden folders add nothing", {hidden}, 0},
      {"sum over plans", {plan(ContentType::Contacts, 100, 0), plan(ContentType::Music, 1, 40 * MIB)}, 4},
  };
  for (const auto& c : cases) EXPECT_EQ(estimate_seconds(c.plans), c.want) << c.name;
}

TEST(EstimateSeconds, saturates_instead_of_wrapping) {
  auto apps = TypePlan::empty(ContentType::Apps, devices::Support::yes());
  apps.chosen = true;
  // Set by hand because plan() would have to build MAX / 5 file entries. With files left empty,
  // the estimate has to come from stats.
  apps.stats = {{"(Hauptordner)", MAX / 5, MAX}};
  auto contacts = plan(ContentType::Contacts, MAX, 0);
  EXPECT_EQ(estimate_seconds({apps, contacts}), MAX);
}

TEST(SharedLive, copies_share_one_value_and_reset_clears_it) {
  SharedLive a;
  SharedLive b = a;
  a.update([](Live& l) {
    l.phase = "x";
    l.results.push_back({.label = "Kontakte", .ok = 1, .kind = ContentType::Contacts});
  });
  EXPECT_EQ(b.copy().phase, "x");
  // Resetting through b and reading through a shows that sharing works in both directions.
  b.reset();
  EXPECT_EQ(a.copy(), Live{});
}

}  // namespace
}  // namespace velunor::engine
