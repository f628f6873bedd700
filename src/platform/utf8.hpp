#pragma once
// Bytes from phones, programs and files are not always valid UTF-8.
#include <cstddef>
#include <string>
#include <string_view>

namespace velunor::platform {

// Decodes bytes as UTF-8, replacing each maximal invalid subsequence with U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// The same, without a copy when the bytes are valid already (a program's output can be large).
std::string lossy_utf8(std::string&& bytes);

bool is_valid_utf8(std::string_view bytes);

// Length of the valid UTF-8 sequence at s[0], or 0 with `bad` set to the length of the maximal
// invalid subpart (the bytes one U+FFFD replaces).
inline std::size_t utf8_sequence(const unsigned char* s, std::size_t avail, std::size_t& bad) {
  const unsigned char c = s[0];
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no UTF-16 surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (k >= avail) return 0;
    const unsigned char t = s[k];
    if (t < (k == 1 ? lo : 0x80) || t > (k == 1 ? hi : 0xBF)) return 0;
    bad = k + 1;
  }
  return need + 1;
}

}  // namespace velunor::platform
