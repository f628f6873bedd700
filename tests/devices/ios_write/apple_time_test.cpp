// Apple seconds and milliseconds since 1970, held at the ends of the 64-bit range.
#include "devices/ios_write/apple_time.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velunor::devices::ios_write {
namespace {

constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();

TEST(AppleTime, whole_seconds_cut_toward_zero_and_hold_at_the_ends) {
  // Converting a double outside the integer range is undefined in C++, so the bounds have to be
  // tested first. I64_MAX itself rounds up to 2^63 as a double, so a test for "greater than
  // I64_MAX" would let 2^63 through. The lower end, -2^63, is exact.
  const std::pair<double, std::int64_t> cases[] = {
      {12.9, 12},
      {-12.9, -12},
      {-0.5, 0},
      {1e300, I64_MAX},
      {-1e300, I64_MIN},
      {9223372036854775808.0, I64_MAX},  // 2^63, one past the largest
      {-9223372036854775808.0, I64_MIN},
      {std::numeric_limits<double>::infinity(), I64_MAX},
      {-std::numeric_limits<double>::infinity(), I64_MIN},
      {std::nan(""), 0},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(whole_seconds(in), out) << in;
}

TEST(AppleTime, milliseconds_of_apple_seconds_hold_at_the_ends) {
  // The result is seconds times 1000 plus the epoch: 700'000'000'000 + 978'307'200'000 =
  // 1'678'307'200'000. Both steps can overflow upward. At the lower end only the product can,
  // because the epoch is positive.
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {0, 978'307'200'000},
      {-978'307'200, 0},
      {700'000'000, 1'678'307'200'000},
      {I64_MAX, I64_MAX},
      {I64_MIN, I64_MIN},
      {I64_MAX / 1000, I64_MAX},  // fits times 1000, not with the epoch added
      {I64_MIN / 1000, I64_MIN / 1000 * 1000 + APPLE_EPOCH_MS},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ms_from_apple(in), out) << in;
}

TEST(AppleTime, apple_seconds_of_milliseconds_keep_their_fraction) {
  EXPECT_EQ(apple_from_ms(978'307'200'000), 0.0);
  EXPECT_EQ(apple_from_ms(978'307'201'500), 1.5);
  EXPECT_EQ(apple_from_ms(0), -978'307'200.0);
}

}  // namespace
}  // namespace velunor::devices::ios_write
