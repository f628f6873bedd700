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

TEST(Text, upper_is_full_unicode_upper_casing) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"ärger", "ÄRGER"},
      {"Straße", "STRASSE"},  // expands to two characters
      {"ﬁx", "FIX"},          // a ligature becomes its letters
      {"mixed 123", "MIXED 123"},
  };
  for (const auto& c : cases) EXPECT_EQ(upper(c.in), c.out) << c.in;
}

TEST(Text, split_lines_drops_the_carriage_returns_at_each_lines_end_and_no_final_empty_line) {
  using V = std::vector<std::string_view>;
  const std::pair<std::string_view, V> cases[] = {
      {"a\r\nb\n", V{"a", "b"}},
      {"a\n\nb", V{"a", "", "b"}},
      // A phone's terminal makes CRCRLF of a line end: still one line end and nothing more.
      {"Row: 0 a=1\r\r\nRow: 1 a=2\r\r\n", V{"Row: 0 a=1", "Row: 1 a=2"}},
      {"\r\r\n", V{""}},
      {"a\r", V{"a"}},
      {"a\rb\r\n", V{"a\rb"}},  // a carriage return inside a line is no separator
      {"", V{}},
      {"\n", V{""}},
  };
  for (const auto& [text, lines] : cases) EXPECT_EQ(split_lines(text), lines) << text;
}

TEST(Text, split_words_at_ascii_white_space) {
  using V = std::vector<std::string_view>;
  const std::pair<std::string_view, V> cases[] = {
      {"R58N12ABCDE\tdevice", V{"R58N12ABCDE", "device"}},
      {"  /dev/fuse  1152 \r\n 304\v\f x ", V{"/dev/fuse", "1152", "304", "x"}},
      {"self\nemulated\n", V{"self", "emulated"}},
      {"a\xC2\xA0" "b", V{"a\xC2\xA0" "b"}},  // a no-break space is part of a word
      {" \t ", V{}},
      {"", V{}},
  };
  for (const auto& [text, words] : cases) EXPECT_EQ(split_words(text), words) << text;
}

TEST(Text, first_chars_counts_characters_not_bytes) {
  const std::tuple<std::string, std::size_t, std::string> cases[] = {
      {"00008030-001A", 8, "00008030"}, {"abc", 8, "abc"}, {"", 3, ""},
      {"Grüße", 3, "Grü"},              {"ab", 0, ""},     {"\xe2\x82\xac\xe2\x82\xac", 1, "\xe2\x82\xac"},
  };
  for (const auto& [text, n, want] : cases) EXPECT_EQ(first_chars(text, n), want) << text;
}

TEST(Text, parse_number_takes_a_signed_decimal_and_nothing_else) {
  using I = std::optional<std::int64_t>;
  const std::pair<std::string_view, I> signed_cases[] = {
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"-+1", std::nullopt},
      {"++1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.5", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"\xD9\xA3", std::nullopt},  // an Arabic-Indic digit is no ASCII digit
  };
  for (const auto& [text, value] : signed_cases) EXPECT_EQ(parse_number<std::int64_t>(text), value) << text;
  EXPECT_EQ(parse_number<std::int32_t>("2147483648"), std::nullopt);
  EXPECT_EQ(parse_number<std::int32_t>("-2147483648"), INT32_MIN);
  EXPECT_EQ(parse_number<std::uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(parse_number<std::uint64_t>("18446744073709551616"), std::nullopt);
  EXPECT_EQ(parse_number<std::uint64_t>("-1"), std::nullopt);
  EXPECT_EQ(parse_number<std::uint32_t>("+4294967295"), UINT32_MAX);
}

}  // namespace
}  // namespace velunor::model
