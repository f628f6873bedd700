#pragma once
// Bytes from phones, programs and files are not always valid UTF-8.
#include <string>
#include <string_view>

namespace velunor::platform {

// Decodes bytes as UTF-8, replacing each maximal invalid subsequence with U+FFFD.
std::string lossy_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

}  // namespace velunor::platform
