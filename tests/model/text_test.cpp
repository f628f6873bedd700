#include "model/text.hpp"

#include <gtest/gtest.h>

namespace velunor::model {
namespace {

TEST(Text, trim_removes_unicode_white_space_at_both_ends_only) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\r a", "a"},
      {"\xC2\xA0x\xE2\x80\x83", "x"},         // no-break space, em space
      {"\xE3\x80\x80y\xE2\x80\xA8", "y"},     // ideographic space, line separator
      {"a\xC2\xA0" "b", "a\xC2\xA0" "b"},     // inner white space stays
      {"   ", ""},
      {"", ""},
      {"\xE2\x80\x8B" "z", "\xE2\x80\x8B" "z"},  // zero-width space is not White_Space
      {" \xFF ", "\xFF"},                        // invalid bytes are kept
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(Text, lower_is_full_unicode_lower_casing) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"ÄRGER", "ärger"},
      {"ΟΔΟΣ", "οδος"},                // final sigma at the end of a word
      {"İ", "i\xCC\x87"},              // expands to two characters
      {"Straße", "straße"},
      {"MiXeD 123", "mixed 123"},
  };
  for (const auto& c : cases) EXPECT_EQ(lower(c.in), c.out) << c.in;
}

TEST(Text, split_lines_drops_the_carriage_return_before_a_feed_and_no_final_empty_line) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_lines("a\r\nb\n"), (V{"a", "b"}));
  EXPECT_EQ(split_lines("a\n\nb"), (V{"a", "", "b"}));
  EXPECT_EQ(split_lines("a\r"), (V{"a\r"}));  // a lone carriage return is no separator
  EXPECT_EQ(split_lines("\r\r\n"), (V{"\r"}));
  EXPECT_EQ(split_lines(""), V{});
  EXPECT_EQ(split_lines("\n"), (V{""}));
}

}  // namespace
}  // namespace velunor::model
