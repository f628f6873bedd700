#pragma once
// Apple time, as the phone's databases count it: seconds since 2001-01-01 00:00:00 UTC, as
// integers or reals. Records count milliseconds since 1970. Every conversion holds at the ends
// of the 64-bit range instead of overflowing: a phone's database can hold any number.
#include <cstdint>

namespace velunor::devices::ios_write {

// Milliseconds from 1970-01-01 to 2001-01-01.
inline constexpr std::int64_t APPLE_EPOCH_MS = 978'307'200'000;

// Message dates above this count nanoseconds since 2001; up to it, seconds.
inline constexpr std::int64_t NANOSECOND_DATES_ABOVE = 100'000'000'000;

// Whole seconds of a real, cut toward zero; beyond the 64-bit range the nearest end; NaN is 0.
std::int64_t whole_seconds(double seconds);

// Milliseconds since 1970 of whole Apple seconds.
std::int64_t ms_from_apple(std::int64_t seconds);

// Apple seconds of milliseconds since 1970, with their fraction.
double apple_from_ms(std::int64_t ms);

// Now in milliseconds since 1970; 0 when the clock says earlier.
std::int64_t now_ms();

}  // namespace velunor::devices::ios_write
