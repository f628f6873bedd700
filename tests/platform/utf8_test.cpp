#include "platform/utf8.hpp"

#include <gtest/gtest.h>

namespace velunor::platform {
namespace {

TEST(Utf8, lossy_decoding_replaces_each_maximal_invalid_subpart) {
  struct Case {
    std::string in, out;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA4", "\xC3\xA4"},                     // ä stays
      {"a\xFF" "b", "a" + R + "b"},                 // invalid byte
      {"\xC3", R},                                  // cut at the end
      {"\xE2\x82", R},                              // cut three-byte sequence is one subpart
      {"\xE2\x82" "x", R + "x"},
      {"\xED\xA0\x80", R + R + R},                  // surrogate: lead's range fails at once
      {"\xC0\xAF", R + R},                          // overlong
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},     // emoji
      {"\xF4\x90\x80\x80", R + R + R + R},          // above U+10FFFF
      {"\x80\x80", R + R},                          // lone continuations
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

}  // namespace
}  // namespace velunor::platform
