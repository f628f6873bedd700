/*
 * Checks which content kind a path is given and which folder names are ignored, using tables of
 * inputs and expected results. The first test sends whole paths through classify; the other two
 * call is_ignored_folder and in_list directly, so a failure there points at the folder rule or the
 * list matching itself. An empty optional stands for a path that belongs to no kind. The failing
 * input is streamed into the message, since the loops would otherwise not show which row broke.
 */
#include "model/classify.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace velunor::model {
namespace {

using K = std::optional<ContentType>;
constexpr K NONE = std::nullopt;
constexpr K PIC = ContentType::Pictures, VID = ContentType::Videos, MUS = ContentType::Music,
            DOC = ContentType::Documents;

TEST(Classify, path_table) {
  struct Case {
    std::string path;
    K kind;
  };
  // Four folders above the file are the limit: a/b/c/d/x.jpg is a picture, one folder more gives
  // NONE. Empty parts are not counted, so a//b///x.jpg has two folders, not five. The text after
  // the last dot decides the kind, and a name without a dot is taken as the extension itself,
  // which makes "mp3" music.
  const Case cases[] = {
      // separators and depth
      {"DCIM/Camera/IMG_0001.JPG", PIC},
      {"DCIM\\Camera\\IMG_0001.JPG", PIC},
      {"a.jpg", PIC},
      {"/a.jpg/", PIC},
      {"a/b/c/d/x.jpg", PIC},
      {"a/b/c/d/e/x.jpg", NONE},
      {"a//b///x.jpg", PIC},
      {"", NONE},
      {"///", NONE},
      {"\\/\\", NONE},
      // ignored and excluded folders, dot folders, ".."
      {"Android/media/x.mp4", NONE},
      {".hidden/x.jpg", NONE},
      {"./x.jpg", NONE},
      {"../x.jpg", NONE},
      {"a/../x.jpg", NONE},
      {"Pictures/.hidden.jpg", PIC},  // the file name is never tested against folder lists
      {"LOST.DIR/x.jpg", NONE},
      {"Media Player Sync Files/x.mp3", NONE},
      {"Media Player/x.mp3", MUS},
      {"SportsTracker2/x.jpg", NONE},
      {"sportstracker/x.jpg", NONE},
      {"SportTracker/x.jpg", PIC},
      {"iTunes/x.mp3", NONE},
      {"a/Thumbnails/x.jpg", NONE},
      {"thumbnails.d/x.jpg", PIC},
      // per-kind exclusions
      {"Music/Song.mp3", MUS},
      {"DCIM/Song.mp3", NONE},
      {"Pictures/Scan.pdf", NONE},
      {"Movies/x.mp4", VID},
      {"Movies/x.jpg", NONE},
      {"Documents/x.jpg", NONE},
      {"Documents/x.pdf", DOC},
      {"Music Files/notes.txt", NONE},
      {"CallRecordings/r.m4a", NONE},
      {"Download/Call/r.m4a", MUS},
      // extensions
      {"mp3", MUS},
      {"photo.", NONE},
      {"archive.tar.gz", DOC},
      {"x.JPEG", PIC},
      {"x.jpe", NONE},
      {"x.mpeg4", NONE},
      {"x.7z", DOC},
      {"x.docx", DOC},
      {"x.epub", DOC},
      {"x.heic", PIC},
      {"x.webm", VID},
      {"x.OPUS", MUS},
      {"x.ods", DOC},
      {"x", NONE},
      {"x.jpg.bak", NONE},
      // full Unicode lower-casing of folder names
      {"\xC3\x84rger/x.jpg", PIC},  // Ärger
      {"M\xC3\x9CSIK/x.jpg", PIC},  // MÜSIK is not music
      {"\xC4\xB0mages/x.mp3", MUS},  // İmages lowers to i + combining dot, not "images"
  };
  for (const auto& c : cases) EXPECT_EQ(classify(c.path), c.kind) << c.path;
}

// A prefix entry covers SportsTrackerPro, while a whole-name entry leaves Media Player alone
// although Media Player Sync Files is ignored.
TEST(Classify, ignored_folder_names_match_whole_or_by_prefix_entry) {
  struct Case {
    std::string name;
    bool ignored;
  };
  const Case cases[] = {
      {"Media Player Sync Files", true}, {"Media Player", false}, {".anything", true},
      {"Android", true},                 {"androidx", false},     {"SportsTrackerPro", true},
      {"Profile Pictures", true},        {"Pictures", false},     {"sync", false},  // classify-only
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_ignored_folder(c.name), c.ignored) << c.name;
}

// Ab is not found in the list ab, so a caller that wants case ignored has to lower-case the name
// first.
TEST(Classify, in_list_compares_bytes_without_lower_casing) {
  struct Case {
    std::string name, list;
    bool match;
  };
  // Semicolons separate entries and a trailing star turns one into a prefix. The empty list still
  // holds one empty entry, so the empty name matches it but not a;b. A lone star is the empty
  // prefix and matches x.
  const Case cases[] = {
      {"ab", "x;ab;y", true},  {"Ab", "ab", false},  {"abc", "ab", false}, {"a", "ab", false},
      {"abc", "ab*", true},    {"ab", "ab*", true},  {"a", "ab*", false},  {"", "", true},
      {"", "a;b", false},      {"x", "*", true},     {"b", "a;b", true},
  };
  for (const auto& c : cases) EXPECT_EQ(in_list(c.name, c.list), c.match) << c.name << " in " << c.list;
}

}  // namespace
}  // namespace velunor::model
