/*
 * Turns result codes and failures into text for messages; a failure's text ends in, or consists
 * of, its hexadecimal code.
 */
#include "platform/portable.hpp"

#include <fmt/format.h>

namespace velunor::platform::portable {

std::string hex_code(std::uint32_t code) { return fmt::format("0x{:08X}", code); }

std::string failure_text(const Failure& failure) {
  if (failure.message.empty()) return hex_code(failure.code);
  return fmt::format("{} ({})", failure.message, hex_code(failure.code));
}

}  // namespace velunor::platform::portable
