// Pictures and videos of an iPhone: list_files, pull and push through the in-memory file service.
#include <gtest/gtest.h>

#include "devices/ios/fake_tools.hpp"
#include "devices/ios/file_service.hpp"
#include "devices/ios/ios_device.hpp"
#include "model/relpath.hpp"
#include "support/afc_memory.hpp"

namespace velunor::devices::ios {
namespace {

namespace fs = std::filesystem;
using afc::Call;
using afc::Failure;
using afc::MemoryAfc;
using Cause = Failure::Cause;
using test::FakeIos;
using test::UDID;

// Each test starts with an empty in-memory phone and a device opened on it. Opening makes no
// connection, so connects() counts only what the test's own calls cause: three list_files calls
// give 3.
class Media : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.property(UDID, "com.apple.mobile.backup", "WillEncrypt", "false");
    auto d = IosDevice::open(DeviceInfo{.id = UDID, .name = "iPhone", .serial = UDID, .kind = DeviceKind::Ios}, phone_);
    ASSERT_TRUE(d) << d.error().text;
    dev_ = std::move(*d);
  }
  void TearDown() override {
    // Every operation closes what it opened, on every way out.
    EXPECT_EQ(phone_.open_clients, 0);
    EXPECT_EQ(phone_.open_files, 0);
  }
  std::size_t connects() const { return static_cast<std::size_t>(phone_.connects); }
  // Writes a source file on the computer's side. Its name is independent of the name used on the
  // phone, which push takes from the item's rel: local("1", ...) can end up as IMG_0001.JPG.
  fs::path local(const std::string& name, std::string_view content) {
    const fs::path p = fake_.dir() / "local" / name;
    test::write_file(p, content);
    return p;
  }

  FakeIos fake_;
  // dev_ works on this very object, whose request log and counters the tests read. Members are
  // destroyed in reverse order, so phone_ must stay declared before dev_ to outlive it.
  MemoryAfc phone_{UDID};
  std::unique_ptr<IosDevice> dev_;
  Ctx ctx_;
};

TEST_F(Media, list_files_gives_the_camera_files_of_one_kind_in_walk_order) {
  phone_.add_file("/DCIM/100APPLE/IMG_0001.JPG", "jpeg");
  phone_.add_file("/DCIM/100APPLE/IMG_0002.MOV", "movie");
  phone_.add_file("/DCIM/100APPLE/IMG_0003.HEIC", "h");
  phone_.add_file("/DCIM/100APPLE/notes.txt", "t");
  phone_.add_file("/Downloads/elsewhere.jpg", "not in DCIM");

  auto pictures = dev_->list_files(ContentType::Pictures, ctx_);
  ASSERT_TRUE(pictures) << pictures.error().text;
  // Each item holds the path without its leading slash, the phone's own path, and the size in
  // bytes: "jpeg" gives 4, "h" gives 1. The .MOV belongs to the other kind, the .txt to neither,
  // and /Downloads is outside the walk.
  EXPECT_EQ(*pictures, (std::vector<FileItem>{{"DCIM/100APPLE/IMG_0001.JPG", "/DCIM/100APPLE/IMG_0001.JPG", 4},
                                              {"DCIM/100APPLE/IMG_0003.HEIC", "/DCIM/100APPLE/IMG_0003.HEIC", 1}}));
  EXPECT_EQ(ctx_.status(), "Geräteinhalt wird gelesen...");
  EXPECT_FALSE(dev_->reads_directly());  // the paths are the phone's: a target copies through staging
  auto videos = dev_->list_files(ContentType::Videos, ctx_);
  ASSERT_TRUE(videos);
  EXPECT_EQ(videos->size(), 1u);
  // A kind the camera folders never hold: empty, after a full walk all the same.
  phone_.requests.clear();
  auto contacts = dev_->list_files(ContentType::Contacts, ctx_);
  ASSERT_TRUE(contacts);
  EXPECT_TRUE(contacts->empty());
  EXPECT_EQ(phone_.requests.size(), 1u + 1 + 1 + 1 + 4);  // connect, list DCIM, info and list 100APPLE, 4 files
  EXPECT_EQ(connects(), 3u);  // each call connects anew

  // A walk that fails gives no partial list.
  phone_.faults.push_back({.call = Call::List, .path = "/DCIM/100APPLE", .failure = {"afc read_directory /DCIM/100APPLE: permission denied (10)"}});
  // The fault is bound to one folder, so listing /DCIM still works and the walk breaks off further
  // down. The phone's text comes through unchanged.
  auto failed = dev_->list_files(ContentType::Pictures, ctx_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "afc read_directory /DCIM/100APPLE: permission denied (10)");
}

