/*
 * Tests the notices shown before a transfer and which kinds of content an Android phone supports.
 * The readers that judge dumpsys and storage output are tried on text alone; then
 * AdbDevice::checks runs the same questions against a FakeAdb and must return its notices in a
 * fixed order for the given role. A phone that is not ready gets one blocking notice and is asked
 * nothing.
 */
#include <gtest/gtest.h>

#include "devices/adb/adb_device.hpp"
#include "devices/adb/fake_adb.hpp"

namespace velunor::devices::adb {
namespace {

using test::FakeAdb;
using test::fixture;

// These texts are compared as a whole with what the device code returns, so a change of wording
// there has to be made here too.
const std::string MULTI = "Das Gerät ist für mehrere Benutzer konfiguriert. Übertragen wird nur der aktive Benutzer.";
const std::string COMPANY = "Dieses Gerät wird von einer Firma verwaltet. Einige Inhalte können gesperrt sein.";
const std::string LOCKED = "Gesperrtes Gerät kann die Übertragung der Inhalte beeinträchtigen.";
const std::string ACCOUNT =
    "Falls bereits ein Google-Konto vorhanden ist, aktivieren Sie dieses Konto auf dem Zielgerät, bevor Sie fortfahren.";
const std::string CARD =
    "Es befindet sich eine Speicherkarte im Quellgerät. Falls Sie die gleiche Karte im Zielgerät benutzen möchten, "
    "entfernen Sie sie vor der Übertragung, um Duplikate zu verhindern.";

// Counts the UserInfo entries, indented or not, but leaves out a work profile: user 10 is followed
// by the MANAGED type, so that text gives 1. Two entries without such a type give 2.
TEST(CheckReaders, users) {
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {fixture("dumpsys_user.txt"), 2},
      {"UserInfo{0:A:13}\n\n  UserInfo{10:W:1030}\n  Type: android.os.usertype.profile.MANAGED\n", 1},
      {"UserInfo{0:A:13}\nUserInfo{11:B:0}\n", 2},
      {"", 0},
  };
  for (const auto& [text, n] : cases) EXPECT_EQ(count_users(text), n) << text;
}

// The text counts only when it starts with the policy manager's headline; the same owner block
// under another first line gives false. An owner whose component cannot be read still counts as
// managed, but an empty owner block does not.
TEST(CheckReaders, company_policy) {
  const std::string head = "Current Device Policy Manager state:\n";
  // The two blocks judge packages differently. com.google.android.gms as device owner means
  // managed, while the same package among the enabled admins does not. In the admin list one
  // package outside the accepted ones, such as com.corp.mdm, is enough for true.
  const std::vector<std::pair<std::string, bool>> cases = {
      {fixture("dumpsys_device_policy.txt"), false},
      {"Something else\n  Device Owner:\n    admin=ComponentInfo{com.evil/.R}\n", false},
      {head + "  Device Owner:\n    admin=ComponentInfo{com.darurorev.zodazazaza/.Admin}\n", false},
      {head + "  Device Owner:\n    admin=ComponentInfo{com.google.android.gms/.Admin}\n", true},
      {head + "  Device Owner:\n    name=x\n", true},
      {head + "  Device Owner:\n    admin=nobraces/\n", true},
      {head + "  Device Owner:\n\n", false},
      {head + "  Enabled Device Admins (User 0):\n    com.google.android.gms/.A:\n    uid=1\n"
              "    com.samsung.android.kgclient/.B:\n\n",
       false},
      {head + "  Enabled Device Admins (User 0):\n    com.google.android.gms/.A:\n    com.corp.mdm/.C:\n", true},
      // The admin block ends at its empty line; a later component line is not an admin.
      {head + "  Enabled Device Admins (User 0):\n    com.google.android.gms/.A:\n\n  other/x:\n", false},
  };
  for (const auto& [text, managed] : cases) EXPECT_EQ(company_managed(text), managed) << text;
}

// mScreenOn=true decides even when a later line says the display is OFF. Without it only the state
// OFF counts: DOZE and empty output are not an off screen.
TEST(CheckReaders, screen_and_storage) {
  EXPECT_TRUE(screen_off(fixture("dumpsys_power.txt")));
  EXPECT_FALSE(screen_off("  mScreenOn=true\n  Display Power: state=OFF\n"));
  EXPECT_TRUE(screen_off("Display Power: state=OFF\n"));
  EXPECT_FALSE(screen_off("Display Power: state=DOZE\n"));
  EXPECT_FALSE(screen_off(""));
  // The entries emulated and self belong to the phone's own storage; a further name such as
  // 1A2B-3C4D is a memory card.
  EXPECT_FALSE(memory_card("emulated\nself\n"));
  EXPECT_TRUE(memory_card("emulated\n1A2B-3C4D\nself\n"));
}

TEST(Checks, notices_for_each_role) {
  FakeAdb phone;
  // The id must equal the fake's serial, because the scripted replies are stored under calls that
  // name that serial.
  AdbDevice dev{DeviceInfo{.id = phone.serial()}};
  phone.shell("getprop ro.build.version.sdk", "33\r\n");
  phone.shell("dumpsys user", fixture("dumpsys_user.txt"));
  phone.shell("dumpsys device_policy",
              "Current Device Policy Manager state:\n  Device Owner:\n    admin=ComponentInfo{com.corp/.A}\n");
  phone.shell("dumpsys power", fixture("dumpsys_power.txt"));
  // The dump lists one account, but of another type than Google's, so the account notice is due.
  phone.shell("dumpsys account", "Accounts: 1\n  Account {name=x, type=com.samsung.android.mobileservice}\n");
  phone.shell("ls /storage", "1A2B-3C4D\nemulated\nself\n");
  // The replies last, so both roles see the same phone. The first three notices are shared; the
  // account matters only on the target and the memory card only on the source. The vectors are
  // compared in order, so the sequence of the checks is fixed too.
  EXPECT_EQ(dev.checks(Role::Target, Ctx()),
            (std::vector<Notice>{{MULTI, NoticeLevel::Warning},
                                 {COMPANY, NoticeLevel::Warning},
                                 {LOCKED, NoticeLevel::Warning},
                                 {ACCOUNT, NoticeLevel::Info}}));
  EXPECT_EQ(dev.checks(Role::Source, Ctx()),
            (std::vector<Notice>{{MULTI, NoticeLevel::Warning},
                                 {COMPANY, NoticeLevel::Warning},
                                 {LOCKED, NoticeLevel::Warning},
                                 {CARD, NoticeLevel::Info}}));
}

TEST(Checks, skipped_checks_and_waiting_phones) {
  {
    FakeAdb phone;
    AdbDevice dev{DeviceInfo{.id = phone.serial()}};
    // SDK 16 skips the user count; a phone gone during the account dump adds nothing.
    phone.shell("getprop ro.build.version.sdk", "16\n");
    phone.shell("dumpsys device_policy", "");
    phone.shell("dumpsys power", "mScreenOn=true\n");
    // A failed dump must not be read as a phone without accounts, which would bring up the account
    // notice.
    phone.shell("dumpsys account", {"", "error: device offline\n", 1});
    EXPECT_TRUE(dev.checks(Role::Target, Ctx()).empty());
    auto shells = phone.shell_commands();
    EXPECT_EQ(std::count(shells.begin(), shells.end(), "dumpsys user"), 0);
  }
  {
    FakeAdb phone;
    // The state's own text becomes the single notice, and the empty call log shows that no command
    // was sent to a phone that still waits for its user.
    AdbDevice dev{DeviceInfo{.id = phone.serial(), .state = DevState::attention("Entsperren bitte.")}};
    EXPECT_EQ(dev.checks(Role::Source, Ctx()), (std::vector<Notice>{{"Entsperren bitte.", NoticeLevel::Blocking}}));
    EXPECT_TRUE(phone.calls().empty());
  }
}

// No FakeAdb is set up, so the answers have to follow from the kind alone. Looping over ALL_KINDS
// means a newly added kind must work in both directions or get its own branch here. Reading and
// writing bookmarks are refused with different reasons.
TEST(Kinds, everything_but_bookmarks) {
  AdbDevice dev{DeviceInfo{.id = "X"}};
  for (auto kind : model::ALL_KINDS) {
    if (kind == ContentType::Bookmarks) {
      EXPECT_EQ(dev.can_read(kind), Support::no("Android gibt Browser-Lesezeichen seit Version 6 nicht mehr heraus. "
                                                "Sie kommen über das Google-Konto mit."));
      EXPECT_EQ(dev.can_write(kind), Support::no("Android nimmt Browser-Lesezeichen nicht von außen an."));
    } else {
      EXPECT_TRUE(dev.can_read(kind).is_yes());
      EXPECT_TRUE(dev.can_write(kind).is_yes());
    }
  }
}

}  // namespace
}  // namespace velunor::devices::adb
