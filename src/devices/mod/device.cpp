#include "devices/mod/device.hpp"

#include <array>

namespace velunor::devices {

std::string_view kind_label(DeviceKind kind) {
  static constexpr std::array<std::string_view, 4> LABELS = {"Android", "iPhone / iPad", "Dateimodus (MTP)",
                                                              "Ordner"};
  return LABELS.at(static_cast<std::size_t>(kind));
}

std::string DevState::debug_text() const {
  if (kind == Kind::Ready) return "Ready";
  std::string out = "Attention(\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  out += "\")";
  return out;
}

}  // namespace velunor::devices
