// Opened folders: nothing below them follows a link, only regular files are read, and a new file
// takes its name only when complete, under a temporary name of its own writer.
#include "platform/file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_copy.hpp"
#include "support/files.hpp"
#include "support/scratch.hpp"

namespace velunor::platform {
namespace {
namespace fs = std::filesystem;
using std::errc;

class Folders : public ::testing::Test {
 protected:
  const test::Scratch scratch_{"folder"};
  const fs::path dir_ = scratch_.path();

  // Directory order is unspecified; sorting lets a test compare the entries with a fixed list.
  // Links are listed under their own names, and hidden temporary files would appear too.
  std::vector<std::string> names(const fs::path& dir) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(Folders, sub_reaches_folders_part_by_part_and_never_through_a_link) {
  fs::create_directories(dir_ / "b/echt/tief");
  fs::create_directories(dir_ / "draussen");
  fs::create_directory_symlink(dir_ / "draussen", dir_ / "b/verweis");
  fs::create_directory_symlink(dir_ / "nirgends", dir_ / "b/lose");
  test::write_file(dir_ / "b/datei", "x");
  auto base = Folder::open(dir_ / "b");
  ASSERT_TRUE(base);
  // With create set, sub makes the parts that are missing. A link is refused at its own part, so
  // verweis/x fails even then and nothing is made behind the link. The parts . and .. and an
  // absolute path are invalid arguments whether or not they lead to a real folder: echt/./tief
  // exists and is still refused. An empty path gives the base folder itself.
  const struct {
    const char* rel;
    bool create;
    std::error_code expected;  // empty: reached
  } cases[] = {
      {"echt/tief", false, {}},
      {"", false, {}},
      {"echt/neu/neuer", true, {}},
      {"verweis", false, std::make_error_code(errc::too_many_symbolic_link_levels)},
      {"verweis/x", true, std::make_error_code(errc::too_many_symbolic_link_levels)},
      {"lose/x", true, std::make_error_code(errc::too_many_symbolic_link_levels)},
      {"datei/x", true, std::make_error_code(errc::not_a_directory)},
      {"fehlt", false, std::make_error_code(errc::no_such_file_or_directory)},
      {"../draussen", true, std::make_error_code(errc::invalid_argument)},
      {"echt/./tief", false, std::make_error_code(errc::invalid_argument)},
      {"/tmp", false, std::make_error_code(errc::invalid_argument)},
  };
  for (const auto& c : cases) {
    auto sub = base->sub(c.rel, c.create);
    if (c.expected) {
      ASSERT_FALSE(sub) << c.rel;
      EXPECT_EQ(sub.error(), c.expected) << c.rel;
    } else {
      ASSERT_TRUE(sub) << c.rel << ": " << sub.error().message();
      // Compares the folders themselves by device and inode, so it does not matter how sub spells
      // its path.
      EXPECT_TRUE(fs::equivalent(sub->path(), dir_ / "b" / c.rel)) << c.rel;
    }
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "b/echt/neu/neuer"));
  // Two of the refused cases had create set and pointed here, verweis/x through the link and
  // ../draussen through the parent. An empty folder shows that neither made anything before
  // failing.
  EXPECT_TRUE(fs::is_empty(dir_ / "draussen"));
  EXPECT_FALSE(fs::exists(dir_ / "nirgends"));
}

TEST_F(Folders, only_regular_files_are_read_and_never_through_a_link) {
  test::write_file(dir_ / "echt.json", "{}");
  test::write_file(dir_ / "gross", std::string(5000, 'g'));
  fs::create_symlink(dir_ / "echt.json", dir_ / "verweis.json");
  fs::create_symlink("/dev/zero", dir_ / "null.json");
  fs::create_directories(dir_ / "ordner");
  ASSERT_EQ(::mkfifo((dir_ / "rohr.json").c_str(), 0600), 0);
  // A writer keeps the pipe open: a read of it would wait for ever.
  const int writer = ::open((dir_ / "rohr.json").c_str(), O_RDWR | O_NONBLOCK);
  // On Linux a pipe opened with O_RDWR needs no other end, so the test can hold it open by itself
  // without a second thread.
  ASSERT_GE(writer, 0);
  auto dir = Folder::open(dir_);
  ASSERT_TRUE(dir);
  // The first two are links and fail as links, whatever they name, so the endless /dev/zero is not
  // read. The pipe and the folder are present but not regular files. The file gross has 5000 bytes
  // against the limit of 4096 given below, and the answer is an error, not the first 4096 bytes.
  const struct {
    const char* name;
    std::error_code expected;
  } cases[] = {
      {"verweis.json", std::make_error_code(errc::too_many_symbolic_link_levels)},
      {"null.json", std::make_error_code(errc::too_many_symbolic_link_levels)},
      {"rohr.json", std::make_error_code(errc::not_supported)},
      {"ordner", std::make_error_code(errc::not_supported)},
      {"fehlt", std::make_error_code(errc::no_such_file_or_directory)},
      {"gross", std::make_error_code(errc::file_too_large)},
  };
  const auto start = std::chrono::steady_clock::now();
  for (const auto& c : cases) {
    auto bytes = dir->read_regular(c.name, 4096);
    ASSERT_FALSE(bytes) << c.name;
    EXPECT_EQ(bytes.error(), c.expected) << c.name;
    // A missing name is an ordinary error, while the other five cases are entries that exist and
    // were turned down. Callers can tell the two apart with is_refused_entry.
    EXPECT_EQ(is_refused_entry(bytes.error()), c.expected != errc::no_such_file_or_directory) << c.name;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ::close(writer);
  EXPECT_EQ(dir->read_regular("echt.json", 4096).value(), "{}");
  // Without a limit argument the same file that was too large above is read whole.
  EXPECT_EQ(dir->read_regular("gross").value().size(), 5000u);
}

TEST_F(Folders, a_pending_file_has_its_name_only_once_complete) {
  auto dir = Folder::open(dir_);
  ASSERT_TRUE(dir);
  {
    // The inner scope ends the life of p without a commit, and its destructor has to remove what
    // was written.
    auto p = dir->create_pending("neu.jpg");
    ASSERT_TRUE(p);
    ASSERT_FALSE(p->file().write("halb"));
    // Dropped before commit, as by a failure: nothing of it stays.
  }
  EXPECT_EQ(names(dir_), std::vector<std::string>{});
  auto p = dir->create_pending("neu.jpg");
  ASSERT_TRUE(p);
  ASSERT_FALSE(p->file().write("ganz"));
  // Looks at the folder between write and commit, when the bytes exist but the final name must
  // not. The loop also accepts a folder that shows no entry yet.
  for (const auto& name : names(dir_)) EXPECT_TRUE(name.ends_with(".teil")) << name;  // never "neu.jpg"
  ASSERT_FALSE(p->commit());
  EXPECT_EQ(names(dir_), std::vector<std::string>{"neu.jpg"});
  EXPECT_EQ(test::read_file(dir_ / "neu.jpg"), "ganz");

  // Over an existing file or link: replaced as a whole, what the link names stays.
  test::write_file(dir_ / "fremd", "fremd");
  fs::create_symlink(dir_ / "fremd", dir_ / "verweis.jpg");
  // A commit replaces the directory entry itself. For verweis.jpg that means the link is gone
  // afterwards and a regular file has its name, while fremd, which the link pointed to, keeps its
  // bytes.
  for (const char* name : {"neu.jpg", "verweis.jpg"}) {
    auto q = dir->create_pending(name);
    ASSERT_TRUE(q);
    ASSERT_FALSE(q->file().write("ersetzt"));
    ASSERT_FALSE(q->commit()) << name;
    EXPECT_EQ(test::read_file(dir_ / name), "ersetzt");
  }
  EXPECT_FALSE(fs::is_symlink(dir_ / "verweis.jpg"));
  EXPECT_EQ(test::read_file(dir_ / "fremd"), "fremd");
  EXPECT_EQ(names(dir_), (std::vector<std::string>{"fremd", "neu.jpg", "verweis.jpg"}));
}

TEST_F(Folders, temporary_names_are_unique_per_writer_and_leave_planted_names_alone) {
  const std::string a = unique_temp_name("daten.json", 1);
  EXPECT_TRUE(a.starts_with("daten.")) << a;
  EXPECT_TRUE(a.ends_with(".teil")) << a;
  EXPECT_NE(a, unique_temp_name("daten.json", 2));
  EXPECT_NE(a, "daten.teil");
  // The given name has 250 + 4 = 254 bytes, so adding a unique part and .teil to the whole stem
  // would pass 255; the stem has to be shortened.
  EXPECT_LE(unique_temp_name(std::string(250, 'n') + ".jpg", 99).size(), 255u);
  // A link at the old fixed temporary name is not written through.
  test::write_file(dir_ / "fremd", "fremd");
  fs::create_symlink(dir_ / "fremd", dir_ / "daten.teil");
  ASSERT_FALSE(write_replacing(dir_ / "daten.json", "neu"));
  EXPECT_EQ(test::read_file(dir_ / "fremd"), "fremd");
  EXPECT_EQ(test::read_file(dir_ / "daten.json"), "neu");
}

TEST_F(Folders, two_writers_of_one_name_each_leave_a_whole_file) {
  // Started together, each replaces the file many times: every state seen is one writer's whole file.
  const std::string big_a(300'000, 'a'), big_b(200'000, 'b');
  // The file must exist before the reader starts, since the reader accepts the two full contents
  // and nothing else, not even a missing file. The different lengths help as well: writing the
  // 200,000 bytes over the longer file in place would leave 100,000 old ones behind.
  test::write_file(dir_ / "daten.json", big_a);
  auto dir = Folder::open(dir_);
  ASSERT_TRUE(dir);
  std::atomic<int> ready{0};
  std::atomic<bool> done{false};
  auto writer = [&](const std::string& bytes) {
    ++ready;
    // Spins until both writers have counted themselves in, so neither gets through its rounds
    // before the other has started.
    while (ready < 2) {
    }
    for (int i = 0; i < 200; ++i) EXPECT_FALSE(dir->write_replacing("daten.json", bytes));
  };
  std::thread reader([&] {
    while (!done) {
      const std::string now = test::read_file(dir_ / "daten.json");
      // A failed ASSERT returns from the lambda, which ends the reader thread; the writers run on
      // and the joins below still finish.
      ASSERT_TRUE(now == big_a || now == big_b) << now.size();
    }
  });
  // Each thread gets its own copy of the bytes, but both use the same dir at the same time without
  // a lock.
  std::thread w1(writer, big_a), w2(writer, big_b);
  w1.join();
  w2.join();
  // Set after both writers are joined, so the reader watches the whole time they write and then
  // leaves its loop.
  done = true;
  reader.join();
  EXPECT_EQ(names(dir_), std::vector<std::string>{"daten.json"});
}

TEST_F(Folders, copy_into_refuses_a_linked_source_and_leaves_no_cut_file) {
  test::write_file(dir_ / "quelle.jpg", "bild");
  fs::create_symlink(dir_ / "quelle.jpg", dir_ / "verweis.jpg");
  fs::create_directories(dir_ / "ziel");
  auto dir = Folder::open(dir_ / "ziel");
  ASSERT_TRUE(dir);
  // The link points to a good file in the same folder, so the refusal comes from the link alone.
  // The next line copies that file under its real name to the same destination.
  EXPECT_EQ(copy_into(*dir, "a.jpg", dir_ / "verweis.jpg"), std::make_error_code(errc::too_many_symbolic_link_levels));
  EXPECT_FALSE(copy_into(*dir, "a.jpg", dir_ / "quelle.jpg"));
  // A temporary file left by either call would be a second entry here.
  EXPECT_EQ(names(dir_ / "ziel"), std::vector<std::string>{"a.jpg"});
  EXPECT_EQ(test::read_file(dir_ / "ziel/a.jpg"), "bild");
}

}  // namespace
}  // namespace velunor::platform
