#pragma once
// One pixel of a picture as four numbers, for readable comparisons.
#include <array>

#include "offscreen/offscreen.hpp"

namespace velunor::offscreen {

using Px = std::array<int, 4>;

inline Px at(const Picture& p, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (static_cast<std::size_t>(y) * p.width + x) * 4;
  return {p.rgba[i], p.rgba[i + 1], p.rgba[i + 2], p.rgba[i + 3]};
}

}  // namespace velunor::offscreen
