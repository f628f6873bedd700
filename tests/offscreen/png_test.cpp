// Writing pictures as PNG, read back by an independent decoder, and the blank test.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "offscreen/offscreen.hpp"
#include "support/files.hpp"
#include "support/python_peer.hpp"
#include "support/scratch.hpp"

namespace velunor::offscreen {
namespace {
namespace fs = std::filesystem;

// Runs the Python script on the file and parses what it prints. With exceptions off, output that
// is not JSON gives a discarded value, which callers can catch with is_object().
nlohmann::json read_png(const fs::path& file) {
  return nlohmann::json::parse(test::run_python(VELUNOR_TEST_DIR "/read_png.py", {file.string()}), nullptr, false);
}

TEST(SavePng, writes_the_bytes_unchanged_into_new_folders) {
  test::Scratch dir("png");
  // Premultiplied pixels with every kind of alpha: stored as they are, not converted.
  const Picture p{3, 2, {255, 0, 0, 255, 0, 128, 0, 128, 0, 0, 0, 0, 1, 2, 3, 4, 200, 100, 50, 255, 9, 8, 7, 10}, 3, 2};
  const fs::path file = dir / "a/b/c/bild.png";
  ASSERT_TRUE(save_png(p, file));
  const auto info = read_png(file);
  // Stops here if the script gave no object, since looking up a name in a discarded value would
  // throw.
  ASSERT_TRUE(info.is_object());
  EXPECT_EQ(info["width"], 3);
  EXPECT_EQ(info["height"], 2);
  EXPECT_EQ(info["bitdepth"], 8);
  EXPECT_EQ(info["planes"], 4);
  // Four bytes a pixel, row by row from the top: 200, 100, 50, 255 reads c86432ff. Converting to
  // straight alpha would change the second pixel, 0, 128, 0, 128.
  EXPECT_EQ(info["hex"], "ff0000ff" "00800080" "00000000" "01020304" "c86432ff" "0908070a");
  EXPECT_FALSE(fs::exists(dir / "a/b/c/bild.teil"));
}

TEST(SavePng, replaces_an_older_picture) {
  test::Scratch dir("png");
  const fs::path file = dir / "bild.png";
  // The old content is no picture at all, so saving must not depend on reading it.
  test::write_file(file, "alt");
  ASSERT_TRUE(save_png(Picture{1, 1, {1, 2, 3, 255}, 1, 1}, file));
  EXPECT_EQ(read_png(file)["hex"], "010203ff");
}

TEST(SavePng, failures_give_the_systems_or_the_encoders_text) {
  test::Scratch dir("png");
  // A plain file where a folder is needed, and a folder where the picture should go, make the
  // system itself refuse.
  test::write_file(dir / "datei", "x");
  fs::create_directories(dir / "ordner");
  const Picture one{1, 1, {0, 0, 0, 255}, 1, 1};
  struct Case {
    const char* what;
    Picture picture;
    fs::path path;
    std::string text;  // empty: any text
  };
  // The system's texts are fetched at run time because their wording depends on the platform. The
  // 2 x 2 picture needs 16 bytes but has 4.
  const Case cases[] = {
      {"folder below a file", one, dir / "datei/unter/bild.png", std::make_error_code(std::errc::not_a_directory).message()},
      {"path is a folder", one, dir / "ordner", std::make_error_code(std::errc::is_a_directory).message()},
      {"bytes do not fit the size", Picture{2, 2, {0, 0, 0, 255}, 2, 2}, dir / "klein.png",
       "Die Bilddaten passen nicht zur Bildgröße."},
      {"no pixels", Picture{}, dir / "leer.png", ""},
  };
  for (const auto& c : cases) {
    auto saved = save_png(c.picture, c.path);
    ASSERT_FALSE(saved) << c.what;
    if (c.text.empty())
      EXPECT_FALSE(saved.error().text.empty()) << c.what;
    else
      EXPECT_EQ(saved.error().text, c.text) << c.what;
  }
  // A failed save leaves the existing folder in place and no partial or empty file behind.
  EXPECT_TRUE(fs::is_directory(dir / "ordner"));
  EXPECT_FALSE(fs::exists(dir / "ordner.teil"));
  EXPECT_FALSE(fs::exists(dir / "klein.png"));
  EXPECT_FALSE(fs::exists(dir / "leer.png"));
}

TEST(IsBlank, only_a_differing_pixel_makes_content) {
  struct Case {
    const char* what;
    Picture picture;
    bool blank;
  };
  // Alpha counts like the colours, and the comparison must reach the last pixel: there a single 9
  // in place of 8 makes content. A picture without pixels is blank.
  const Case cases[] = {
      {"no pixels", Picture{}, true},
      {"one pixel", Picture{1, 1, {5, 6, 7, 8}, 1, 1}, true},
      {"all one colour", Picture{3, 1, {5, 6, 7, 8, 5, 6, 7, 8, 5, 6, 7, 8}, 3, 1}, true},
      {"last alpha differs", Picture{3, 1, {5, 6, 7, 8, 5, 6, 7, 8, 5, 6, 7, 9}, 3, 1}, false},
      {"second red differs", Picture{2, 1, {5, 6, 7, 8, 4, 6, 7, 8}, 2, 1}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_blank(c.picture), c.blank) << c.what;
}

}  // namespace
}  // namespace velunor::offscreen
