// The readers of the iPhone tools' output on any bytes: key-value listings, progress lines,
// switches and device ids. None may crash, and each keeps its promises.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "devices/ios/output.hpp"
#include "model/text.hpp"

using namespace velunor;
using namespace velunor::devices::ios;

namespace {

[[noreturn]] void broken(const char* what, std::string_view detail) {
  // The view need not end in a zero byte, so its size is passed as the precision; printing still
  // stops at a zero byte inside it.
  std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void check_line(std::string_view line) {
  // The range test is negated as a whole so that NaN, which fails both comparisons, is reported
  // too.
  if (auto f = progress_of(line); f && !(*f >= 0.0f && *f <= 1.0f)) broken("progress out of range", line);
  (void)is_on(line);
  (void)is_error_line(line);
  const std::string shown = shown_udid(line);
  if (valid_udid(line) && shown != line) broken("a valid id is shown changed", line);
  // The ellipsis is three bytes in UTF-8 and may only stand at the end: of a 10-byte text ending
  // in it, the first 7 bytes are checked. Reading them as unsigned char keeps bytes from 0x80 up
  // from turning negative.
  for (unsigned char c : shown.substr(0, shown.size() - (shown.ends_with("…") ? 3 : 0)))
    if (c < 0x20 || c >= 0x7f) broken("shown id holds a control or non-ASCII byte", shown);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  for (const auto& [key, value] : parse_kv(in)) {
    if (key.find('\n') != std::string::npos || value.find('\n') != std::string::npos) broken("line feed kept", in);
    if (model::trim(key) != key || model::trim(value) != value) broken("key or value not trimmed", in);
  }
  const std::string tail = output_tail(in);
  if (tail.find_first_of("\r\n") != std::string::npos) broken("tail holds a line break", tail);
  if (tail.starts_with('[') || tail.starts_with(' ')) broken("tail starts with a bar or a blank", tail);
  // Lines are trimmed first, so the line readers are never run here on outer blanks.
  for (std::string_view line : model::split_lines(in)) check_line(model::trim(line));
  return 0;
}
