/*
 * Splits a time into whole days and the second of the day, then turns the days into a date by
 * integer arithmetic alone. The text functions format that result; the saturating helpers stand
 * apart from it.
 */
#include "model/dates.hpp"

#include <fmt/format.h>

#include <limits>

namespace velunor::model {
namespace {

// Division with the quotient taken towards minus infinity.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // C++ division truncates towards zero: -1 / 1000 gives 0, corrected here to -1, so -1 ms falls
  // in the last second of 1969.
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

Civil civil_from_ms(std::int64_t ms) {
  const std::int64_t seconds = floor_div(ms, 1000);
  const std::int64_t days = floor_div(seconds, 86'400);
  const std::int64_t sod = seconds - days * 86'400;

  // Days to civil over 400-year eras, the year counted from March so that the leap day is last.
  // |days| stays below 2^47 for every 64-bit millisecond value, so nothing here can overflow.
  const std::int64_t z = days + 719'468;
  // z counts from 1 March of year 0. For 1970-01-01 it is 719468, which gives era 4 and doe
  // 135080.
  const std::int64_t era = floor_div(z, 146'097);
  const std::int64_t doe = z - era * 146'097;
  // Takes out the leap days before dividing by 365: 135080 gives 369. The last term keeps the
  // era's final day, 146096, in year 399.
  const std::int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Five months from March have 153 days. Here doy 306 gives mp 10, which is January, and day 1.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;

  Civil c;
  // January and February belong to the year begun the March before, so 369 + 1600 + 1 gives 1970.
  c.year = yoe + 400 * era + (month <= 2 ? 1 : 0);
  c.month = static_cast<int>(month);
  c.day = static_cast<int>(day);
  c.hour = static_cast<int>(sod / 3'600);
  c.minute = static_cast<int>(sod % 3'600 / 60);
  c.second = static_cast<int>(sod % 60);
  return c;
}

std::string ics_time(std::int64_t ms) {
  const Civil c = civil_from_ms(ms);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", c.year, c.month, c.day, c.hour, c.minute,
                     c.second);
}

std::string ics_date(std::int64_t ms) {
  const Civil c = civil_from_ms(ms);
  return fmt::format("{:04}{:02}{:02}", c.year, c.month, c.day);
}

std::string german_time(std::int64_t ms) {
  const Civil c = civil_from_ms(ms);
  return fmt::format("{:02}.{:02}.{:04} {:02}:{:02} UTC", c.day, c.month, c.year, c.hour, c.minute);
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  // A sum overflows only when both signs agree, so the sign of b alone names the end.
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  return (a < 0) == (b < 0) ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace velunor::model
