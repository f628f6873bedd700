/*
 * Checks the functions that turn byte counts and seconds into German text; each row pairs a raw
 * integer with the exact string expected, and the rows cluster where unit, rounding or wording
 * changes.
 */
#include "model/format.hpp"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace velunor::model {
namespace {

struct Case {
  std::uint64_t in;
  std::string out;
};

TEST(Format, size_uses_binary_units_ties_to_even_and_a_decimal_comma) {
  // The unit is picked before rounding: 1048575 is still below 1 MB, so it rounds up to 1024 KB.
  // KB has no decimals, MB one and GB two.
  const Case cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1 KB"},
      {1536, "2 KB"},  // 1.5 ties up to even
      {2560, "2 KB"},  // 2.5 ties down to even
      {1048575, "1024 KB"},
      {1048576, "1,0 MB"},
      {6553600, "6,2 MB"},  // 6.25 ties to even
      {1073741823, "1024,0 MB"},
      {1073741824, "1,00 GB"},
      {1610612736, "1,50 GB"},
      {UINT64_C(1099511627776), "1024,00 GB"},  // no thousands separator
      {UINT64_MAX, "17179869184,00 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt_size(c.in), c.out) << c.in;
}

TEST(Format, duration_drops_seconds_from_an_hour_on) {
  // Hours are not folded into days: 90061 s is 25 h 1 min, with the last second dropped.
  const Case cases[] = {
      {0, "0 s"},          {59, "59 s"},          {60, "1 min 0 s"},
      {3599, "59 min 59 s"}, {3600, "1 h 0 min"}, {7322, "2 h 2 min"},
      {90061, "25 h 1 min"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt_duration(c.in), c.out) << c.in;
}

TEST(Format, estimate_and_remaining_round_minutes_down) {
  // The singular covers 60 to 119, since 119 / 60 is 1 in whole minutes.
  const Case cases[] = {
      {0, "weniger als eine Minute"}, {59, "weniger als eine Minute"}, {60, "etwa 1 Minute"},
      {119, "etwa 1 Minute"},         {120, "etwa 2 Minuten"},         {179, "etwa 2 Minuten"},
      {3600, "etwa 60 Minuten"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(estimate_text(c.in), c.out) << c.in;
    EXPECT_EQ(remaining_text(c.in), "Verbleibende Zeit " + c.out) << c.in;
  }
  EXPECT_EQ(remaining_text(0), "Verbleibende Zeit weniger als eine Minute");
}

}  // namespace
}  // namespace velunor::model
