/*
 * Tests opening files in their different modes, reading, writing and seeking on them, and the
 * calls that work on a path alone: read_file, temp_beside and write_replacing. Calls that yield
 * something return either the value or an error_code, while write, seek and close return a bare
 * error_code that is false on success. Where the expected error comes from make_error_code, the
 * comparison includes the category, so the same number in the system category would not match.
 * Results on disk are checked with the test helpers, not with the code under test.
 */
#include "platform/file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/files.hpp"
#include "support/scratch.hpp"

namespace velunor::platform {
namespace {
namespace fs = std::filesystem;

class Files : public ::testing::Test {
 protected:
  const test::Scratch scratch_{"file"};
  const fs::path dir_ = scratch_.path();
};

TEST_F(Files, open_modes_read_truncate_or_refuse_a_taken_name) {
  test::write_file(dir_ / "da", "alter Inhalt");
  fs::create_symlink(dir_ / "nirgends", dir_ / "verweis");
  struct Case {
    const char* name;
    OpenMode mode;
    std::error_code expected;  // empty: opens
  };
  // The cases run in this order in one folder, and da is opened three times: read, then refused as
  // taken, and at last emptied by Write.
  const Case cases[] = {
      {"fehlt", OpenMode::Read, std::make_error_code(std::errc::no_such_file_or_directory)},
      {"da", OpenMode::Read, {}},
      {"da", OpenMode::CreateNew, std::make_error_code(std::errc::file_exists)},
      // A link in the name's place is never followed into a new file.
      {"verweis", OpenMode::CreateNew, std::make_error_code(std::errc::file_exists)},
      {"fehlt/tief", OpenMode::Write, std::make_error_code(std::errc::no_such_file_or_directory)},
      {"neu", OpenMode::CreateNew, {}},
      {"da", OpenMode::Write, {}},
  };
  for (const auto& c : cases) {
    auto f = File::open(dir_ / c.name, c.mode);
    if (c.expected) {
      ASSERT_FALSE(f) << c.name;
      EXPECT_EQ(f.error(), c.expected) << c.name;
    } else {
      ASSERT_TRUE(f) << c.name << ": " << f.error().message();
      EXPECT_TRUE(f->is_open());
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "nirgends"));
  EXPECT_EQ(test::read_file(dir_ / "da"), "");  // Write empties
}

TEST_F(Files, append_creates_and_adds_at_the_end) {
  for (const char* part : {"eins\n", "zwei\n"}) {
    // The first round creates the log and the second opens it again; a mode that truncated would
    // leave just the second line.
    auto f = File::open(dir_ / "log", OpenMode::Append);
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_FALSE(f->seek(0));  // the end is where every write goes, whatever the position
    EXPECT_FALSE(f->write(part));
    EXPECT_FALSE(f->close());
  }
  EXPECT_EQ(test::read_file(dir_ / "log"), "eins\nzwei\n");
  EXPECT_EQ(File::open(dir_ / "fehlt" / "log", OpenMode::Append).error(),
            std::make_error_code(std::errc::no_such_file_or_directory));
}

TEST_F(Files, a_named_pipe_in_a_files_place_never_blocks_the_open) {
  ASSERT_EQ(::mkfifo((dir_ / "rohr").c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  auto reader = File::open(dir_ / "rohr", OpenMode::Read);
  // A non-blocking open for reading succeeds on a pipe that has no writer, where a plain open
  // would wait for one.
  ASSERT_TRUE(reader);
  char c;
  EXPECT_EQ(reader->read(&c, 1).value(), 0u);  // no writer: empty
  reader->close();
  // The reader has to be closed before this, since a pipe with a reader could be opened for
  // writing.
  auto writer = File::open(dir_ / "rohr", OpenMode::Write);
  EXPECT_FALSE(writer);  // no reader
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(Files, reads_writes_and_seeks_with_the_systems_error_codes) {
  auto f = File::open(dir_ / "f", OpenMode::CreateNew);
  ASSERT_TRUE(f);
  std::string big(200'000, '\0');
  // The term i / 997 shifts the pattern every 997 bytes, so it does not simply repeat every 256
  // and a lost or swapped block shows. At i = 997 the sum is 30907 + 1 = 30908, whose low byte is
  // 188 instead of 187.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + i / 997);
  EXPECT_FALSE(f->write(big));
  EXPECT_EQ(f->size().value(), big.size());
  char buf[16];
  EXPECT_EQ(f->read(buf, sizeof buf).error(), std::make_error_code(std::errc::bad_file_descriptor));  // write only
  EXPECT_FALSE(f->close());
  EXPECT_FALSE(f->is_open());
  EXPECT_FALSE(f->close());  // a second close is no error
  EXPECT_EQ(f->write("x"), std::make_error_code(std::errc::bad_file_descriptor));

  auto r = File::open(dir_ / "f", OpenMode::Read);
  ASSERT_TRUE(r);
  // Ten bytes more than the file holds: the read asks for 200,010 and must report 200,000, filling
  // the buffer up to the end of the file in one call.
  std::string back(big.size() + 10, '\0');
  EXPECT_EQ(r->read(back.data(), back.size()).value(), big.size());  // short only at the end
  back.resize(big.size());
  EXPECT_EQ(back, big);
  EXPECT_EQ(r->read(buf, sizeof buf).value(), 0u);
  ASSERT_FALSE(r->seek(100'000));
  ASSERT_EQ(r->read(buf, sizeof buf).value(), sizeof buf);
  EXPECT_EQ(std::string(buf, sizeof buf), big.substr(100'000, sizeof buf));
  EXPECT_EQ(r->write("x").value(), EBADF);

  auto dir = File::open(dir_, OpenMode::Read);
  ASSERT_TRUE(dir);  // a folder opens, but cannot be read
  EXPECT_EQ(dir->read(buf, sizeof buf).error(), std::make_error_code(std::errc::is_a_directory));
}

TEST_F(Files, read_file_gives_the_whole_file_also_when_its_size_is_unknown) {
  std::string big(300'000, 'a');
  // A different last byte shows that the real end of the file arrived, not just the right number
  // of bytes.
  big.back() = 'z';
  test::write_file(dir_ / "gross", big);
  EXPECT_EQ(read_file(dir_ / "gross").value(), big);
  test::write_file(dir_ / "leer", "");
  EXPECT_EQ(read_file(dir_ / "leer").value(), "");
  // procfs reports size 0 for a file with content.
  EXPECT_NE(read_file("/proc/self/mounts").value(), "");
  EXPECT_EQ(read_file(dir_ / "fehlt").error(), std::make_error_code(std::errc::no_such_file_or_directory));
}

TEST(TempBeside, replaces_the_extension_within_the_name_limit) {
  const std::string long_stem(252, 's');
  const struct {
    fs::path dest;
    fs::path temp;
  } cases[] = {
      {"/b/kontakte/daten.json", "/b/kontakte/daten.teil"},
      {"/b/daten/0123abc.tvk", "/b/daten/0123abc.teil"},
      {"/d/ohne", "/d/ohne.teil"},
      {"/d/.versteckt", "/d/.versteckt.teil"},
      {"/d/a.b.c", "/d/a.b.teil"},
      {"/d/schon.teil", "/d/schon.teil.teil"},  // never the destination itself
      {"rel", "rel.teil"},
      {"/d/" + long_stem + ".jpg", "/d/" + long_stem.substr(0, 250) + ".teil"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(temp_beside(c.dest), c.temp) << c.dest;
    EXPECT_LE(temp_beside(c.dest).filename().native().size(), 255u);
  }
}

TEST_F(Files, write_replacing_replaces_only_when_complete_and_leaves_no_temporary_file) {
  // A link planted at the fixed temporary name is neither written through nor used.
  test::write_file(dir_ / "manifest.json", "alt");
  test::write_file(dir_ / "draussen", "fremd");
  fs::create_symlink(dir_ / "draussen", dir_ / "manifest.teil");
  // The old file is replaced as a whole: a second name keeps the old bytes.
  fs::create_hard_link(dir_ / "manifest.json", dir_ / "zweiter-name");
  ASSERT_FALSE(write_replacing(dir_ / "manifest.json", "neu"));
  EXPECT_EQ(test::read_file(dir_ / "manifest.json"), "neu");
  EXPECT_EQ(test::read_file(dir_ / "zweiter-name"), "alt");
  EXPECT_EQ(test::read_file(dir_ / "draussen"), "fremd");
  EXPECT_TRUE(fs::is_symlink(dir_ / "manifest.teil"));

  // A missing folder, a folder in the file's own place.
  test::write_file(dir_ / "ordner.json/x", "inhalt");
  // Both calls must fail: the first has no folder to write in and write_replacing does not create
  // one, the second would have to replace a folder that holds a file.
  for (const char* name : {"fehlt/datei.json", "ordner.json"}) {
    EXPECT_TRUE(write_replacing(dir_ / name, "neu")) << name;
  }
  EXPECT_EQ(test::read_file(dir_ / "ordner.json/x"), "inhalt");
  EXPECT_FALSE(fs::exists(dir_ / "fehlt"));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted before the comparison. The
  // manifest.teil in the list is the planted link; a temporary file left by one of the three calls
  // would be an extra name.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"draussen", "manifest.json", "manifest.teil", "ordner.json",
                                            "zweiter-name"}));
}

}  // namespace
}  // namespace velunor::platform