TEST_F(Media, pull_copies_in_short_reads_into_new_folders) {
  // 3,145,745 bytes: with at most 1,000,000 per read, the copy needs at least four reads, and the
  // odd 17 bytes keep the end off a block boundary.
  std::string big(3 * 1048576 + 17, '\0');
  // The pattern repeats every 256 bytes, and 1,000,000 is not a multiple of 256, so a block
  // written at the wrong place shows up in the comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  phone_.add_file("/DCIM/100APPLE/IMG_0001.JPG", big);
  phone_.add_file("/DCIM/100APPLE/EMPTY.JPG", "");
  phone_.max_read = 1000 * 1000;  // the service gives less than asked

  const fs::path dest = fake_.dir() / "staging" / "bilder" / "DCIM" / "IMG_0001.JPG";
  // The item claims a size of 0, yet the whole file must arrive: pull reads until the phone has no
  // more to give and does not rely on the listed size. None of the folders below "staging" has to
  // exist beforehand.
  ASSERT_TRUE(dev_->pull(ContentType::Pictures, {"DCIM/100APPLE/IMG_0001.JPG", "/DCIM/100APPLE/IMG_0001.JPG", 0}, dest, ctx_));
  EXPECT_EQ(test::read_file(dest), big);
  EXPECT_EQ(phone_.requests.back(), "close /DCIM/100APPLE/IMG_0001.JPG");

  // A zero-byte file, over a destination that exists.
  ASSERT_TRUE(dev_->pull(ContentType::Pictures, {"x", "/DCIM/100APPLE/EMPTY.JPG", 0}, dest, ctx_));
  EXPECT_TRUE(fs::exists(dest));
  // The destination held 3,145,745 bytes from the first pull. A size of 0 proves that the old
  // content is cut off even when no new byte is written.
  EXPECT_EQ(fs::file_size(dest), 0u);
}

