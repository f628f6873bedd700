// A full disk for real: the checks run in a copy of this program inside a private mount
// namespace, with a small tmpfs mounted over a scratch folder.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>

#include "devices/folder/folder_device.hpp"
#include "devices/folder/paths.hpp"
#include "fixtures.hpp"
#include "model/json.hpp"
#include "platform/env.hpp"
#include "support/files.hpp"
#include "support/scratch.hpp"

namespace velunor::devices::folder {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::Scratch;
using test::write_file;

// The outer test sets this variable to the mount point for its copy. The fixture reads it to find
// the folder, and takes its absence to mean that it runs outside the namespace.
constexpr const char* ENV = "VELUNOR_SMALL_FS";

TEST(FullDisk, checks_pass_on_a_small_file_system) {
  // A trial run of unshare, which fails where the user may not create mount namespaces or the tool
  // is absent. The test is then skipped, because that says nothing about the code under test.
  if (std::system("unshare -m --propagation private true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no private mount namespace allowed here";
  Scratch s;
  fs::create_directories(s / "small");
  // The link has to be resolved here: inside the shell started below, /proc/self/exe would name
  // the shell.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  // The first argument after the sh -c script becomes $0, here the folder to mount over, and the
  // second becomes $1, this program. Thanks to && the checks never start when the mount fails, and
  // exec hands the program's exit status straight back. The extra gtest flag is needed because a
  // suite whose name starts with DISABLED_ is otherwise left out, which is also what keeps these
  // checks out of a normal run. The mount disappears with its namespace.
  const std::string cmd = fmt::format(
      "{}='{}' unshare -m --propagation private sh -c "
      "'mount -t tmpfs -o size=256k tmpfs \"$0\" && exec \"$1\" --gtest_also_run_disabled_tests "
      "--gtest_filter=\"DISABLED_SmallDisk.*\" --gtest_brief=1' '{}' '{}'",
      ENV, (s / "small").string(), (s / "small").string(), self.string());
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// The checks below run only inside that namespace.
class DISABLED_SmallDisk : public test::KeyCacheTest {
 protected:
  // In a run that enables disabled tests without the variable, the skip keeps the test body from
  // running. TearDown still runs, and small_ is then empty.
  void SetUp() override {
    test::KeyCacheTest::SetUp();
    auto dir = platform::get_env(ENV);
    if (!dir) GTEST_SKIP() << "runs only on the small file system";
    // One folder per test, named after it, since the tests share a single tmpfs of 256 KiB.
    small_ = fs::path(*dir) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(small_);
  }
  void TearDown() override {
    std::error_code ec;
    // Gives the space back, as the next test counts on nearly all of the 256 KiB. An empty path
    // means that SetUp skipped and there is nothing to remove. The error code keeps a failed
    // removal from throwing.
    if (!small_.empty()) fs::remove_all(small_, ec);
    test::KeyCacheTest::TearDown();
  }
  // Fills the small file system up to a few bytes.
  void fill() {
    // Writes blocks of 4 KiB until one no longer goes in whole. The filler lies below small_, so
    // TearDown frees its space again.
    std::FILE* f = std::fopen((small_ / "filler").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
    }
    std::fclose(f);
  }
  // Callers check that a result holds an error before they pass it here. Text and kind are both
  // compared, so a right text with a general error kind would still fail.
  void expect_full(const model::Error& e) {
    EXPECT_EQ(e.text, "Nicht genügend Speicher am ausgewählten Ziel");
    EXPECT_EQ(e.kind, model::ErrorKind::NoSpace);
  }
  fs::path small_;
  Scratch outside_;
  const Ctx ctx_;
};

TEST_F(DISABLED_SmallDisk, pushed_file_gives_the_full_disk_text_and_leaves_no_partial_file) {
  // From another file system the copy goes through a buffer; within the small one the kernel
  // copies by itself, and runs out of space there.
  struct Case {
    fs::path src;
    std::size_t size;
  };
  // The first source of 1 MiB exceeds the 256 KiB by itself. The second, of 160 KiB, fits once,
  // but source and copy together would need 320 KiB, so the push fails part of the way through.
  const Case cases[] = {{outside_ / "big.mp4", 1 << 20}, {small_ / "src/big.mp4", 160 << 10}};
  for (const auto& c : cases) {
    write_file(c.src, std::string(c.size, 'v'));
    auto d = FolderDevice::open(small_ / "b");
    ASSERT_TRUE(d);
    auto r = (*d)->push(ContentType::Videos, {"DCIM/big.mp4", "", c.size}, c.src, ctx_);
    ASSERT_FALSE(r.has_value()) << c.src;
    expect_full(r.error());
    EXPECT_FALSE(fs::exists(small_ / "b/videos/DCIM/big.mp4")) << c.src;
    // A failed push must leave the source as it was.
    EXPECT_EQ(fs::file_size(c.src), c.size);
  }
}

TEST_F(DISABLED_SmallDisk, replacing_a_file_that_does_not_fit_keeps_the_old_file) {
  // Both copy paths, as above; the old photo must survive the failed update byte for byte.
  struct Case {
    fs::path src;
    std::size_t size;
  };
  const Case cases[] = {{outside_ / "big.jpg", 1 << 20}, {small_ / "src/big.jpg", 160 << 10}};
  // The byte 0xff is never valid in UTF-8, so the comparison also covers content that is not text.
  const std::string old_bytes = "altes Foto \xff bleibt";
  for (const auto& c : cases) {
    write_file(c.src, std::string(c.size, 'n'));
    write_file(small_ / "b/bilder/DCIM/a.jpg", old_bytes);
    auto d = FolderDevice::open(small_ / "b");
    ASSERT_TRUE(d);
    auto r = (*d)->push(ContentType::Pictures, {"DCIM/a.jpg", "", c.size}, c.src, ctx_);
    ASSERT_FALSE(r.has_value()) << c.src;
    expect_full(r.error());
    EXPECT_EQ(read_file(small_ / "b/bilder/DCIM/a.jpg"), old_bytes) << c.src;
    EXPECT_FALSE(fs::exists(small_ / "b/bilder/DCIM/a.teil")) << c.src;
    // The listing must show the one old photo with its old size, neither a leftover of the copy
    // nor the size announced for the new file.
    const auto items = (*d)->list_files(ContentType::Pictures, ctx_);
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ((*items)[0].size, old_bytes.size());
    fs::remove(c.src);
  }
}

// The other direction: the backup lies outside and the destination on the small file system, where
// 1 MiB cannot fit into 256 KiB.
TEST_F(DISABLED_SmallDisk, pulled_file_gives_the_full_disk_text_and_leaves_no_partial_file) {
  write_file(outside_ / "b/videos/big.mp4", std::string(1 << 20, 'v'));
  auto d = FolderDevice::open(outside_ / "b");
  ASSERT_TRUE(d);
  const auto items = (*d)->list_files(ContentType::Videos, ctx_);
  ASSERT_EQ(items->size(), 1u);
  auto r = (*d)->pull(ContentType::Videos, (*items)[0], small_ / "stage/big.mp4", ctx_);
  ASSERT_FALSE(r.has_value());
  expect_full(r.error());
  EXPECT_FALSE(fs::exists(small_ / "stage/big.mp4"));
}

TEST_F(DISABLED_SmallDisk, record_write_that_does_not_fit_keeps_the_records_stored_before) {
  auto d = FolderDevice::open(small_ / "b");
  ASSERT_TRUE(d);
  const std::vector<model::Contact> first{{.name = "Anna"}};
  ASSERT_TRUE((*d)->write_records(first, ctx_));
  // The notes alone come to 3000 times 100 bytes, 300,000 in all, which is more than the 262,144
  // bytes of the file system.
  std::vector<model::Contact> many(3000, model::Contact{.name = "Bert", .note = std::string(100, 'n')});
  auto r = (*d)->write_records(many, ctx_);
  ASSERT_FALSE(r.has_value());
  expect_full(r.error());
  EXPECT_EQ(read_file(small_ / "b/kontakte/daten.json"), model::records_to_json(first));
  EXPECT_FALSE(fs::exists(small_ / "b/kontakte/daten.teil"));
  // The same device object must also give back the first records, not the ones it failed to store.
  EXPECT_EQ((*d)->read_records(ContentType::Contacts, ctx_), Records(first));
}

TEST_F(DISABLED_SmallDisk, creating_on_a_full_disk_names_the_full_disk) {
  fill();
  auto info = FolderDevice::create(small_, "n", "d", std::nullopt);
  ASSERT_FALSE(info.has_value());
  // The reason from the file system follows the general text, so that the user learns why creating
  // failed.
  EXPECT_EQ(info.error().text, "Neues Backup kann nicht erstellt werden: Nicht genügend Speicher am ausgewählten Ziel");
  EXPECT_FALSE(fs::exists(small_ / "manifest.json"));
  EXPECT_FALSE(fs::exists(small_ / "manifest.teil"));
}

TEST_F(DISABLED_SmallDisk, protected_store_keeps_the_old_container_when_the_new_one_does_not_fit) {
  // make_protected does not cache the key it returns, so the test puts it into the cache under the
  // backup's path before opening.
  remember_key(small_ / "p", test::make_protected(small_ / "p"));
  auto d = FolderDevice::open(small_ / "p");
  ASSERT_TRUE(d);
  write_file(outside_ / "small.jpg", "klein");
  write_file(outside_ / "big.jpg", std::string(1 << 20, 'b'));
  ASSERT_TRUE((*d)->push(ContentType::Pictures, {"a.jpg", "", 5}, outside_ / "small.jpg", ctx_));
  auto r = (*d)->push(ContentType::Pictures, {"a.jpg", "", 1 << 20}, outside_ / "big.jpg", ctx_);
  ASSERT_FALSE(r.has_value());
  expect_full(r.error());
  const auto items = (*d)->list_files(ContentType::Pictures, ctx_);
  ASSERT_EQ(items->size(), 1u);
  // Five bytes is the length of "klein", so the listing still describes the first push and not the
  // failed one of 1 MiB.
  EXPECT_EQ((*items)[0].size, 5u);
  // A file with another ending would be a leftover of the container that did not fit.
  for (const auto& e : fs::directory_iterator(small_ / "p/daten")) EXPECT_EQ(e.path().extension(), ".tvk");
}

TEST_F(DISABLED_SmallDisk, protected_restore_that_does_not_fit_removes_the_destination) {
  remember_key(outside_ / "p", test::make_protected(outside_ / "p"));
  auto d = FolderDevice::open(outside_ / "p");
  ASSERT_TRUE(d);
  // The backup outside has room for the 3 MiB, so the push succeeds and only the restore into 256
  // KiB can fail. Whatever was decrypted before that must not stay behind as if it were the whole
  // picture.
  write_file(outside_ / "big.jpg", std::string(3 << 20, 'b'));
  ASSERT_TRUE((*d)->push(ContentType::Pictures, {"big.jpg", "", 3 << 20}, outside_ / "big.jpg", ctx_));
  const auto items = (*d)->list_files(ContentType::Pictures, ctx_);
  ASSERT_EQ(items->size(), 1u);
  auto r = (*d)->pull(ContentType::Pictures, (*items)[0], small_ / "stage/big.jpg", ctx_);
  ASSERT_FALSE(r.has_value());
  expect_full(r.error());
  EXPECT_FALSE(fs::exists(small_ / "stage/big.jpg"));
}

}  // namespace
}  // namespace velunor::devices::folder
