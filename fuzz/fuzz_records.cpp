// The record reader on both entry points: every input either gives records that write and read
// back equal, or one error text.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "model/json.hpp"
#include "platform/utf8.hpp"

using namespace velunor;

namespace {

[[noreturn]] void broken(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s\n%s\n", what, detail.c_str());
  std::abort();
}

// Looks for the last " at line ", so the same words earlier in the message do no harm. Only the
// column must be digits up to the end; the line number itself is not checked.
bool ends_with_position(std::string_view text) {
  const auto at = text.rfind(" at line ");
  if (at == std::string_view::npos) return false;
  const auto col = text.find(" column ", at);
  if (col == std::string_view::npos || col + 8 >= text.size()) return false;
  for (std::size_t i = col + 8; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

void check(const model::Result<model::Records>& r) {
  if (!r) {
    const std::string& e = r.error().text;
    if (e != "invalid type: unit variant, expected newtype variant" && !ends_with_position(e)) {
      broken("error text without position", e);
    }
    return;
  }
  const std::string json = model::records_to_json(*r);
  if (!platform::is_valid_utf8(json)) broken("writer produced invalid UTF-8", json);
  const auto text = model::records_from_json_text(json);
  if (!text) broken("written text does not read back", text.error().text + "\n" + json);
  if (!(*text == *r)) broken("records changed on the way back", json);
  const auto bytes = model::records_from_json_bytes(json);
  if (!bytes || !(*bytes == *r)) broken("bytes reader disagrees on written text", json);
  // Equal records must also give identical text, so that writing again changes nothing.
  if (model::records_to_json(*text) != json) broken("second write differs", json);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const auto bytes = model::records_from_json_bytes(std::span(data, size));
  check(bytes);
  // Text callers hold valid UTF-8; on such input both entry points must agree exactly.
  const std::string text = platform::lossy_utf8(in);
  const auto from_text = model::records_from_json_text(text);
  // Checked even where bytes were replaced, since the repaired text is an input of its own.
  check(from_text);
  // Equal only if nothing had to be replaced; otherwise the two readers saw different bytes and
  // may differ.
  if (text == in) {
    // Choosing by the bytes result first means error() is read only when both have failed.
    const bool same = bytes ? (from_text && *from_text == *bytes)
                            : (!from_text && from_text.error().text == bytes.error().text);
    if (!same) broken("text and bytes readers disagree", text);
  }
  return 0;
}
