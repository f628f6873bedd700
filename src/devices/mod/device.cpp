/*
 * Gives the display name of a device kind and the debug text of a device state.
 */
#include "devices/mod/device.hpp"

#include <array>

#include "model/text.hpp"

namespace velunor::devices {

std::string_view kind_label(DeviceKind kind) {
  // Indexed by the enum's value, so the order must match DeviceKind.
  static constexpr std::array<std::string_view, 4> LABELS = {"Android", "iPhone / iPad", "Dateimodus (MTP)",
                                                              "Ordner"};
  return LABELS.at(static_cast<std::size_t>(kind));
}

std::string DevState::debug_text() const {
  if (kind == Kind::Ready) return "Ready";
  return "Attention(" + model::debug_quoted(text) + ")";
}

}  // namespace velunor::devices
