/*
 * Runs scans between two scripted devices and checks the plan made for each kind. A script sets
 * what a device supports, lists or fails with, and logs the calls made to it, so a test can also
 * prove that a device was not asked. The scan() helper gathers the plans from the callback in
 * order of arrival. Together the cases fix who decides what: the source can end a kind or give it
 * an error, while a target that cannot be read only means that nothing counts as a duplicate. The
 * last test goes through scan_all(), which opens real folder devices itself.
 */
#include <gtest/gtest.h>

#include "engine/scan.hpp"
#include "devices/open/open.hpp"
#include "fake_device.hpp"
#include "scratch.hpp"

namespace velunor::engine {
namespace {
using test::FakeDevice;
using test::items;
using test::script;

std::vector<TypePlan> scan(test::FakeScript& src, test::FakeScript& tgt, std::vector<ContentType> kinds,
                           const devices::Ctx& ctx = {}) {
  std::vector<TypePlan> out;
  // The caller keeps ownership of the scripts; the empty deleter stops these temporary pointers
  // from freeing them a second time.
  FakeDevice s(std::shared_ptr<test::FakeScript>(&src, [](auto*) {}));
  FakeDevice t(std::shared_ptr<test::FakeScript>(&tgt, [](auto*) {}));
  scan_devices(s, t, kinds, ctx, [&](TypePlan p) { out.push_back(std::move(p)); });
  return out;
}

model::Contact person(std::string name, std::string phone) {
  model::Contact c;
  c.name = std::move(name);
  c.phones = {std::move(phone)};
  return c;
}

TEST(Scan, cancel_before_first_kind_gives_no_plan) {
  auto src = script(), tgt = script();
  devices::Ctx ctx;
  ctx.cancel();
  EXPECT_TRUE(scan(*src, *tgt, {ContentType::Contacts, ContentType::Pictures}, ctx).empty());
  // Cancelling must take effect before the first call to a device, not merely suppress the plans.
  EXPECT_TRUE(src->calls.empty());
}

TEST(Scan, plans_come_in_list_order_with_status_text) {
  auto src = script(), tgt = script();
  devices::Ctx ctx;
  std::vector<std::string> seen;
  FakeDevice s(src), t(tgt);
  scan_devices(s, t, {ContentType::Videos, ContentType::Contacts}, ctx, [&](TypePlan p) {
    // The status is read inside the callback, because the next kind overwrites it. It must
    // therefore be set before the plan of its kind is handed over.
    seen.push_back(std::string(model::key(p.kind)) + ":" + ctx.status());
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"videos:Videos werden gelesen...", "kontakte:Kontakte werden gelesen..."}));
}

TEST(Scan, source_refusal_ends_kind_without_asking_target) {
  auto src = script(), tgt = script();
  src->read[ContentType::Bookmarks] = Support::no("Lesezeichen gibt es hier nicht.");
  auto plans = scan(*src, *tgt, {ContentType::Bookmarks});
  ASSERT_EQ(plans.size(), 1u);
  // Comparing the whole plan shows that nothing but the source's refusal is filled in.
  EXPECT_EQ(plans[0], TypePlan::empty(ContentType::Bookmarks, Support::no("Lesezeichen gibt es hier nicht.")));
  EXPECT_TRUE(tgt->calls.empty());
}

TEST(Scan, files_split_by_lower_cased_name_and_size) {
  auto src = script(), tgt = script();
  // The single target file x/a.jpg matches both DCIM/A.jpg and Other/a.JPG, since folder and case
  // are ignored. That leaves b.jpg and c.jpg, and bytes and stats cover only these: 7 + 3 = 10.
  src->files[ContentType::Pictures] = items({{"DCIM/A.jpg", 5}, {"Other/a.JPG", 5}, {"DCIM/b.jpg", 7}, {"c.jpg", 3}});
  tgt->files[ContentType::Pictures] = items({{"x/a.jpg", 5}});
  auto plans = scan(*src, *tgt, {ContentType::Pictures});
  ASSERT_EQ(plans.size(), 1u);
  const auto& p = plans[0];
  ASSERT_EQ(p.files.size(), 2u);
  EXPECT_EQ(p.files[0].rel, "DCIM/b.jpg");
  EXPECT_EQ(p.files[1].rel, "c.jpg");
  EXPECT_EQ(p.count, 2u);
  EXPECT_EQ(p.duplicates, 2u);
  EXPECT_EQ(p.bytes, 10u);
  EXPECT_EQ(p.stats, (std::vector<FolderStat>{{"(Hauptordner)", 1, 3}, {"DCIM", 1, 7}}));
  EXPECT_TRUE(p.chosen);
  EXPECT_FALSE(p.records);
}

TEST(Scan, apps_drop_system_packages_and_compare_exact_names) {
  auto src = script(), tgt = script();
  src->files[ContentType::Apps] =
      items({{"com.android.chrome", 10}, {"de.beispiel.app", 10}, {"org.held.App", 10}, {"org.held.app", 10}});
  // The size of 99 differs from the source's 10 on purpose: apps match by name alone, so
  // org.held.app is still a duplicate. org.held.App differs in case and stays new.
  tgt->files[ContentType::Apps] = items({{"org.held.app", 99}});
  auto p = scan(*src, *tgt, {ContentType::Apps}).at(0);
  ASSERT_EQ(p.files.size(), 2u);
  EXPECT_EQ(p.files[0].rel, "de.beispiel.app");
  EXPECT_EQ(p.files[1].rel, "org.held.App");
  EXPECT_EQ(p.duplicates, 1u);  // the system app is neither new nor a duplicate
}

TEST(Scan, target_list_failure_counts_everything_new) {
  auto src = script(), tgt = script();
  src->files[ContentType::Music] = items({{"a.mp3", 1}});
  // A failed target listing is treated like an empty target. The kind remains usable and carries
  // no error, at the price of possibly offering files the target already holds.
  tgt->files[ContentType::Music] = model::fail("Liste kaputt");
  auto p = scan(*src, *tgt, {ContentType::Music}).at(0);
  EXPECT_EQ(p.count, 1u);
  EXPECT_FALSE(p.error);
  EXPECT_TRUE(p.chosen);
}

TEST(Scan, source_failure_is_the_plans_error_and_scan_goes_on) {
  auto src = script(), tgt = script();
  src->files[ContentType::Music] = model::fail("Dateiliste nicht lesbar");
  src->records[ContentType::Calls] = model::fail("Anrufe nicht lesbar");
  src->files[ContentType::Documents] = items({{"a.pdf", 1}});
  auto plans = scan(*src, *tgt, {ContentType::Music, ContentType::Calls, ContentType::Documents});
  ASSERT_EQ(plans.size(), 3u);
  // The failure text ends up in the plan itself, so one unreadable kind leaves those after it,
  // here the documents, unaffected.
  EXPECT_EQ(plans[0].error, "Dateiliste nicht lesbar");
  EXPECT_EQ(plans[1].error, "Anrufe nicht lesbar");
  EXPECT_FALSE(plans[1].records);
  EXPECT_FALSE(plans[0].chosen || plans[1].chosen);
  EXPECT_TRUE(plans[2].chosen);
}

TEST(Scan, target_refusal_counts_items_new_but_not_chosen) {
  auto src = script(), tgt = script();
  tgt->write[ContentType::Videos] = Support::no("Nimmt keine Videos.");
  src->files[ContentType::Videos] = items({{"v.mp4", 100}});
  auto p = scan(*src, *tgt, {ContentType::Videos}).at(0);
  EXPECT_EQ(p.support, Support::no("Nimmt keine Videos."));
  // The source is still read after the target's refusal, so the plan can show how much is there.
  // Only the selection is withheld, and listing the target is skipped as pointless.
  EXPECT_EQ(p.count, 1u);
  EXPECT_FALSE(p.chosen);
  EXPECT_EQ(tgt->count("list videos"), 0);
}

TEST(Scan, records_without_what_target_holds) {
  auto src = script(), tgt = script();
  src->records[ContentType::Contacts] =
      Records(std::vector{person("Anna", "+49 170 1234567"), person("Bernd", "0171 7654321")});
  // Anna's number is written differently on each side, yet +49 170 and 0170 count as the same
  // phone. Comparing the raw text would list her as new.
  tgt->records[ContentType::Contacts] = Records(std::vector{person("Anna", "0170 1234567")});
  auto p = scan(*src, *tgt, {ContentType::Contacts}).at(0);
  ASSERT_TRUE(p.records);
  EXPECT_EQ(*p.records, Records(std::vector{person("Bernd", "0171 7654321")}));
  EXPECT_EQ(p.count, 1u);
  EXPECT_EQ(p.duplicates, 1u);
  EXPECT_TRUE(p.chosen);
}

TEST(Scan, hint_target_is_not_read_and_everything_is_new) {
  auto src = script(), tgt = script();
  tgt->write[ContentType::Contacts] = Support::hint("Über den QR-Code.");
  src->records[ContentType::Contacts] = Records(std::vector{person("Anna", "1")});
  // The target holds the very same contact, so a count of 1 new and 0 duplicates can only result
  // from not reading it. Unlike a refusal, a hint leaves the kind chosen.
  tgt->records[ContentType::Contacts] = Records(std::vector{person("Anna", "1")});
  auto p = scan(*src, *tgt, {ContentType::Contacts}).at(0);
  EXPECT_EQ(tgt->count("read kontakte"), 0);
  EXPECT_EQ(p.count, 1u);
  EXPECT_EQ(p.duplicates, 0u);
  EXPECT_TRUE(p.chosen);
}

TEST(Scan, target_read_failure_keeps_all_records) {
  auto src = script(), tgt = script();
  src->records[ContentType::Contacts] = Records(std::vector{person("Anna", "1")});
  // Same rule as for file lists: without the target's records nothing can be ruled out, so all of
  // the source's are kept.
  tgt->records[ContentType::Contacts] = model::fail("kaputt");
  auto p = scan(*src, *tgt, {ContentType::Contacts}).at(0);
  EXPECT_EQ(p.count, 1u);
  EXPECT_TRUE(p.chosen);
}

TEST(ScanAll, open_failure_is_returned_before_any_plan) {
  test::PrivateTemp tmp;
  std::ofstream(tmp / "datei") << "x";
  devices::DeviceInfo good{.id = (tmp / "ok").string(), .kind = devices::DeviceKind::Folder};
  // The path leads through a regular file, so no folder can exist or be created there, whatever
  // rights the test runs with.
  devices::DeviceInfo bad{.id = (tmp / "datei" / "backup").string(), .kind = devices::DeviceKind::Folder};
  const auto expected = devices::open(bad);
  ASSERT_FALSE(expected);
  // Both orders are tried because a broken target must also be noticed before the first plan, even
  // though the source on its own could be scanned.
  for (const auto& [src, tgt] : {std::pair{bad, good}, std::pair{good, bad}}) {
    int plans = 0;
    auto r = scan_all(src, tgt, {ContentType::Contacts}, {}, [&](TypePlan) { ++plans; });
    ASSERT_FALSE(r);
    // The wanted text comes from opening the same device directly, which keeps the test
    // independent of the wording.
    EXPECT_EQ(r.error(), expected.error().text);
    EXPECT_EQ(plans, 0);
  }
}

}  // namespace
}  // namespace velunor::engine
