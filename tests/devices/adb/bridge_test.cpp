/*
 * Tests how phones are found and described through the adb command line tool. The parsers and text
 * helpers run on fixed strings; describe, discover, shell and ensure_server run against a FakeAdb
 * that replays scripted replies, which have to be registered before the call that needs them.
 * describe remembers when it first saw a waiting phone in the global WAITING table, which outlives
 * a single test, so the waiting tests use serials of their own. Server start-up gets a fake clock,
 * so its limits are reached without real waiting.
 */
#include <gtest/gtest.h>

#include "devices/adb/bridge.hpp"
#include "devices/adb/fake_adb.hpp"

namespace velunor::devices::adb {
namespace {

using test::FakeAdb;
using test::fixture;
using namespace std::chrono_literals;

// Inside single quotes a POSIX shell takes each character literally, except the closing quote
// itself. A quote in the value therefore ends the quoting, adds an escaped quote and starts again:
// O'Brien becomes 'O'\''Brien'. An empty value must still give '' or the argument would vanish
// from the command line.
TEST(Quoting, values_are_single_quoted_for_the_phone_shell) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "''"},
      {"Anna", "'Anna'"},
      {"O'Brien", "'O'\\''Brien'"},
      {"''", "''\\'''\\'''"},
      {"$(rm -rf /) `x` \"y\" \\ ;|&", "'$(rm -rf /) `x` \"y\" \\ ;|&'"},
      {"a\nb", "'a\nb'"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sh_quote(in), out) << in;
}

// Known install failure codes turn into a German sentence, even in the middle of a longer output.
// Otherwise an adb error line wins over text that follows it, surrounding blanks and line ends are
// dropped, and the result is cut to 200 characters.
TEST(ShortError, picks_the_telling_line) {
  const std::string long_line(300, 'x');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Performing Streamed Install\nadb: failed to install a.apk: Failure [INSTALL_FAILED_USER_RESTRICTED: Install "
       "canceled by user]\n",
       "Installationen über USB sind am Handy gesperrt. Aktivieren Sie sie in den Entwickleroptionen."},
      {"Failure [INSTALL_CANCELED_BY_USER]\r\n", "Die Installation wurde am Handy abgelehnt."},
      {long_line, std::string(200, 'x')},
      {"adb: error: remote object '/sdcard/x' does not exist\nsomething after\n\n",
       "adb: error: remote object '/sdcard/x' does not exist"},
      {"  nur Text  \n", "nur Text"},
      {"", ""},
      // 200 characters, not bytes: umlauts are two bytes each.
      {std::string(150, 'a') + std::string(60 * 1, 'b') + "\xC3\xA4", std::string(150, 'a') + std::string(50, 'b')},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(short_error(in), out) << in;
  // 250 two-byte letters are 500 bytes. The cut must keep 200 letters, which are 400 bytes;
  // counting bytes would keep only 100 of them.
  std::string umlauts;
  for (int i = 0; i < 250; ++i) umlauts += "\xC3\xBC";
  std::string expected;
  for (int i = 0; i < 200; ++i) expected += "\xC3\xBC";
  EXPECT_EQ(short_error(umlauts), expected);
}

TEST(DeviceList, entries_after_the_header) {
  EXPECT_EQ(parse_devices(fixture("devices.txt")),
            (std::vector<AdbEntry>{{"R58N12ABCDE", "device"}, {"emulator-5554", "offline"},
                                   {"9A281FFAZ004PX", "unauthorized"}}));
  // Lines before the header do not count, so X1 is dropped although it looks like an entry. After
  // the header, a line without a state and an empty line are skipped, and a tab separates as well
  // as a blank.
  EXPECT_EQ(parse_devices("X1 device\nList of devices attached\nonlyone\n\nA\tdevice\n"),
            (std::vector<AdbEntry>{{"A", "device"}}));
  // Without the header line the output is not taken for a device list at all.
  EXPECT_TRUE(parse_devices("R58N12ABCDE\tdevice\n").empty());
}

