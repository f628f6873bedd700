// The connection to the file service and the walk of its folders, against the in-memory service.
#include "devices/ios/file_service.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/afc_memory.hpp"

namespace velunor::devices::ios {
namespace {

using afc::Call;
using afc::Failure;
using afc::MemoryAfc;
using Cause = Failure::Cause;

const std::string UDID = "00008030-001A35E22E38802E";

std::unique_ptr<afc::Client> connect(MemoryAfc& phone) {
  auto c = afc_client(phone, UDID);
  EXPECT_TRUE(c) << c.error().text;
  return c ? std::move(*c) : nullptr;
}

std::vector<std::string> rels(const std::vector<FileItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.rel);
  return out;
}

TEST(AfcClient, connects_by_the_exact_udid_with_the_programs_label) {
  MemoryAfc phone(UDID);
  ASSERT_TRUE(afc_client(phone, UDID));
  EXPECT_EQ(phone.requests, (std::vector<std::string>{"connect " + UDID + " velunor"}));

  std::string other = UDID;
  other.back() = 'e';  // the same id in another letter case is another device
  auto missing = afc_client(phone, other);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "Gerät nicht gefunden: usbmuxd: device not found: " + other);
  EXPECT_EQ(missing.error().kind, ErrorKind::ConnectionLost);
}

TEST(AfcClient, each_failed_step_has_its_lead_in_and_kind) {
  struct Case {
    afc::Stage stage;
    Failure failure;
    std::string text;
    ErrorKind kind;
  };
  const Case cases[] = {
      {afc::Stage::Multiplexer, {"usbmuxd UNIX:/var/run/usbmuxd: No such file or directory (os error 2)", Cause::Disconnected},
       "Apple-Gerätedienst nicht erreichbar: usbmuxd UNIX:/var/run/usbmuxd: No such file or directory (os error 2)",
       ErrorKind::ConnectionLost},
      {afc::Stage::Lookup, {"usbmuxd: device list not readable (-1)", Cause::Disconnected},
       "Gerät nicht gefunden: usbmuxd: device list not readable (-1)", ErrorKind::ConnectionLost},
      {afc::Stage::Service, {"lockdown: Invalid HostID (-21)", Cause::Other},
       "Dateidienst nicht erreichbar: lockdown: Invalid HostID (-21)", ErrorKind::Other},
  };
  for (const auto& c : cases) {
    MemoryAfc phone(UDID);
    phone.faults.push_back({.call = Call::Connect, .failure = c.failure, .stage = c.stage});
    auto got = afc_client(phone, UDID);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, c.text);
    EXPECT_EQ(got.error().kind, c.kind);
    EXPECT_EQ(phone.open_clients, 0);
  }
}

TEST(AfcWalk, depth_first_in_the_services_order_with_the_services_paths) {
  MemoryAfc phone(UDID);
  phone.add_file("/DCIM/101APPLE/IMG_0100.JPG", "abc");
  phone.add_file("/DCIM/100APPLE/IMG_0001.JPG", "12345");
  phone.add_file("/DCIM/100APPLE/Sub/IMG_0002.MOV", "");
  phone.add_file("/DCIM/100APPLE/IMG_0003.HEIC", "x");
  phone.add_file("/DCIM/.thumb", "t");
  phone.add_folder("/DCIM/Empty");
  phone.add_file("/DCIM/link", "").type = "S_IFLNK";
  auto client = connect(phone);

  for (const std::string start : {"/DCIM", "/DCIM/", "/DCIM//"}) {
    std::vector<FileItem> items;
    ASSERT_TRUE(afc_walk(*client, start, items)) << start;
    EXPECT_EQ(items, (std::vector<FileItem>{
                         {"DCIM/101APPLE/IMG_0100.JPG", "/DCIM/101APPLE/IMG_0100.JPG", 3},
                         {"DCIM/100APPLE/IMG_0001.JPG", "/DCIM/100APPLE/IMG_0001.JPG", 5},
                         {"DCIM/100APPLE/Sub/IMG_0002.MOV", "/DCIM/100APPLE/Sub/IMG_0002.MOV", 0},
                         {"DCIM/100APPLE/IMG_0003.HEIC", "/DCIM/100APPLE/IMG_0003.HEIC", 1},
                         {"DCIM/.thumb", "/DCIM/.thumb", 1},
                         {"DCIM/link", "/DCIM/link", 0},
                     }))
        << start;
  }

  // From the root: single slashes, rel without them.
  std::vector<FileItem> all;
  ASSERT_TRUE(afc_walk(*client, "/", all));
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front(), (FileItem{"DCIM/101APPLE/IMG_0100.JPG", "/DCIM/101APPLE/IMG_0100.JPG", 3}));

  // One listing per folder, one information request per entry; "." and ".." never asked for.
  phone.requests.clear();
  std::vector<FileItem> items;
  ASSERT_TRUE(afc_walk(*client, "/DCIM/100APPLE", items));
  EXPECT_EQ(phone.requests,
            (std::vector<std::string>{"list /DCIM/100APPLE", "info /DCIM/100APPLE/IMG_0001.JPG",
                                      "info /DCIM/100APPLE/Sub", "list /DCIM/100APPLE/Sub",
                                      "info /DCIM/100APPLE/Sub/IMG_0002.MOV", "info /DCIM/100APPLE/IMG_0003.HEIC"}));
}

