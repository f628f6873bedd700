/*
 * Checks the conversion from milliseconds since 1970 to UTC calendar fields, the date texts built
 * from them, and the saturating 64-bit arithmetic. Fixed points cover known dates and both ends of
 * the range, and a day-by-day walk then proves that no date is skipped or repeated between them.
 * The text tests reuse several of the same instants, so a failure in both places points at the
 * conversion and one in the texts alone at the formatting.
 */
#include "model/dates.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace velunor::model {
namespace {

constexpr auto I64_MIN = std::numeric_limits<std::int64_t>::min();
constexpr auto I64_MAX = std::numeric_limits<std::int64_t>::max();

TEST(Dates, civil_from_ms_counts_utc_dates_both_ways_from_1970) {
  struct Case {
    std::int64_t ms;
    Civil civil;
  };
  // Seconds are rounded down, not towards zero: -1 ms belongs to second -1 and so to 23:59:59 of
  // the day before, and -1001 ms to second -2, which is 23:59:58.
  const Case cases[] = {
      {0, {1970, 1, 1, 0, 0, 0}},
      {-1, {1969, 12, 31, 23, 59, 59}},
      {-1000, {1969, 12, 31, 23, 59, 59}},
      {-1001, {1969, 12, 31, 23, 59, 58}},
      {999, {1970, 1, 1, 0, 0, 0}},
      {1'700'000'000'123, {2023, 11, 14, 22, 13, 20}},
      {951'782'400'000, {2000, 2, 29, 0, 0, 0}},          // leap day of a 400-year leap year
      {951'868'800'000, {2000, 3, 1, 0, 0, 0}},
      {4'107'542'400'000, {2100, 3, 1, 0, 0, 0}},         // 2100 has no 29 February
      {4'107'456'000'000, {2100, 2, 28, 0, 0, 0}},
      {-2'208'988'800'000, {1900, 1, 1, 0, 0, 0}},
      {-62'135'596'800'000, {1, 1, 1, 0, 0, 0}},
      {-62'135'596'800'001, {0, 12, 31, 23, 59, 59}},     // year 0 is a leap year
      {-62'162'121'600'000, {0, 2, 29, 0, 0, 0}},
      {-30'610'224'000'000, {1000, 1, 1, 0, 0, 0}},
      {-30'641'760'000'000, {999, 1, 1, 0, 0, 0}},
      {I64_MAX, {292'278'994, 8, 17, 7, 12, 55}},
      {I64_MIN, {-292'275'055, 5, 16, 16, 47, 4}},
  };
  for (const auto& c : cases) EXPECT_EQ(civil_from_ms(c.ms), c.civil) << c.ms;
}

TEST(Dates, every_day_follows_the_one_before) {
  // Walks 1200 years around the era boundaries day by day.
  Civil prev = civil_from_ms(-62'135'596'800'000 - 86'400'000LL * 365 * 400);
  for (std::int64_t day = 1; day < 365LL * 1200; ++day) {
    // Day 146000 of the walk is 0001-01-01, so it starts in year -399 and crosses year 0 on the
    // way.
    const Civil c = civil_from_ms(-62'135'596'800'000 - 86'400'000LL * (365 * 400 - day));
    const bool next_day = c.year == prev.year && c.month == prev.month && c.day == prev.day + 1;
    const bool next_month = c.year == prev.year && c.month == prev.month + 1 && c.day == 1;
    const bool next_year = c.year == prev.year + 1 && c.month == 1 && c.day == 1 && prev.month == 12 &&
                           prev.day == 31;
    ASSERT_TRUE(next_day || next_month || next_year) << c.year << "-" << c.month << "-" << c.day;
    // Checks the length of the month just left. December needs no check here, because next_year
    // already demands that it ended on the 31st.
    if (next_month) {
      // Works for negative years too, since the remainder of a multiple is zero whatever the sign.
      const bool leap = (prev.year % 4 == 0 && prev.year % 100 != 0) || prev.year % 400 == 0;
      const int len[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      ASSERT_EQ(prev.day, len[prev.month - 1]) << prev.year << "-" << prev.month;
    }
    prev = c;
  }
}

// Years are padded to at least four characters but not cut, so the largest time yields a
// nine-digit year. The German form drops the seconds: 23:59:59 is shown as 23:59.
TEST(Dates, texts_are_zero_padded) {
  EXPECT_EQ(ics_time(0), "19700101T000000Z");
  EXPECT_EQ(ics_time(-1), "19691231T235959Z");
  EXPECT_EQ(ics_time(951'782'400'000), "20000229T000000Z");
  EXPECT_EQ(ics_time(1'700'000'000'123), "20231114T221320Z");
  EXPECT_EQ(ics_time(-30'641'760'000'000), "09990101T000000Z");
  EXPECT_EQ(ics_date(-30'641'760'000'000), "09990101");
  EXPECT_EQ(ics_time(I64_MAX), "2922789940817T071255Z");
  EXPECT_EQ(ics_date(-62'135'596'800'001), "00001231");
  EXPECT_EQ(ics_date(-62'198'755'200'000), "-0010101");  // year -1, sign counted in the width
  EXPECT_EQ(german_time(-1), "31.12.1969 23:59 UTC");
  EXPECT_EQ(german_time(1'700'000'000'123), "14.11.2023 22:13 UTC");
}

// A sum beyond the range stops at the nearer end instead of overflowing, which would be undefined
// for signed integers.
TEST(Dates, saturating_add_holds_at_the_range_ends) {
  EXPECT_EQ(saturating_add(1, 2), 3);
  EXPECT_EQ(saturating_add(I64_MAX - 5, 86'400'000), I64_MAX);
  EXPECT_EQ(saturating_add(I64_MIN, -1), I64_MIN);
  EXPECT_EQ(saturating_add(I64_MIN, 86'400'000), I64_MIN + 86'400'000);
}

TEST(Dates, saturating_mul_holds_at_the_range_ends) {
  EXPECT_EQ(saturating_mul(-3, 1'000'000'000), -3'000'000'000);
  // The quotient plus one is the smallest factor that overflows: 9223372036854776 times 1000 is
  // 193 above the maximum.
  EXPECT_EQ(saturating_mul(I64_MAX / 1000 + 1, 1000), I64_MAX);
  EXPECT_EQ(saturating_mul(I64_MIN / 1000 - 1, 1000), I64_MIN);
  EXPECT_EQ(saturating_mul(-(I64_MAX / 1000 + 1), -1000), I64_MAX);
  // The magnitude of the minimum is one more than the maximum, so even a plain change of sign has
  // to saturate.
  EXPECT_EQ(saturating_mul(I64_MIN, -1), I64_MAX);
}

}  // namespace
}  // namespace velunor::model
