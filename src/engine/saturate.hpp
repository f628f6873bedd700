#pragma once
// Counters and estimates clamp at their limits instead of wrapping around.
#include <cmath>
#include <cstdint>
#include <limits>

namespace velunor::engine {

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

constexpr std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > U64_MAX - b ? U64_MAX : a + b; }
constexpr std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
constexpr std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  return (a != 0 && b > U64_MAX / a) ? U64_MAX : a * b;
}
// Floor of the mean, without the sum overflowing.
constexpr std::uint64_t mean_down(std::uint64_t a, std::uint64_t b) { return a / 2 + b / 2 + (a & b & 1); }

// Truncation toward zero; negative and NaN give 0, values beyond the range give the largest value.
inline std::uint64_t to_u64(double x) {
  if (!(x > 0)) return 0;
  if (x >= 18446744073709551616.0) return U64_MAX;
  return static_cast<std::uint64_t>(x);
}

}  // namespace velunor::engine
