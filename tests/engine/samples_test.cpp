/*
 * Creates the two sample devices in a private temporary folder, checks bytes on disk, and scans
 * from A to B to see that the contents yield the expected plans. The same scan is then repeated
 * after a second creation call and after deleting the root, so that keeping and rebuilding the
 * samples are both covered. PrivateTemp has to come first, since it redirects the folder in which
 * the devices are made.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "devices/folder/folder_device.hpp"
#include "engine/samples.hpp"
#include "engine/scan.hpp"
#include "engine/transfer.hpp"
#include "fake_device.hpp"
#include "scratch.hpp"

namespace velunor::engine {
namespace {
namespace fs = std::filesystem;

std::vector<TypePlan> scan_all_kinds(const devices::DeviceInfo& a, const devices::DeviceInfo& b) {
  std::vector<TypePlan> plans;
  auto r = scan_all(a, b, std::vector<ContentType>(model::ALL_KINDS.begin(), model::ALL_KINDS.end()), {},
                    [&](TypePlan p) { plans.push_back(std::move(p)); });
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value.
  EXPECT_TRUE(r.has_value());
  return plans;
}

bool filled_with(const fs::path& file, std::size_t size, char byte) {
  auto bytes = test::read_file(file);
  // Comparing with a full string checks length and content at once, so a short or longer file
  // fails too.
  return bytes == std::string(size, byte);
}

TEST(SampleDevices, content_scan_counts_and_recreation) {
  test::PrivateTemp tmp;
  EXPECT_EQ(test_root(), tmp.program_temp() / "Velunor-testgeraete");
  auto made = ensure_test_devices();
  ASSERT_TRUE(made) << made.error();
  const auto& [a, b] = *made;
  EXPECT_EQ(a.name, "Testgerät A");
  EXPECT_EQ(a.model, "Beispielinhalte");
  EXPECT_EQ(b.name, "Testgerät B");
  EXPECT_EQ(b.model, "Fast leer");
  EXPECT_EQ(a.kind, devices::DeviceKind::Folder);
  EXPECT_EQ(fs::path(a.id), test_root() / "testgeraet-a");
  EXPECT_EQ(fs::path(b.id), test_root() / "testgeraet-b");

  const fs::path ra(a.id);
  EXPECT_TRUE(filled_with(ra / "bilder/DCIM/Camera/foto_000.jpg", 40'000, 0));
  // Size and fill byte both follow the photo's number: 40,000 + 11 * 1,000 = 51,000 bytes of value
  // 11.
  EXPECT_TRUE(filled_with(ra / "bilder/DCIM/Camera/foto_011.jpg", 51'000, 11));
  EXPECT_TRUE(filled_with(ra / "videos/DCIM/Camera/video_1.mp4", 900'000, 7));
  EXPECT_TRUE(filled_with(ra / "dokumente/Download/rechnung.pdf", 80'000, 1));
  EXPECT_TRUE(filled_with(ra / "apps/de.beispiel.app/base.apk", 300'000, 2));
  EXPECT_TRUE(filled_with(fs::path(b.id) / "bilder/DCIM/Camera/foto_000.jpg", 40'000, 0));

  auto plans = scan_all_kinds(a, b);
  ASSERT_EQ(plans.size(), 10u);
  // Each pair is new items, then duplicates. foto_000.jpg lies on both devices with the same size,
  // so it is the one duplicate among the pictures and 11 remain new. A kind without an entry makes
  // want.at() throw.
  const std::map<ContentType, std::pair<std::uint64_t, std::uint64_t>> want = {
      {ContentType::Contacts, {2, 1}},  {ContentType::Calendar, {1, 0}}, {ContentType::Messages, {1, 0}},
      {ContentType::Calls, {1, 0}},     {ContentType::Pictures, {11, 1}}, {ContentType::Videos, {1, 0}},
      {ContentType::Music, {0, 0}},     {ContentType::Documents, {1, 0}}, {ContentType::Apps, {1, 0}},
      {ContentType::Bookmarks, {0, 0}},
  };
  for (const auto& p : plans) {
    EXPECT_EQ(std::pair(p.count, p.duplicates), want.at(p.kind)) << model::label(p.kind);
    EXPECT_EQ(p.chosen, p.count > 0) << model::label(p.kind);
  }
  // Plans arrive in the order of ALL_KINDS, and the fixed indexes here and below rely on it;
  // reordering the kinds means adjusting them.
  EXPECT_EQ(plans[9].support, devices::Support::no("Lesezeichen sind nicht Teil eines Backups."));
  // The new photos are numbers 1 to 11, whose extra bytes are 1,000 * (1 + ... + 11) = 66,000.
  EXPECT_EQ(plans[4].stats, (std::vector<FolderStat>{{"DCIM/Camera", 11, 11 * 40'000 + 66'000}}));
  const auto& event = std::get<std::vector<model::Event>>(plans[1].records->data).at(0);
  EXPECT_EQ(event.title, "Zahnarzt");
  EXPECT_EQ(event.start_ms, 1'800'000'000'000);
  EXPECT_EQ(event.timezone, "Europe/Berlin");

  // A second call keeps what is there.
  ASSERT_TRUE(ensure_test_devices());
  auto again = scan_all_kinds(a, b);
  EXPECT_EQ(again.at(0).count, 2u);
  EXPECT_EQ(again.at(4).count, 11u);

  // Removing the root brings the full content back.
  fs::remove_all(test_root());
  ASSERT_TRUE(ensure_test_devices());
  // The old a and b still serve, since their ids are paths and the folders return at the same
  // place.
  auto fresh = scan_all_kinds(a, b);
  ASSERT_EQ(fresh.size(), plans.size());
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    EXPECT_EQ(fresh[i].count, plans[i].count) << i;
    EXPECT_EQ(fresh[i].bytes, plans[i].bytes) << i;
    EXPECT_EQ(fresh[i].records, plans[i].records) << i;
  }
}

}  // namespace
}  // namespace velunor::engine