TEST(Description, properties_and_storage) {
  // The appended lines try odd input: surplus closing brackets must not end up in the model, and a
  // line without a key and value pair must add no key. That last check uses count because the
  // index operator would create the missing key.
  auto props = parse_getprop(fixture("getprop.txt") + "[ro.product.model]: [SM-G991B]]]\n[broken line\n");
  EXPECT_EQ(props["ro.product.manufacturer"], "samsung");
  EXPECT_EQ(props["ro.product.model"], "SM-G991B");
  EXPECT_EQ(props.count("broken line"), 0u);

  // Sizes come as 1K blocks and are returned in bytes: total 2 and available 1 give 2048 and 1024.
  // Too few columns, a unit suffix such as 2G, a number beyond 64 bits or empty text give zero for
  // both values, not a half-read pair.
  const std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> df = {
      {fixture("df.txt"), 115249236ull * 1024, 84664752ull * 1024},
      {"Filesystem 1K-blocks Used Available\n/dev/x 2 0 1 0% /\n\n", 2048, 1024},
      {"/dev/x 2 0\n", 0, 0},
      {"/dev/x 2G 0 1G 5% /\n", 0, 0},
      {"/dev/x 99999999999999999999 0 1 5% /\n", 0, 0},
      {"", 0, 0},
  };
  for (const auto& [text, total, free] : df) EXPECT_EQ(parse_df(text), std::make_pair(total, free)) << text;
}

// The times handed to describe are invented offsets from t0, so a minute of waiting needs no
// sleep. The first call for a serial fixes its starting time, and later calls measure from there.
TEST(Description, waiting_texts_follow_the_first_seen_time) {
  const auto t0 = std::chrono::steady_clock::now();
  const std::string allow = "Tippen Sie am Handy auf „Zulassen“, um USB-Debugging für diesen Computer zu erlauben.";
  const std::string allow_late =
      "Am Handy wurde noch nicht „Zulassen“ getippt. Entsperren Sie das Handy. Erscheint keine Frage, trennen Sie das "
      "Kabel und verbinden Sie es wieder.";
  AdbEntry unauth{"WAIT-U1", "unauthorized"};
  EXPECT_EQ(describe(unauth, t0).state, DevState::attention(allow));
  // The limit is exact: 59 seconds after first sight the first text still stands, at 60 seconds
  // the second one takes over.
  EXPECT_EQ(describe(unauth, t0 + 59s).state, DevState::attention(allow));
  EXPECT_EQ(describe(unauth, t0 + 60s).state, DevState::attention(allow_late));
  // Unplugged and back later: the first-seen time was kept.
  EXPECT_EQ(describe(unauth, t0 + 300s).state, DevState::attention(allow_late));

  // An offline phone has its own pair of texts and its own starting time. With no answer to ask it
  // for, the name is built from the serial.
  AdbEntry offline{"WAIT-O1", "offline"};
  DeviceInfo d = describe(offline, t0);
  EXPECT_EQ(d.state, DevState::attention("Das Gerät meldet sich gerade an (offline). Einen Moment bitte."));
  EXPECT_EQ(d.name, "Android-Gerät WAIT-O1");
  EXPECT_EQ(d.serial, "WAIT-O1");
  EXPECT_EQ(d.kind, DeviceKind::Adb);
  EXPECT_EQ(describe(offline, t0 + 61s).state,
            DevState::attention("Gerät antwortet noch nicht (offline). Trennen Sie es und verbinden Sie es wieder."));
}

