#include "platform/utf8.hpp"

namespace velunor::platform {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& bad) {
  return utf8_sequence(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i, bad);
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 1;
    const std::size_t n = sequence_at(bytes, i, bad);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append(REPLACEMENT);
      // `bad` is the lead byte plus the continuation bytes that still fitted.
      i += bad;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 1;
    const std::size_t n = sequence_at(bytes, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace velunor::platform
