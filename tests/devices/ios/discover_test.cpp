/*
 * Exercises the code that lists iPhones, describes them and asks them for single values, with
 * FakeIos playing the command-line tools. A test first registers the reply for a tool name and
 * argument list, then calls the real function, then checks both the result and the recorded tool
 * calls. The description tests cover pairing followed by two listings. The discovery tests add a
 * DescriptionCache that the caller keeps between rounds, so the order of rounds matters there. The
 * last tests go one level lower, to starting a tool and to the single values that can block a
 * restore.
 */
#include "devices/ios/discover.hpp"

#include <gtest/gtest.h>

#include "devices/ios/fake_tools.hpp"
#include "devices/ios/tool_log.hpp"
#include "devices/ios/tools.hpp"

namespace velunor::devices::ios {
namespace {

using test::FakeIos;
using test::UDID;
using Calls = std::vector<std::vector<std::string>>;

// Expected word for word, so a change to the wording shown to the user has to be made here as
// well.
const std::string TRUST = "Tippen Sie am iPhone auf „Vertrauen“. Bitte alles als vertrauenswürdig anerkennen.";
const std::string UNLOCK = "Entsperren Sie das iPhone, damit es dem Computer vertrauen kann.";

// Sample output in the tool's "Key: value" form, one field per line. The expected names, models
// and versions below are derived from it.
const std::string INFO =
    "ActivationState: Activated\n"
    "DeviceClass: iPhone\n"
    "DeviceName: Annas iPhone\n"
    "ProductType: iPhone14,2\n"
    "ProductVersion: 17.2.1\n"
    "UniqueDeviceID: " + UDID + "\n";
// Reserved space is listed next to available space so that the full description shows which one
// counts: free_bytes is 41234567890, with the 209715200 reserved bytes not added.
const std::string USAGE =
    "AmountDataAvailable: 41234567890\n"
    "AmountDataReserved: 209715200\n"
    "TotalDiskCapacity: 128000000000\n";

// Sets up a udid that passes the pairing check and answers both listings. Tests replace info or
// usage to change one listing and keep the other valid.
void describable(FakeIos& fake, const std::string& udid, const std::string& info = INFO,
                 const std::string& usage = USAGE) {
  fake.paired(udid);
  fake.answer("ideviceinfo", {"-u", udid}, {info});
  fake.answer("ideviceinfo", {"-u", udid, "-q", "com.apple.disk_usage"}, {usage});
}

TEST(IosDescribe, full_description_of_a_paired_iphone) {
  FakeIos fake;
  describable(fake, UDID);
  // The system is "iOS " joined with ProductVersion, and the model stays the raw ProductType. The
  // sizes come from the second listing, not from the first.
  EXPECT_EQ(describe(UDID), (DeviceInfo{.id = UDID,
                                        .name = "Annas iPhone",
                                        .model = "iPhone14,2",
                                        .system = "iOS 17.2.1",
                                        .serial = UDID,
                                        .state = DevState::ready(),
                                        .total_bytes = 128000000000,
                                        .free_bytes = 41234567890,
                                        .kind = DeviceKind::Ios}));
  // The order is part of the check: pairing is settled before the first question, and an already
  // validated iPhone gets no pair command.
  EXPECT_EQ(fake.calls(), (Calls{{"idevicepair", "-u", UDID, "validate"},
                                 {"ideviceinfo", "-u", UDID},
                                 {"ideviceinfo", "-u", UDID, "-q", "com.apple.disk_usage"}}));
}

TEST(IosDescribe, pairing_states) {
  struct Case {
    const char* name;
    std::optional<FakeIos::Reply> validate;  // absent: the tool answers "unexpected" (97)
    std::optional<FakeIos::Reply> pair;
    DevState state;
    bool pair_asked;
  };
  // A failed validate leads to a pair attempt, and the outcome of that attempt decides the state.
  // A passcode message asks the user to unlock; a trust message, or a failure that is not
  // recognised, asks for trust.
  const Case cases[] = {
      {"validated", FakeIos::Reply{"SUCCESS: Validated pairing with device x\n"}, std::nullopt, DevState::ready(),
       false},
      {"paired on the second try", FakeIos::Reply{"", "ERROR: Device x is not paired with this host\n", 255},
       FakeIos::Reply{"SUCCESS: Paired with device x\n"}, DevState::ready(), true},
      {"locked", FakeIos::Reply{"", "ERROR: not paired\n", 255},
       FakeIos::Reply{"", "ERROR: Could not validate with the device because a passcode is set. Please enter the "
                          "passcode on the device and retry.\n", 255},
       DevState::attention(UNLOCK), true},
      {"trust asked", FakeIos::Reply{"", "ERROR: not paired\n", 255},
       FakeIos::Reply{"", "ERROR: Please accept the trust dialog on the screen of device x, then attempt to pair "
                          "again.\n", 255},
       DevState::attention(TRUST), true},
      {"both unanswered", std::nullopt, std::nullopt, DevState::attention(TRUST), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeIos fake;
    if (c.validate) fake.answer("idevicepair", {"-u", UDID, "validate"}, *c.validate);
    if (c.pair) fake.answer("idevicepair", {"-u", UDID, "pair"}, *c.pair);
    // Registered for the untrusted cases too, so a listing requested too early would succeed and
    // show up in the call count.
    fake.answer("ideviceinfo", {"-u", UDID}, {INFO});
    fake.answer("ideviceinfo", {"-u", UDID, "-q", "com.apple.disk_usage"}, {USAGE});
    const DeviceInfo d = describe(UDID);
    EXPECT_EQ(d.state, c.state);
    const Calls calls = fake.calls();
    const std::vector<std::string> pair = {"idevicepair", "-u", UDID, "pair"};
    // Pairing can only be the second call, after validate. In the validated case the second call
    // is ideviceinfo, so the comparison yields false as expected.
    EXPECT_EQ(calls.size() > 1 && calls[1] == pair, c.pair_asked);
    if (c.state.is_ready()) {
      EXPECT_EQ(d.name, "Annas iPhone");
    } else {
      // Nothing more is asked of an iPhone that does not trust this computer.
      EXPECT_EQ(calls.size(), 2u);
      // DeviceName was never read, so the name is built from the start of the UDID.
      EXPECT_EQ(d.name, "iPhone 00008030");
      EXPECT_EQ(d.total_bytes, 0u);
    }
  }
}

TEST(IosDescribe, fields_that_are_missing_or_odd) {
  struct Case {
    const char* name;
    std::string udid;
    std::string info;
    std::string usage;
    std::string want_name, want_system;
    std::uint64_t total, free;
  };
  // A size counts only if the whole value is a number that fits. A leading plus is accepted, "64
  // GB" gives 0 rather than 64, and -5 gives 0 instead of wrapping to a huge value.
  // 18446744073709551616 is 2^64, one more than a 64-bit unsigned integer holds, so it gives 0
  // too.
  const Case cases[] = {
      {"short UDID, empty listing", "abcde", "", "", "iPhone abcde", "iOS ", 0, 0},
      {"no ProductVersion", UDID, "DeviceName: X\n", "", "X", "iOS ", 0, 0},
      {"empty DeviceName", UDID, "DeviceName:\nProductVersion: 16.0\n", "", "iPhone 00008030", "iOS 16.0", 0, 0},
      {"plus sign", UDID, INFO, "TotalDiskCapacity: +64000000000\nAmountDataAvailable: +5\n", "Annas iPhone",
       "iOS 17.2.1", 64000000000, 5},
      {"unit and sign", UDID, INFO,
       "TotalDiskCapacity: 64 GB\nAmountDataAvailable: -5\n", "Annas iPhone", "iOS 17.2.1", 0, 0},
      {"beyond 64 bits", UDID, INFO,
       "TotalDiskCapacity: " + std::string(400, '9') + "\nAmountDataAvailable: 18446744073709551616\n",
       "Annas iPhone", "iOS 17.2.1", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeIos fake;
    describable(fake, c.udid, c.info, c.usage);
    const DeviceInfo d = describe(c.udid);
    EXPECT_EQ(d.name, c.want_name);
    EXPECT_EQ(d.system, c.want_system);
    EXPECT_EQ(d.total_bytes, c.total);
    EXPECT_EQ(d.free_bytes, c.free);
    // Missing or unreadable fields do not affect the state; pairing alone decides it.
    EXPECT_TRUE(d.state.is_ready());
  }
}

TEST(IosDiscover, ready_descriptions_are_cached_and_others_asked_again) {
  FakeIos fake;
  const std::string other = "f1e2d3c4b5a697887766554433221100aabbccdd";
  // The line of blanks between the two ids must not become a third device.
  fake.answer("idevice_id", {"-l"}, {UDID + "\n  \n" + other + "\n"});
  describable(fake, UDID);
  // The second iPhone waits for the user to trust this computer.
  fake.answer("idevicepair", {"-u", other, "validate"}, {"", "ERROR: not paired\n", 255});
  fake.answer("idevicepair", {"-u", other, "pair"}, {"", "ERROR: Please accept the trust dialog\n", 255});

  DescriptionCache cache;
  auto first = discover(cache);
  // Asserted rather than expected, because the following lines index into the result.
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].name, "Annas iPhone");
  EXPECT_EQ(first[1].state, DevState::attention(TRUST));
  // Only the ready iPhone is stored. Caching the waiting one would keep its request for trust on
  // display after the user had confirmed it.
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(cache.contains(UDID));
  // Marks where the second round begins in the call record, which keeps growing across rounds.
  const std::size_t after_first = fake.calls().size();

  auto second = discover(cache);
  EXPECT_EQ(second, first);
  const Calls calls = fake.calls();
  // The ready iPhone is taken from the cache; the other is paired again.
  EXPECT_EQ(Calls(calls.begin() + static_cast<long>(after_first), calls.end()),
            (Calls{{"idevice_id", "-l"}, {"idevicepair", "-u", other, "validate"}, {"idevicepair", "-u", other, "pair"}}));
}

TEST(IosDiscover, unplugged_iphones_leave_the_cache) {
  FakeIos fake;
  // The listing succeeds and is empty, which means that nothing is plugged in. That differs from a
  // listing that fails, where the cache is kept.
  fake.answer("idevice_id", {"-l"}, {""});
  DescriptionCache cache{{UDID, DeviceInfo{.id = UDID}}, {"abc", DeviceInfo{.id = "abc"}}};
  EXPECT_TRUE(discover(cache).empty());
  EXPECT_TRUE(cache.empty());
}

TEST(IosDiscover, without_a_listing_nothing_is_found_and_the_cache_stays) {
  // Without a listing it is unknown which iPhones are attached, so the entries must survive until
  // a listing works again.
  const DescriptionCache before{{UDID, DeviceInfo{.id = UDID}}};
  {
    FakeIos fake;
    fake.remove_tool("idevice_id");
    DescriptionCache cache = before;
    EXPECT_TRUE(discover(cache).empty());
    EXPECT_EQ(cache, before);
  }
  {
    // Present but not startable.
    FakeIos fake;
    // Read permission alone leaves the file in place without an execute bit, so starting it fails
    // although it is found.
    std::filesystem::permissions(fake.dir() / "bin" / "idevice_id", std::filesystem::perms::owner_read);
    DescriptionCache cache = before;
    EXPECT_TRUE(discover(cache).empty());
    EXPECT_EQ(cache, before);
  }
}

TEST(IosDiscover, hostile_ids_are_left_out_and_logged_once_while_listed) {
  FakeIos fake;
  const std::string long_id(200, 'a');
  // Four unusable ids surround one good one, which must still be found. The last carries an escape
  // character that would clear a terminal if it were logged raw.
  const std::string hostile = "..\na/b\n" + long_id + "\n" + UDID + "\n../../x\x1b[2J\n";
  // Listed twice, then gone for one round, then back.
  fake.answer("idevice_id", {"-l"}, {hostile, "", 0, true});
  fake.answer("idevice_id", {"-l"}, {hostile, "", 0, true});
  fake.answer("idevice_id", {"-l"}, {UDID + "\n", "", 0, true});
  fake.answer("idevice_id", {"-l"}, {hostile});
  describable(fake, UDID);

  // An overlong id is cut to 64 characters plus an ellipsis, and the escape character appears as
  // the visible text \x1b.
  const std::string logged =
      "Unbrauchbare Gerätekennung von idevice_id übergangen: ..\n"
      "Unbrauchbare Gerätekennung von idevice_id übergangen: a/b\n"
      "Unbrauchbare Gerätekennung von idevice_id übergangen: " + std::string(64, 'a') + "…\n"
      "Unbrauchbare Gerätekennung von idevice_id übergangen: ../../x\\x1b[2J\n";
  DescriptionCache cache;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    auto found = discover(cache);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, UDID);
    // Round 0 logs the four lines and round 1 adds nothing, as the ids are still listed. Round 2
    // lists only the good id, which ends the silence for the others, so round 3 logs the same four
    // lines again.
    EXPECT_EQ(fake.tool_log(), round < 3 ? logged : logged + logged);
  }
  // No tool ever heard of them.
  for (const auto& call : fake.calls())
    for (const auto& arg : call) EXPECT_TRUE(arg != ".." && arg != "a/b" && arg != long_id) << arg;
}

