/*
 * Converts between seconds since 2001 and milliseconds since 1970, and reads the system clock as
 * the latter. The functions keep no state and can be called in any order; ms_from_apple() takes
 * integers, so a real goes through whole_seconds() first.
 */
#include "devices/ios_write/apple_time.hpp"

#include <chrono>
#include <cmath>
#include <limits>

namespace velunor::devices::ios_write {

std::int64_t whole_seconds(double seconds) {
  constexpr double TWO_63 = 9223372036854775808.0;  // exact as a double
  if (std::isnan(seconds)) return 0;
  // 2^63 is one above the largest int64, and casting it would be undefined, hence >= here; -2^63
  // is itself a valid int64, hence a plain < below.
  if (seconds >= TWO_63) return std::numeric_limits<std::int64_t>::max();
  if (seconds < -TWO_63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(seconds);  // truncates toward zero
}

std::int64_t ms_from_apple(std::int64_t seconds) {
  // In 128 bits, so that only the final value is held at the range's ends.
  const __int128 ms = static_cast<__int128>(seconds) * 1000 + APPLE_EPOCH_MS;
  if (ms > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (ms < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

double apple_from_ms(std::int64_t ms) { return static_cast<double>(ms) / 1000.0 - 978'307'200.0; }

std::int64_t now_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

}  // namespace velunor::devices::ios_write