TEST(AfcWalk, names_that_could_change_a_path_are_passed_over) {
  MemoryAfc phone(UDID);
  phone.add_file("/DCIM/ok.jpg", "1");
  // What a confused or hostile service might list.
  for (const std::string& bad : std::vector<std::string>{"a/b.jpg", "a\\b.jpg", "", "line\nbreak.jpg", "esc\x1b.jpg", std::string("nul\0.jpg", 8)})
    phone.find("/DCIM")->names.push_back(bad);
  phone.find("/DCIM")->names.push_back("..");  // listed twice, as some services do
  auto client = connect(phone);
  std::vector<FileItem> items;
  ASSERT_TRUE(afc_walk(*client, "/DCIM", items));
  EXPECT_EQ(rels(items), (std::vector<std::string>{"DCIM/ok.jpg"}));
  EXPECT_EQ(std::count_if(phone.requests.begin(), phone.requests.end(), [](auto& r) { return r.starts_with("info"); }), 1);
}

TEST(AfcWalk, failures_of_entries_and_folders) {
  MemoryAfc phone(UDID);
  phone.add_file("/DCIM/100APPLE/a.jpg", "1");
  phone.add_file("/DCIM/100APPLE/b.jpg", "2");
  phone.add_file("/DCIM/101APPLE/Deep/c.jpg", "3");
  phone.add_file("/DCIM/102APPLE/d.jpg", "4");
  // An entry whose information cannot be read is left out; the walk goes on.
  phone.faults.push_back({.call = Call::Info, .path = "/DCIM/100APPLE/a.jpg", .failure = {"afc get_file_info: permission denied (10)"}});
  // A folder deeper down that cannot be listed ends the whole walk with the client's text.
  phone.faults.push_back({.call = Call::List, .path = "/DCIM/101APPLE/Deep", .failure = {"afc read_directory /DCIM/101APPLE/Deep: permission denied (10)"}});
  auto client = connect(phone);
  std::vector<FileItem> items;
  auto walked = afc_walk(*client, "/DCIM", items);
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error().text, "afc read_directory /DCIM/101APPLE/Deep: permission denied (10)");
  // What was found before stays; nothing after the failure is visited.
  EXPECT_EQ(rels(items), (std::vector<std::string>{"DCIM/100APPLE/b.jpg"}));
  EXPECT_EQ(std::count(phone.requests.begin(), phone.requests.end(), "list /DCIM/102APPLE"), 0);

  // The start folder itself; a lost connection says so.
  MemoryAfc gone(UDID);
  gone.add_folder("/DCIM");
  gone.faults.push_back({.call = Call::List, .failure = {"afc read_directory /DCIM: multiplexer error (30)", Cause::Disconnected}});
  auto c2 = connect(gone);
  std::vector<FileItem> none;
  walked = afc_walk(*c2, "/DCIM", none);
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error(), Error("afc read_directory /DCIM: multiplexer error (30)", ErrorKind::ConnectionLost));
}

// A phone lost while the entries of a folder are looked at ends the walk: skipping the rest would
// give a short list that the scan takes for the whole.
TEST(AfcWalk, a_phone_lost_between_entries_fails_the_walk) {
  MemoryAfc phone(UDID);
  for (int i = 0; i < 6; ++i) phone.add_file(fmt::format("/DCIM/100APPLE/IMG_{}.JPG", i), "x");
  phone.faults.push_back({.call = Call::Info, .pass = 3, .failure = {"afc get_file_info: multiplexer error (30)", Cause::Disconnected}});
  auto client = connect(phone);
  std::vector<FileItem> items;
  auto walked = afc_walk(*client, "/DCIM", items);
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error(), Error("afc get_file_info: multiplexer error (30)", ErrorKind::ConnectionLost));
}

TEST(AfcWalk, a_folder_that_lists_itself_under_another_name_ends_at_the_depth_bound) {
  MemoryAfc phone(UDID);
  phone.add_file("/DCIM/100APPLE/IMG_0001.JPG", "1");
  // "Loop" lists what /DCIM lists, Loop included: without a bound the walk would never end.
  phone.add_folder("/DCIM/Loop").lists_as = "/DCIM";
  auto client = connect(phone);
  std::vector<FileItem> items;
  ASSERT_TRUE(afc_walk(*client, "/DCIM", items, WalkLimits{.depth = 3}));
  EXPECT_EQ(rels(items), (std::vector<std::string>{
                             "DCIM/100APPLE/IMG_0001.JPG",
                             "DCIM/Loop/100APPLE/IMG_0001.JPG",
                             "DCIM/Loop/Loop/100APPLE/IMG_0001.JPG",
                         }));
  // The default bound holds every level that can hold a picture of a kind.
  items.clear();
  ASSERT_TRUE(afc_walk(*client, "/DCIM", items));
  EXPECT_EQ(items.size(), 8u);
  EXPECT_EQ(items.back().rel.size(), std::string("DCIM/").size() + 7 * std::string("Loop/").size() +
                                         std::string("100APPLE/IMG_0001.JPG").size());
}

TEST(AfcWalk, stops_for_the_cancel_flag_and_the_time_limit) {
  MemoryAfc phone(UDID);
  for (int i = 0; i < 20; ++i) phone.add_file("/DCIM/100APPLE/IMG_" + std::to_string(i) + ".JPG", "x");
  auto client = connect(phone);

  Ctx ctx;
  ctx.cancel();
  std::vector<FileItem> items;
  auto walked = afc_walk(*client, "/DCIM", items, WalkLimits{.ctx = &ctx});
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error(), model::canceled().error());
  EXPECT_TRUE(items.empty());

  using namespace std::chrono_literals;
  phone.delay = 20ms;
  const auto t0 = std::chrono::steady_clock::now();
  walked = afc_walk(*client, "/DCIM", items, WalkLimits{.time = 100ms});
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error().text, WALK_TOO_LONG);
  EXPECT_LT(items.size(), 20u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

}  // namespace
}  // namespace velunor::devices::ios
