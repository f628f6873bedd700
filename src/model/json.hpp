#pragma once
// The record file: all records of one kind as pretty-printed JSON, and its strict reader.
// The reader's messages reach the user inside the backup folder's error text.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "model/error.hpp"
#include "model/records.hpp"

namespace velunor::model {

// Two-space indentation, keys in field order, every field written, LF line ends and no LF after
// the final "}". Invalid UTF-8 inside a text becomes U+FFFD so that the file always reads back.
std::string records_to_json(const Records& records);

// Reads a record file held as text. Reading stops at the first error; the error text is the
// reader's message with " at line {} column {}" (columns count bytes).
Result<Records> records_from_json_text(std::string_view text);

// The same for bytes not yet known to be text (a decrypted container): every string must be
// valid UTF-8. The text reader checks this as well, since a std::string promises nothing.
Result<Records> records_from_json_bytes(std::span<const std::uint8_t> bytes);
Result<Records> records_from_json_bytes(std::string_view bytes);

}  // namespace velunor::model
