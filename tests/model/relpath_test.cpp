/*
 * Checks how a relative path is cut into parts and which names may serve as a part. split_relative
 * cuts at both separators and judges nothing, relative_parts refuses the whole path if one part is
 * empty, a dot or two dots, and bad_path_text words the refusal. is_plain_name applies the same
 * rule to a single name, and is_clean_name also refuses control characters.
 */
#include "model/relpath.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velunor::model {
namespace {

using Parts = std::vector<std::string_view>;

TEST(RelativePath, splits_at_both_separators_and_refuses_every_part_that_could_leave_the_folder) {
  struct Case {
    std::string rel;
    std::optional<Parts> parts;  // absent: refused
  };
  // Dots count only when they are the whole part, so ..a and ... pass. Nothing is resolved: a\..\b
  // is refused although it would stay inside the folder.
  const Case cases[] = {
      {"a.jpg", Parts{"a.jpg"}},
      {"DCIM/Camera/a.jpg", Parts{"DCIM", "Camera", "a.jpg"}},
      {"DCIM\\Camera/a.jpg", Parts{"DCIM", "Camera", "a.jpg"}},
      {"..a/b..", Parts{"..a", "b.."}},
      {".hidden/...", Parts{".hidden", "..."}},
      {"a:b?.jpg", Parts{"a:b?.jpg"}},  // the target's own rules decide about characters
      {"", std::nullopt},
      {"/", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"\\\\server\\share", std::nullopt},
      {"..", std::nullopt},
      {"../x.jpg", std::nullopt},
      {"a/../../x", std::nullopt},
      {"a\\..\\b", std::nullopt},
      {"a/./b", std::nullopt},
      {"a//b", std::nullopt},
      {"a/", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = relative_parts(c.rel);
    if (c.parts) {
      ASSERT_TRUE(got) << c.rel;
      EXPECT_EQ(*got, *c.parts) << c.rel;
    } else {
      ASSERT_FALSE(got) << c.rel;
      EXPECT_EQ(got.error(), Error("Unzulässiger Dateipfad: „" + c.rel + "“")) << c.rel;
    }
  }
  // The byte \xff is not valid UTF-8, so the message shows U+FFFD in its place.
  EXPECT_EQ(bad_path_text("a/\xff/.."), "Unzulässiger Dateipfad: „a/\xEF\xBF\xBD/..“");
  // A leading, doubled or trailing separator shows up as an empty part, and an empty text gives
  // one empty part, not none.
  EXPECT_EQ(split_relative("/a\\\\b/"), (Parts{"", "a", "", "b", ""}));
  EXPECT_EQ(split_relative(""), (Parts{""}));
}

TEST(RelativePath, a_plain_name_is_one_part_as_it_stands) {
  const std::pair<std::string, bool> cases[] = {
      {"DCIM", true}, {".hidden", true}, {"a..b", true},  {"...", true},   {"base.apk", true},
      {"", false},    {".", false},      {"..", false},   {"a/b", false},  {"a\\b", false},
  };
  for (const auto& [name, plain] : cases) EXPECT_EQ(is_plain_name(name), plain) << name;
}

TEST(RelativePath, a_clean_name_is_plain_and_holds_no_control_character) {
  // The length 3 is given because the zero byte would otherwise end the text after a.
  const std::pair<std::string, bool> cases[] = {
      {"IMG_0001.JPG", true}, {"Über €.jpg", true},   {"a\xc2\x85" "b", true},  // only the C0 set and DEL
      {"a\nb", false},        {"a\tb", false},        {"\x1b[2J", false},    {"a\x7f", false},
      {std::string("a\0b", 3), false}, {"..", false}, {"a/b", false},  {"", false},
  };
  for (const auto& [name, clean] : cases) EXPECT_EQ(is_clean_name(name), clean) << name;
}

}  // namespace
}  // namespace velunor::model
