/*
 * Checks an iPhone device built from a hand-filled DeviceInfo: what it says it can read and write,
 * how written records wait for finish, when calendar events are turned down for lack of space, and
 * which notices checks returns. Devices come from make. The switch for direct writing belongs to
 * the whole process, so a test that depends on it holds it through DirectWrite.
 */
#include "devices/ios/ios_device.hpp"

#include <gtest/gtest.h>

#include "devices/ios_write/enabled.hpp"

namespace velunor::devices::ios {
namespace {

class DirectWrite {
 public:
  // exchange stores the new value and hands back the former one in a single step; the destructor
  // restores that, so later tests see the switch as it was even when this scope is left early.
  explicit DirectWrite(bool on) : old_(ios_write::ENABLED.exchange(on)) {}
  ~DirectWrite() { ios_write::ENABLED = old_; }

 private:
  bool old_;
};

DevicePtr make(std::uint64_t free_bytes = 0, DevState state = DevState::ready()) {
  auto d = IosDevice::create(DeviceInfo{.id = "u1", .name = "iPhone", .serial = "u1", .state = state,
                                        .free_bytes = free_bytes, .kind = DeviceKind::Ios});
  // EXPECT rather than ASSERT: gtest's ASSERT returns without a value, which does not compile in a
  // function that returns a DevicePtr.
  EXPECT_TRUE(d);
  return std::move(*d);
}

TEST(IosDevice, write_support_follows_the_direct_write_switch) {
  // One device serves both switch positions, so can_write has to look at the switch on each call;
  // an answer stored at creation would fail one of the blocks.
  auto d = make();
  {
    DirectWrite on(true);
    EXPECT_TRUE(d->can_write(ContentType::Contacts).is_yes());
    EXPECT_TRUE(d->can_write(ContentType::Messages).is_yes());
  }
  {
    DirectWrite off(false);
    EXPECT_EQ(d->can_write(ContentType::Calendar),
              Support::hint("Am Ende einmal am iPhone bestätigen: QR-Code scannen und „Alle hinzufügen“ tippen."));
    EXPECT_EQ(d->can_write(ContentType::Messages),
              Support::no("Nachrichten aufs iPhone sind noch in Erprobung und deshalb ausgeschaltet."));
  }
  EXPECT_TRUE(d->can_write(ContentType::Pictures).is_yes());
  EXPECT_TRUE(d->can_write(ContentType::Apps).is_no());
  EXPECT_EQ(d->can_read(ContentType::Bookmarks), Support::no("Lesezeichen kommen über iCloud mit."));
}

TEST(IosDevice, records_are_queued_for_the_final_step_and_taken_once) {
  auto d = make();
  Ctx ctx;
  auto rep = d->write_records(Records(std::vector<model::Contact>{{.name = "A"}}), ctx);
  ASSERT_TRUE(rep);
  EXPECT_EQ(*rep, (WriteReport{"Wird am Ende in einem Schritt ins iPhone geschrieben.", 0, 0}));
  auto first = d->finish(ctx);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].first, ContentType::Contacts);
  EXPECT_FALSE(first[0].second);  // no iPhone tools in this build
  EXPECT_TRUE(d->finish(ctx).empty());
}

TEST(IosDevice, calendar_is_dropped_when_the_iphone_is_nearly_full) {
  for (std::uint64_t free : {1ull, 511'999ull}) {
    auto d = make(free);
    Ctx ctx;
    // Queuing succeeds even with too little space; the shortage is reported only by finish, as the
    // error of the Calendar entry.
    ASSERT_TRUE(d->write_records(Records(std::vector<model::Event>{{.title = "T"}}), ctx));
    auto out = d->finish(ctx);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].first, ContentType::Calendar);
    EXPECT_EQ(out[0].second.error(), "Zu wenig freier Speicher auf dem iPhone für Termine.");
  }
  // The first value that passes: 511'999 is still refused above, 512'000 is not.
  auto d = make(512'000);
  Ctx ctx;
  ASSERT_TRUE(d->write_records(Records(std::vector<model::Event>{{.title = "T"}}), ctx));
  EXPECT_NE(d->finish(ctx)[0].second.error(), "Zu wenig freier Speicher auf dem iPhone für Termine.");
}

TEST(IosDevice, attention_state_is_the_one_blocking_notice) {
  auto d = make(0, DevState::attention("Bitte am iPhone „Vertrauen“ tippen."));
  auto notes = d->checks(Role::Source, Ctx());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], (Notice{"Bitte am iPhone „Vertrauen“ tippen.", NoticeLevel::Blocking}));
}

TEST(IosDiscover, without_tools_nothing_is_found_and_the_cache_stays) {
  std::map<std::string, DeviceInfo> cache{{"u1", DeviceInfo{.id = "u1"}}};
  EXPECT_TRUE(discover(cache).empty());
  EXPECT_EQ(cache.size(), 1u);
}

}  // namespace
}  // namespace velunor::devices::ios
