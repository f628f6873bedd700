#pragma once
// Calendar dates of record times, always UTC and independent of the computer's time zone.
// Times are 64-bit signed milliseconds since 1970-01-01 00:00 UTC; every value has a date,
// including negative times and the far ends of the range.
#include <cstdint>
#include <string>

namespace velunor::model {

struct Civil {
  std::int64_t year = 1970;  // proleptic Gregorian; may be zero or negative
  int month = 1;             // 1-12
  int day = 1;               // 1-31
  int hour = 0;              // 0-23
  int minute = 0;            // 0-59
  int second = 0;            // 0-59

  bool operator==(const Civil&) const = default;
};

Civil civil_from_ms(std::int64_t ms);

// "YYYYMMDDTHHMMSSZ", for example 20231114T221320Z.
std::string ics_time(std::int64_t ms);
// "YYYYMMDD" of the UTC date.
std::string ics_date(std::int64_t ms);
// "DD.MM.YYYY HH:MM UTC", the German date and time of the text exports.
std::string german_time(std::int64_t ms);

// a + b, held at the ends of the 64-bit range instead of overflowing.
std::int64_t saturating_add(std::int64_t a, std::int64_t b);
// a * b, held at the ends of the 64-bit range instead of overflowing.
std::int64_t saturating_mul(std::int64_t a, std::int64_t b);

}  // namespace velunor::model
