/*
 * Writes text to standard output with a flush after each piece, and pads fields by counting UTF-8
 * characters instead of bytes, so that columns with umlauts stay aligned.
 */
#include "main/output.hpp"

#include <cstdio>

namespace velunor::app {

namespace {

class StandardOutput final : public Output {
 public:
  void write(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
};

// Characters of UTF-8 text: every byte that does not continue a character starts one.
std::size_t characters(std::string_view text) {
  std::size_t n = 0;
  // Continuation bytes have the form 10xxxxxx and are skipped: "Gerät" is 6 bytes but counts as 5.
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string blanks_for(std::string_view value, std::size_t width) {
  const std::size_t have = characters(value);
  // Comparing first keeps the unsigned subtraction from wrapping around when the value is wider
  // than the field.
  return std::string(have < width ? width - have : 0, ' ');
}

}  // namespace

void Output::line(std::string_view text) {
  std::string whole(text);
  whole += '\n';
  write(whole);
}

Output& standard_output() {
  static StandardOutput out;
  return out;
}

std::string with_lead_in(std::string_view lead, std::string_view text) {
  if (text.starts_with(lead)) return std::string(text);
  return std::string(lead) + std::string(text);
}

std::string pad_left(std::string_view value, std::size_t width) {
  return std::string(value) + blanks_for(value, width);
}

std::string pad_right(std::string_view value, std::size_t width) {
  return blanks_for(value, width) + std::string(value);
}

}  // namespace velunor::app