TEST(IosTools, missing_tools_and_start_failures) {
  FakeIos fake;
  fake.remove_tool("ideviceinfo");
  auto run = tool("ideviceinfo", {"-u", UDID}, 30);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().text, "Die iPhone-Werkzeuge fehlen noch.");
  // A missing tool is an error with text from tool(), but merely an absent value here, the same
  // result as for a property without an answer.
  EXPECT_EQ(lockdown_value(UDID, std::nullopt, "PasswordProtected"), std::nullopt);
  std::filesystem::permissions(fake.dir() / "bin" / "idevicepair", std::filesystem::perms::owner_read);
  auto broken = tool("idevicepair", {"-u", UDID, "validate"}, 30);
  ASSERT_FALSE(broken);
  // A tool that exists but cannot start is reported with its full path and the system's reason,
  // unlike a missing one, which gets the general message.
  EXPECT_EQ(broken.error().text,
            (fake.dir() / "bin" / "idevicepair").string() + " konnte nicht gestartet werden: Permission denied");
}

TEST(IosTools, lockdown_values_and_the_restore_blocker) {
  struct Case {
    std::optional<std::string> passcode, find_my;
    std::optional<std::string> blocker;
  };
  // "true", "True" and "1" all count as switched on, while "false" and a missing answer do not
  // block. With both switched on, one combined message replaces the two single ones.
  const Case cases[] = {
      {"true", "true",
       "Code-Sperre und „Wo ist?“ sind auf dem iPhone eingeschaltet. Bitte beides ausschalten und erneut versuchen."},
      {"True", "false",
       "Die Code-Sperre ist auf dem iPhone eingeschaltet. Bitte ausschalten (Einstellungen > Face ID & Code > Code "
       "deaktivieren) und erneut versuchen."},
      {std::nullopt, "1",
       "„Wo ist?“ ist auf dem iPhone eingeschaltet. Bitte ausschalten (Einstellungen > Ihr Name > Wo ist?) und "
       "erneut versuchen."},
      {"false", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeIos fake;
    // An absent value registers nothing, so the question goes unanswered rather than being
    // answered with an empty string.
    if (c.passcode) fake.property(UDID, std::nullopt, "PasswordProtected", *c.passcode);
    if (c.find_my) fake.property(UDID, "com.apple.fmip", "IsAssociated", *c.find_my);
    EXPECT_EQ(restore_blocker(UDID), c.blocker);
    // Both are always asked.
    EXPECT_EQ(fake.calls(), (Calls{{"ideviceinfo", "-u", UDID, "-k", "PasswordProtected"},
                                   {"ideviceinfo", "-u", UDID, "-q", "com.apple.fmip", "-k", "IsAssociated"}}));
  }
  FakeIos fake;
  // The padding must be trimmed, otherwise the comparison with "true" would fail.
  fake.property(UDID, "com.apple.mobile.backup", "WillEncrypt", "  true  ");
  EXPECT_EQ(lockdown_value(UDID, "com.apple.mobile.backup", "WillEncrypt"), "true");
  EXPECT_TRUE(backup_encrypted(UDID));
  // A value of nothing but whitespace is empty after trimming and counts as absent, even though
  // the tool reports success.
  fake.answer("ideviceinfo", {"-u", UDID, "-k", "DeviceName"}, {" \n", "", 0});
  EXPECT_EQ(lockdown_value(UDID, std::nullopt, "DeviceName"), std::nullopt);
  // The tool's own failure where a value would be.
  fake.answer("ideviceinfo", {"-u", UDID, "-k", "PasswordProtected"}, {"ERROR: Device " + UDID + " not found!\n", "", 255});
  // The error text arrives where the value normally stands, so returning any non-empty output
  // would pass it off as the setting.
  EXPECT_EQ(lockdown_value(UDID, std::nullopt, "PasswordProtected"), std::nullopt);
}

}  // namespace
}  // namespace velunor::devices::ios
