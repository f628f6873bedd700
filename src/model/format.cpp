/*
 * Turns byte counts and seconds into short German texts, cutting seconds down to whole minutes or
 * hours rather than rounding them.
 */
#include "model/format.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace velunor::model {
namespace {

constexpr std::uint64_t KIB = 1024, MIB = KIB * 1024, GIB = MIB * 1024;

// Swaps every point, so a caller's text may hold no point but the decimal one.
std::string with_comma(std::string text) {
  std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

}  // namespace

std::string fmt_size(std::uint64_t n) {
  const double d = static_cast<double>(n);
  // The unit is chosen before rounding: 1048575 bytes are still below MIB and give "1024 KB".
  if (n < KIB) return fmt::format("{} B", n);
  // Fixed precision rounds the exact binary value, so exact ties (2.5 KB) go to the even digit.
  if (n < MIB) return fmt::format("{:.0f} KB", d / 1024);
  if (n < GIB) return with_comma(fmt::format("{:.1f} MB", d / 1024 / 1024));
  return with_comma(fmt::format("{:.2f} GB", d / 1024 / 1024 / 1024));
}

std::string fmt_duration(std::uint64_t s) {
  if (s < 60) return fmt::format("{} s", s);
  if (s < 3600) return fmt::format("{} min {} s", s / 60, s % 60);
  return fmt::format("{} h {} min", s / 3600, (s % 3600) / 60);
}

std::string estimate_text(std::uint64_t s) {
  if (s < 60) return "weniger als eine Minute";
  if (s < 120) return "etwa 1 Minute";
  // Integer division drops the rest: 179 seconds give "etwa 2 Minuten".
  return fmt::format("etwa {} Minuten", s / 60);
}

std::string remaining_text(std::uint64_t s) { return "Verbleibende Zeit " + estimate_text(s); }

}  // namespace velunor::model