TEST_F(Media, pull_failures) {
  phone_.add_file("/DCIM/100APPLE/IMG_0001.JPG", std::string(2 * 1048576 + 5, 'p'));
  const FileItem item{"DCIM/100APPLE/IMG_0001.JPG", "/DCIM/100APPLE/IMG_0001.JPG", 0};
  const fs::path dest = fake_.dir() / "out" / "IMG_0001.JPG";
  struct Case {
    const char* name;
    afc::Fault fault;
    // Compared as a whole, so the kind counts too: a Disconnected cause must arrive as
    // ConnectionLost, while NotFound and failures without a cause keep the default kind.
    Error error;
    std::size_t kept;  // bytes in the destination afterwards
  };
  // The source has 2,097,157 bytes. With pass = 1 the first read succeeds and the second fails,
  // which leaves one block of 1,048,576. A failing close comes after the last byte, so everything
  // is there, but the pull still counts as failed. Failures at open or connect leave 0.
  const Case cases[] = {
      {"missing on the phone", {.call = Call::Open, .failure = {"afc file_open /DCIM/100APPLE/IMG_0001.JPG: object not found (8)", Cause::NotFound}},
       Error("afc file_open /DCIM/100APPLE/IMG_0001.JPG: object not found (8)"), 0},
      {"unplugged in the middle", {.call = Call::Read, .pass = 1, .failure = {"afc file_read: multiplexer error (30)", Cause::Disconnected}},
       Error("afc file_read: multiplexer error (30)", ErrorKind::ConnectionLost), 1048576},
      {"not closed", {.call = Call::Close, .failure = {"afc file_close: unknown error (1)"}},
       Error("afc file_close: unknown error (1)"), 2 * 1048576 + 5},
      {"no service", {.call = Call::Connect, .failure = {"lockdown: Password protected (-17)"}},
       Error("Dateidienst nicht erreichbar: lockdown: Password protected (-17)"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the whole list, so one fault is active per case and none is left over from the case
    // before.
    phone_.faults = {c.fault};
    auto pulled = dev_->pull(ContentType::Pictures, item, dest, ctx_);
    ASSERT_FALSE(pulled);
    EXPECT_EQ(pulled.error(), c.error);
    // The destination must exist even when the connection fails, because file_size throws on a
    // missing file. The last case also follows one that left a full file and still expects 0, so
    // the destination is made and emptied before the phone is contacted.
    EXPECT_EQ(fs::file_size(dest), c.kept);  // left as far as it was written; nothing deleted
  }

  // A full computer: the system's full-disk text and kind, whatever the phone does.
  phone_.faults.clear();
  // On Linux, /dev/full can be opened, but every write to it fails as on a full disk, so the error
  // comes from the computer's side while the phone keeps delivering.
  auto full = dev_->pull(ContentType::Pictures, item, "/dev/full", ctx_);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().kind, ErrorKind::NoSpace);

  // A destination that cannot be made: the phone is not asked.
  const std::size_t before = connects();
  // A plain file stands where the destination's parent folder would have to be, so that folder
  // cannot be created.
  test::write_file(fake_.dir() / "file", "");
  auto refused = dev_->pull(ContentType::Pictures, item, fake_.dir() / "file" / "x.jpg", ctx_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(connects(), before);
}

TEST_F(Media, pull_opens_only_paths_the_walk_could_have_made) {
  // One example for each rule: no leading slash, a ".." part, an empty part, the root without a
  // name, and a control character.
  for (const std::string bad : {"DCIM/a.jpg", "/DCIM/../private/etc", "/DCIM//a.jpg", "/", "/DCIM/a\nb.jpg"}) {
    auto pulled = dev_->pull(ContentType::Pictures, {"x.jpg", bad, 1}, fake_.dir() / "out.jpg", ctx_);
    ASSERT_FALSE(pulled) << bad;
    EXPECT_EQ(pulled.error().text, model::bad_path_text(bad));
  }
  // The path is checked before anything else reaches the phone: five refused pulls, no connection.
  EXPECT_EQ(connects(), 0u);
}

TEST_F(Media, push_names_the_file_after_the_last_part_of_rel) {
  phone_.add_folder("/DCIM");
  const fs::path src = local("a.jpg", "new picture");
  const fs::path empty = local("empty.jpg", "");
  struct Case {
    std::string rel;
    fs::path src;
    std::string path;
  };
  // The folders in rel are dropped and everything lands in 100APPLE. A backslash separates parts
  // just as a slash does, so "Bilder\Urlaub\Strand.jpg" becomes Strand.jpg and not one long name.
  const Case cases[] = {
      {"DCIM/Camera/IMG_0001.JPG", src, "/DCIM/100APPLE/IMG_0001.JPG"},
      {"Bilder\\Urlaub\\Strand.jpg", src, "/DCIM/100APPLE/Strand.jpg"},
      {"single.png", src, "/DCIM/100APPLE/single.png"},
      {"DCIM/zero.jpg", empty, "/DCIM/100APPLE/zero.jpg"},
  };
  for (const auto& c : cases) {
    // The item's path is empty and its size 0, even for the sources with content: the name comes
    // from rel and the bytes from the source file.
    ASSERT_TRUE(dev_->push(ContentType::Pictures, {c.rel, "", 0}, c.src, ctx_)) << c.rel;
    EXPECT_EQ(phone_.content(c.path), test::read_file(c.src)) << c.rel;
  }
  // The camera folder is made when missing (the first push) and asked for again each time.
  EXPECT_EQ(std::count(phone_.requests.begin(), phone_.requests.end(), "mkdir /DCIM/100APPLE"), 4);
  EXPECT_EQ(phone_.requests.back(), "close /DCIM/100APPLE/zero.jpg");
}

// A taken name gets a number before its extension, counting from 2 up to the first free one. With
// IMG_0001.JPG and "IMG_0001 (2).JPG" present, the first source becomes (3). The second then finds
// that one taken too and becomes (4).
TEST_F(Media, push_never_overwrites_a_file_of_the_same_name) {
  phone_.add_file("/DCIM/100APPLE/IMG_0001.JPG", "already on the phone");
  phone_.add_file("/DCIM/100APPLE/IMG_0001 (2).JPG", "and another one");
  phone_.add_file("/DCIM/100APPLE/README", "no extension");
  // Two sources with one name, then one whose name is taken by a file without extension.
  ASSERT_TRUE(dev_->push(ContentType::Pictures, {"A/IMG_0001.JPG", "", 0}, local("1", "first"), ctx_));
  ASSERT_TRUE(dev_->push(ContentType::Pictures, {"B/IMG_0001.JPG", "", 0}, local("2", "second"), ctx_));
  ASSERT_TRUE(dev_->push(ContentType::Pictures, {"README", "", 0}, local("3", "third"), ctx_));
  // The leading dot does not start an extension. The name is free here and kept; on the next push
  // the number goes to the end, giving ".hidden (2)" and not " (2).hidden".
  ASSERT_TRUE(dev_->push(ContentType::Pictures, {".hidden", "", 0}, local("4", "fourth"), ctx_));
  ASSERT_TRUE(dev_->push(ContentType::Pictures, {"C/.hidden", "", 0}, local("5", "fifth"), ctx_));
  EXPECT_EQ(phone_.content("/DCIM/100APPLE/IMG_0001.JPG"), "already on the phone");
  EXPECT_EQ(phone_.content("/DCIM/100APPLE/IMG_0001 (2).JPG"), "and another one");
  EXPECT_EQ(phone_.content("/DCIM/100APPLE/IMG_0001 (3).JPG"), "first");
  EXPECT_EQ(phone_.content("/DCIM/100APPLE/IMG_0001 (4).JPG"), "second");
  EXPECT_EQ(phone_.content("/DCIM/100APPLE/README (2)"), "third");
  EXPECT_EQ(phone_.content("/DCIM/100APPLE/.hidden"), "fourth");
  EXPECT_EQ(phone_.content("/DCIM/100APPLE/.hidden (2)"), "fifth");

  // A name that cannot be looked up is not guessed at.
  phone_.faults.push_back({.call = Call::Info, .failure = {"afc get_file_info: multiplexer error (30)", Cause::Disconnected}});
  // A failed lookup is not the same as "not found". Taking it for a free name could overwrite a
  // file that is there, so push gives up before it creates anything.
  auto lost = dev_->push(ContentType::Pictures, {"IMG_0009.JPG", "", 0}, local("6", "x"), ctx_);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error(), Error("afc get_file_info: multiplexer error (30)", ErrorKind::ConnectionLost));
  EXPECT_FALSE(phone_.content("/DCIM/100APPLE/IMG_0009.JPG"));
}

TEST_F(Media, push_refuses_names_that_could_change_the_path) {
  const fs::path src = local("a.jpg", "x");
  // Every part is checked, not just the last: "../../etc/passwd" ends in a harmless name and is
  // refused all the same. The last entry needs its length of 11, because a string built from the
  // bare literal would stop at the zero byte and become the valid "DCIM/a".
  for (const std::string& bad : std::vector<std::string>{"", "DCIM/", "DCIM/..", "../../etc/passwd", "DCIM//a.jpg", "./a.jpg", "DCIM/a\nb.jpg",
                                "DCIM/\x1b[2J.jpg", std::string("DCIM/a\0.jpg", 11)}) {
    auto pushed = dev_->push(ContentType::Pictures, {bad, "", 0}, src, ctx_);
    ASSERT_FALSE(pushed) << bad;
    EXPECT_EQ(pushed.error().text, model::bad_path_text(bad));
  }
  EXPECT_EQ(connects(), 0u);
  // A source that cannot be read: the phone is not asked either.
  auto missing = dev_->push(ContentType::Pictures, {"a.jpg", "", 0}, fake_.dir() / "nope.jpg", ctx_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(connects(), 0u);
}

TEST_F(Media, a_failed_push_leaves_no_broken_file_behind) {
  const std::string content(2 * 1048576 + 1, 'v');
  const fs::path src = local("movie.mov", content);
  struct Case {
    const char* name;
    std::vector<afc::Fault> faults;
    std::optional<std::uint64_t> free;
    Error error;
  };
  // The cases fail at different steps: while writing, closing, opening and connecting. The first
  // leaves room for 1,048,586 of 2,097,153 bytes, so the phone fills up part way. In the last, the
  // Lookup stage selects the "Gerät nicht gefunden" text, where a connect fault without a stage
  // gives "Dateidienst nicht erreichbar".
  const Case cases[] = {
      {"iPhone full", {}, 1048576 + 10, Error("afc file_write: no space left (18)", ErrorKind::NoSpace)},
      {"unplugged", {{.call = Call::Write, .pass = 1, .failure = {"afc file_write: multiplexer error (30)", Cause::Disconnected}}},
       std::nullopt, Error("afc file_write: multiplexer error (30)", ErrorKind::ConnectionLost)},
      {"not closed", {{.call = Call::Close, .failure = {"afc file_close: unknown error (1)"}}}, std::nullopt,
       Error("afc file_close: unknown error (1)")},
      {"not opened", {{.call = Call::Open, .failure = {"afc file_open /DCIM/100APPLE/movie.mov: permission denied (10)"}}},
       std::nullopt, Error("afc file_open /DCIM/100APPLE/movie.mov: permission denied (10)")},
      {"phone gone", {{.call = Call::Connect, .failure = {"usbmuxd: device not found: x", Cause::Disconnected}, .stage = afc::Stage::Lookup}},
       std::nullopt, Error("Gerät nicht gefunden: usbmuxd: device not found: x", ErrorKind::ConnectionLost)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new phone for each case: a leftover file or an open handle can then only come from this
    // one push.
    MemoryAfc phone(UDID);
    phone.add_folder("/DCIM/100APPLE");
    phone.faults = c.faults;
    phone.free_bytes = c.free;
    fake_.property(UDID, "com.apple.mobile.backup", "WillEncrypt", "false");
    auto dev = IosDevice::open(DeviceInfo{.id = UDID, .serial = UDID, .kind = DeviceKind::Ios}, phone);
    ASSERT_TRUE(dev);
    auto pushed = (*dev)->push(ContentType::Videos, {"movie.mov", "", 0}, src, ctx_);
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error(), c.error);
    // A partly written file must be removed again, and so must a complete one whose close failed,
    // since its content is not confirmed. A pull, by contrast, leaves its partial file in place.
    EXPECT_TRUE(phone.find("/DCIM/100APPLE")->names.empty());
    EXPECT_EQ(phone.open_clients, 0);
    EXPECT_EQ(phone.open_files, 0);
  }

  // Making the camera folder fails when the service will not say it is there already: the push
  // goes on.
  phone_.add_folder("/DCIM/100APPLE");
  phone_.faults = {{.call = Call::MakeFolder, .failure = {"afc make_directory /DCIM/100APPLE: object exists (16)"}}};
  ASSERT_TRUE(dev_->push(ContentType::Videos, {"movie.mov", "", 0}, src, ctx_));
  EXPECT_EQ(phone_.content("/DCIM/100APPLE/movie.mov"), content);
}

}  // namespace
}  // namespace velunor::devices::ios