TEST(Description, ready_phone_is_asked_and_clears_its_waiting_time) {
  FakeAdb phone("WAIT-R1");
  const auto t0 = std::chrono::steady_clock::now();
  // Puts the serial into the waiting table two minutes before t0, so the ready phone below has an
  // entry to clear.
  describe({"WAIT-R1", "unauthorized"}, t0 - 120s);
  phone.shell("getprop", fixture("getprop.txt"));
  // The settings command prints the word null when no device name is set. It must not become the
  // phone's name; maker and model step in.
  phone.shell("settings get global device_name", "null\n");
  phone.shell("df -k /sdcard", fixture("df.txt"));
  DeviceInfo d = describe({"WAIT-R1", "device"}, t0);
  EXPECT_EQ(d.model, "samsung SM-G991B");
  EXPECT_EQ(d.name, "samsung SM-G991B");
  EXPECT_EQ(d.system, "Android 13");
  EXPECT_EQ(d.total_bytes, 115249236ull * 1024);
  EXPECT_EQ(d.free_bytes, 84664752ull * 1024);
  EXPECT_TRUE(d.state.is_ready());
  {
    // The lock ends with this block, so the describe call below does not run while the test still
    // holds it.
    std::lock_guard lock(WAITING.mutex);
    EXPECT_FALSE(WAITING.since.contains("WAIT-R1"));
  }
  // Waiting starts afresh once the phone has been ready.
  EXPECT_EQ(describe({"WAIT-R1", "unauthorized"}, t0 + 1s).state.text,
            "Tippen Sie am Handy auf „Zulassen“, um USB-Debugging für diesen Computer zu erlauben.");
}

// The three questions stand on their own. A failed getprop leaves model and system empty, yet the
// device name is still asked for and used, and empty df output leaves the size at zero.
TEST(Description, silent_phone_keeps_the_defaults) {
  FakeAdb phone("SILENT1");
  phone.shell("getprop", {"", "error: device 'SILENT1' not found\n", 1});
  phone.shell("settings get global device_name", "Annas Handy\n");
  phone.shell("df -k /sdcard", "");
  DeviceInfo d = describe({"SILENT1", "device"});
  EXPECT_EQ(d.model, "");
  EXPECT_EQ(d.system, "");
  EXPECT_EQ(d.name, "Annas Handy");
  EXPECT_EQ(d.total_bytes, 0u);
}

// With neither a device name nor maker and model, the name falls back to the one built from the
// serial, while the Android version is still filled in.
TEST(Description, phone_without_maker_or_model_keeps_its_default_name) {
  FakeAdb phone("BARE1");
  phone.shell("getprop", "[ro.build.version.release]: [14]\n");
  phone.shell("settings get global device_name", "null\n");
  phone.shell("df -k /sdcard", "");
  DeviceInfo d = describe({"BARE1", "device"});
  EXPECT_EQ(d.model, "");
  EXPECT_EQ(d.system, "Android 14");
  EXPECT_EQ(d.name, "Android-Gerät BARE1");
}

TEST(Discovery, describes_once_and_caches_only_ready_phones) {
  FakeAdb phone("R58N12ABCDE");
  // Two replies that serve once are queued before a lasting one, so the first two discover calls
  // see three devices and the third sees an empty list.
  phone.answer({"devices"}, {fixture("devices.txt"), "", 0, true});
  phone.answer({"devices"}, {fixture("devices.txt"), "", 0, true});
  phone.answer({"devices"}, {"List of devices attached\n\n"});
  phone.shell("getprop", fixture("getprop.txt"));
  phone.shell("settings get global device_name", "Annas Galaxy\r\n");
  phone.shell("df -k /sdcard", fixture("df.txt"));

  DiscoveryCache cache;
  auto first = discover(cache);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].name, "Annas Galaxy");
  EXPECT_TRUE(first[0].state.is_ready());
  EXPECT_FALSE(first[1].state.is_ready());
  // The first 14 characters are enough to recognise the text for an unauthorized phone.
  EXPECT_EQ(first[2].state.text.substr(0, 14), "Tippen Sie am ");
  // Only the ready phone enters the cache. The offline and the unauthorized one must be described
  // again on each pass, because their state and text change with time.
  EXPECT_EQ(cache.size(), 1u);

  auto second = discover(cache);
  EXPECT_EQ(second, first);
  // The ready phone was asked its three questions once; the list was read twice.
  std::vector<std::string> shells = phone.shell_commands();
  EXPECT_EQ(shells, (std::vector<std::string>{"getprop", "settings get global device_name", "df -k /sdcard"}));
  EXPECT_EQ(phone.calls().front(), (std::vector<std::string>{"devices"}));

  // Unplugged: its cache entry goes.
  EXPECT_TRUE(discover(cache).empty());
  EXPECT_TRUE(cache.empty());
}

