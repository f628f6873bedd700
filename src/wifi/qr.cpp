#include "wifi/qr.hpp"

#include <qrencode.h>

#include <memory>
#include <string>

namespace velunor::wifi {

std::optional<QrMatrix> qr_matrix(std::string_view text) {
  struct Free {
    void operator()(QRcode* code) const { QRcode_free(code); }
  };
  // Version 0 lets the encoder take the smallest that fits; with the 8-bit hint it still splits
  // the text into numeric, alphanumeric and byte segments where that is shorter. A C string ends
  // at the first zero byte, so a text holding one goes whole in byte mode.
  const std::string bytes(text);
  std::unique_ptr<QRcode, Free> code(
      bytes.find('\0') == std::string::npos
          ? QRcode_encodeString(bytes.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1)
          : QRcode_encodeData(static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.data()), 0,
                              QR_ECLEVEL_M));
  if (!code || code->width <= 0) return std::nullopt;
  QrMatrix m;
  m.side = static_cast<std::size_t>(code->width);
  m.modules.resize(m.side * m.side);
  // The lowest bit of each byte is the module's colour; the others are the encoder's own marks.
  for (std::size_t i = 0; i < m.modules.size(); ++i) m.modules[i] = (code->data[i] & 1) != 0;
  return m;
}

}  // namespace velunor::wifi
