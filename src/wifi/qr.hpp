#pragma once
// The QR code that carries the hand-over address to the phone's camera.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace velunor::wifi {

// The symbol's modules without a quiet zone: `side` × `side`, row by row from the top, each row
// from left to right, true for a dark module.
struct QrMatrix {
  std::size_t side = 0;
  std::vector<bool> modules;

  bool dark(std::size_t row, std::size_t col) const { return modules[row * side + col]; }
};

// A standard QR code (not Micro QR) of the text's bytes at error-correction level M, in the
// smallest version that holds them; the encoder picks the segment modes and the mask. Absent when
// the text does not fit into any version.
std::optional<QrMatrix> qr_matrix(std::string_view text);

}  // namespace velunor::wifi