TEST(Discovery, missing_or_silent_tool_lists_nothing) {
  FakeAdb phone;
  // Pointing PATH at a folder that does not exist makes the tool impossible to find, unlike a tool
  // that runs and fails.
  platform::set_env("PATH", (phone.dir() / "nothing").string());
  DiscoveryCache cache;
  EXPECT_TRUE(discover(cache).empty());
  EXPECT_EQ(adb({"devices"}, 5).error().text, "Die Android-Werkzeuge fehlen noch.");
  EXPECT_EQ(shell("X", "ls", 5).error().text, "Die Android-Werkzeuge fehlen noch.");
  // A missing tool does not count as a server that fails to start, so ensure_server reports
  // success; the commands themselves carry the error text.
  EXPECT_TRUE(ensure_server().has_value());
}

TEST(Shell, time_out_names_the_command) {
  FakeAdb phone;
  // The reply is held back for five seconds while the caller waits only one, so the time-out comes
  // first and the late output is not returned.
  phone.shell("dumpsys power", {"late\n", "", 0, false, 5});
  auto r = shell(phone.serial(), "dumpsys power", 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "Keine Antwort vom Gerät (dumpsys power)");
  // Standard output only, whatever the status.
  phone.shell("ls /storage", {"emulated\nself\n", "ls: x: Permission denied\n", 1});
  EXPECT_EQ(shell(phone.serial(), "ls /storage", 5).value(), "emulated\nself\n");
}

// A clock that moves only when it is read. The returned functions keep a pointer to this object,
// so it must outlive the ServerClock made from it; the sleep function does nothing.
struct FakeClock {
  std::chrono::steady_clock::time_point t{};
  ServerClock clock() {
    // Every look at the clock finds a second gone by: three polls per attempt.
    return {[this] { return t += 1s; }, [](std::chrono::milliseconds) {}};
  }
};

// Runs ensure_server through start attempts and polls. With three polls per attempt, three failing
// polls use up the first attempt and the fourth succeeds in the second, which makes two starts. A
// port already in use ends the attempts at two; otherwise the limit is three. The error text names
// the number of attempts made.
TEST(Server, attempts_and_their_limit) {
  struct Case {
    const char* name;
    std::vector<std::string> start_texts;  // what each start attempt prints on standard error
    int devices_fail_count;                // how many "devices" polls fail before one succeeds (-1: all)
    std::string error;
    int starts;
  };
  const std::vector<Case> cases = {
      {"up at once", {""}, 0, "", 1},
      {"up on the second attempt", {"", ""}, 3, "", 2},
      {"port taken on the second attempt", {"", "cannot bind 'tcp:5037': Address already in use\n"}, -1,
       "Der Android-Dienst startet nicht (2 Versuche). Ein anderes Programm belegt ihn vielleicht.", 2},
      {"never answers", {"", "", ""}, -1,
       "Der Android-Dienst startet nicht (3 Versuche). Ein anderes Programm belegt ihn vielleicht.", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAdb phone;
    // Each start reply serves once, so the texts are handed out in the order of the attempts.
    for (const auto& t : c.start_texts) phone.answer({"start-server"}, {"", t, 0, true});
    if (c.devices_fail_count < 0) {
      // A lasting failure, so the number of polls does not matter; the other branch queues an
      // exact number of failures before the success.
      phone.answer({"devices"}, {"", "cannot connect to daemon\n", 1});
    } else {
      for (int i = 0; i < c.devices_fail_count; ++i) phone.answer({"devices"}, {"", "", 1, true});
      phone.answer({"devices"}, {"List of devices attached\n\n"});
    }
    FakeClock clock;
    auto r = ensure_server(clock.clock());
    if (c.error.empty())
      EXPECT_TRUE(r.has_value()) << r.error().text;
    else
      EXPECT_EQ(r.error().text, c.error);
    int starts = 0;
    // The log also holds the devices polls, so only calls that consist of start-server alone are
    // added up.
    for (const auto& call : phone.calls()) starts += call == std::vector<std::string>{"start-server"};
    EXPECT_EQ(starts, c.starts);
  }
}

}  // namespace
}  // namespace velunor::devices::adb
