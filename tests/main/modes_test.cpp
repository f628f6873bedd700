// The diagnostic modes through the program itself: their lines, their exit codes, and that
// standard error stays empty.
#include <gtest/gtest.h>

#include <chrono>

#include "main/start.hpp"
#include "model/text.hpp"
#include "program.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/scratch.hpp"

// Both macros are defined ahead of the two fake headers so that those can see them. The path is
// joined from adjacent string literals, so VELUNOR_SOURCE_DIR has to expand to a literal itself.
#define VELUNOR_ADB_FIXTURES VELUNOR_SOURCE_DIR "/tests/devices/adb/fixtures"
#define VELUNOR_IOS_FIXTURES VELUNOR_SOURCE_DIR "/tests/devices/ios/fixtures"
#include "devices/adb/fake_adb.hpp"
#include "devices/ios/fake_tools.hpp"

namespace velunor::app {
namespace {

namespace fs = std::filesystem;
using test::Ran;
using test::run_program;

// The entire expected output, compared character by character, so the column padding counts too.
// The first ten lines are the scan, and the next eight are the transfer, which leaves out Musik
// and Lesezeichen because they have nothing new. Both parts add up to the same 19 new items and 2
// duplicates, so a changed sample has to be carried through both.
const std::string SELFTEST =
    "Kontakte         neu   2  Duplikate  1  0 B\n"
    "Kalender         neu   1  Duplikate  0  0 B\n"
    "Nachrichten      neu   1  Duplikate  0  0 B\n"
    "Anrufprotokolle  neu   1  Duplikate  0  0 B\n"
    "Bilder           neu  11  Duplikate  1  494 KB\n"
    "Videos           neu   1  Duplikate  0  879 KB\n"
    "Musik            neu   0  Duplikate  0  0 B\n"
    "Dokumente        neu   1  Duplikate  0  78 KB\n"
    "Apps             neu   1  Duplikate  0  293 KB\n"
    "Lesezeichen      neu   0  Duplikate  0  0 B\n"
    "Kontakte         gelungen   2  Duplikate  1  fehlgeschlagen 0\n"
    "Kalender         gelungen   1  Duplikate  0  fehlgeschlagen 0\n"
    "Nachrichten      gelungen   1  Duplikate  0  fehlgeschlagen 0\n"
    "Anrufprotokolle  gelungen   1  Duplikate  0  fehlgeschlagen 0\n"
    "Bilder           gelungen  11  Duplikate  1  fehlgeschlagen 0\n"
    "Videos           gelungen   1  Duplikate  0  fehlgeschlagen 0\n"
    "Dokumente        gelungen   1  Duplikate  0  fehlgeschlagen 0\n"
    "Apps             gelungen   1  Duplikate  0  fehlgeschlagen 0\n"
    "Beim zweiten Lauf noch offen: 0\n"
    "Probelauf bestanden.\n";

// Both runs share one temporary folder. If the second run met the target as the first one left it,
// its items would count as duplicates and the text would differ, so equal output twice shows that
// the samples are made anew.
TEST(Modes, selftest_scans_transfers_and_scans_again_each_time_on_fresh_samples) {
  test::Scratch tmp{"selftest"};
  const platform::EnvAdditions env = {{"TMPDIR", tmp.path().string()}};
  for (int run = 0; run < 2; ++run) {
    const Ran r = run_program({"--selftest"}, env);
    EXPECT_EQ(r.code, 0) << run;
    EXPECT_EQ(r.out, SELFTEST) << run;
    EXPECT_EQ(r.err, "") << run;
  }
  // The sample devices stay for the window's test mode.
  EXPECT_TRUE(fs::is_regular_file(test::temp_below(tmp.path()) / "Velunor-testgeraete/testgeraet-b/manifest.json"));
}

// All three variables that could lead to a temporary folder are emptied, since leaving one set
// could give the program a place to work in. The reason for the failure is expected on standard
// output, with only the exit code marking the error.
TEST(Modes, selftest_without_a_private_temporary_folder_fails) {
  const Ran r = run_program({"--selftest"}, {{"TMPDIR", ""}, {"XDG_CACHE_HOME", ""}, {"HOME", ""}});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "Probelauf fehlgeschlagen: Kein Benutzerordner bekannt (HOME ist nicht gesetzt).\n");
  EXPECT_EQ(r.err, "");
}

TEST(Modes, probe_with_nothing_attached_prints_the_block_and_the_components_only) {
  test::Scratch data{"probe"};
  // PATH names a folder this test never creates, and LOCALAPPDATA an empty scratch folder, so
  // tools installed on this computer are not found in either place.
  const Ran r = run_program({"--probe"}, {{"PATH", (data / "leer").string()}, {"LOCALAPPDATA", data.path().string()}});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  // This has to stop the test on a mismatch, because the next line cuts the block off by its
  // length alone.
  ASSERT_TRUE(r.out.starts_with(system_info())) << r.out;
  const auto got = model::split_lines(std::string_view(r.out).substr(system_info().size()));
  // Exactly four component lines also means that no "Gerät:" line follows. The assertion guards
  // the indexing below.
  ASSERT_EQ(got.size(), 4u) << r.out;
  EXPECT_EQ(got[0], "Android-Werkzeuge        Missing");
  EXPECT_EQ(got[1], "iPhone-Werkzeuge         Missing");
  // The last two are this computer's own.
  EXPECT_TRUE(got[2].starts_with("Apple-Gerätetreiber      ")) << got[2];
  EXPECT_TRUE(got[3].starts_with("Android-USB-Treiber      ")) << got[3];
}

TEST(Modes, probe_lists_the_phones_the_tools_report_line_by_line_as_it_goes) {
  test::FakeAdb phone;
  phone.answer({"version"}, {"Android Debug Bridge version 1.0.41\nVersion 35.0.2-12147458\n"});
  // The timing check near the end relies on this answer being late: the component lines must
  // arrive before it, the device lines after it.
  phone.answer({"devices"}, {test::fixture("devices.txt"), "", 0, false, 2});  // a slow bridge
  phone.shell("getprop", test::fixture("getprop.txt"));
  // The reply ends in a carriage return and a newline, and the expected device line shows the name
  // without either.
  phone.shell("settings get global device_name", "Annas Galaxy\r\n");
  phone.shell("df -k /sdcard", test::fixture("df.txt"));

  test::FakeIos iphone;
  iphone.answer("idevice_id", {"-l"}, {test::UDID + "\n"});
  iphone.paired(test::UDID);
  iphone.answer("ideviceinfo", {"-u", test::UDID},
                {"DeviceName: Annas iPhone\nProductType: iPhone14,2\nProductVersion: 17.2.1\n"});
  // Sizes are printed in units of 1024³ bytes with a decimal comma: 41234567890 / 1073741824 gives
  // 38,40 and 128000000000 / 1073741824 gives 119,21.
  iphone.answer("ideviceinfo", {"-u", test::UDID, "-q", "com.apple.disk_usage"},
                {"AmountDataAvailable: 41234567890\nTotalDiskCapacity: 128000000000\n"});

  // The child is started directly because run_program returns only after the program has ended,
  // while this test needs to know when part of the output arrived.
  auto child = platform::Child::start(VELUNOR_PROGRAM, {"--probe"},
                                      {{"PATH", (phone.dir() / "bin").string() + ":" + (iphone.dir() / "bin").string()}});
  ASSERT_TRUE(child.has_value()) << child.error();
  auto out = child->take_stdout();
  std::string text;
  char buf[512];
  // Looks for the text before each read, so it does not block once the text has arrived. A read
  // that gives nothing more ends the loop as well, so a child that stops early cannot hang it.
  const auto read_until = [&](std::string_view what) {
    for (std::ptrdiff_t n; text.find(what) == std::string::npos && (n = out.read(buf, sizeof buf)) > 0;)
      text.append(buf, static_cast<std::size_t>(n));
  };
  read_until("Android-USB-Treiber");
  read_until("\n");
  const auto components_seen = std::chrono::steady_clock::now();
  // Standard output is drained to its end before wait(), otherwise a child blocked on a full pipe
  // would never finish.
  for (std::ptrdiff_t n; (n = out.read(buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  EXPECT_EQ(child->wait().code, 0);
  // The components were out while the bridge was still being asked.
  EXPECT_GE(std::chrono::steady_clock::now() - components_seen, std::chrono::seconds(1));

  const auto got = model::split_lines(std::string_view(text).substr(system_info().size()));
  ASSERT_EQ(got.size(), 4u + 4u) << text;
  EXPECT_EQ(got[0], "Android-Werkzeuge        Ready(\"Version 35.0.2-12147458\")");
  EXPECT_EQ(got[1], "iPhone-Werkzeuge         Ready(\"installiert\")");
  EXPECT_EQ(got[4], "Gerät: Annas Galaxy | samsung SM-G991B | Android | Ready | frei 80,74 GB von 109,91 GB");
  // A phone that is not ready still gets a line: its serial stands in for the name, the model
  // stays empty between the separators, and both sizes are 0.
  EXPECT_EQ(got[5],
            "Gerät: Android-Gerät emulator-5554 |  | Android | Attention(\"Das Gerät meldet sich gerade an (offline). "
            "Einen Moment bitte.\") | frei 0 B von 0 B");
  EXPECT_EQ(got[6],
            "Gerät: Android-Gerät 9A281FFAZ004PX |  | Android | Attention(\"Tippen Sie am Handy auf „Zulassen“, um "
            "USB-Debugging für diesen Computer zu erlauben.\") | frei 0 B von 0 B");
  EXPECT_EQ(got[7], "Gerät: Annas iPhone | iPhone14,2 | iPhone / iPad | Ready | frei 38,40 GB von 119,21 GB");
}

TEST(Modes, install_tools_with_both_tools_present_installs_nothing) {
  test::FakeAdb phone;
  phone.answer({"version"}, {"Android Debug Bridge version 1.0.41\nVersion 35.0.2-12147458\n"});
  // An empty file is enough here: the iPhone tools are reported as "installiert" with no version,
  // unlike the Android ones, whose version line is quoted.
  test::write_file(phone.dir() / "appdata/Velunor/werkzeuge/libimobiledevice/idevice_id", "");
  const Ran r = run_program({"--install-tools"});
  EXPECT_EQ(r.code, 0);
  // The whole output is compared, so a single extra line about a download or an installation would
  // fail the test.
  EXPECT_EQ(r.out,
            "Android-Werkzeuge        Ready(\"Version 35.0.2-12147458\")\n"
            "iPhone-Werkzeuge         Ready(\"installiert\")\n");
  EXPECT_EQ(r.err, "");
}

TEST(Modes, probe_files_without_a_phone_in_file_mode_ends_with_one) {
  const Ran r = run_program({"--probe-files"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "Kein Handy im Dateimodus gefunden.\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace velunor::app
