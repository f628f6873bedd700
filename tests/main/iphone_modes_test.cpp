// The iPhone command-line modes through the program itself, with scripted iPhone tools on PATH and
// the data, home and temporary folders in the test's scratch folder: every line they write, their
// exit codes, what they ask the tools, and what they leave on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "devices/ios_write/schema_report.hpp"
#include "program.hpp"
#include "support/files.hpp"

// Defined ahead of the two fixture headers so that it is in effect while they are read. The path
// is built by joining adjacent string literals, so VELUNOR_SOURCE_DIR has to be a string literal
// itself.
#define VELUNOR_IOS_FIXTURES VELUNOR_SOURCE_DIR "/tests/devices/ios/fixtures"
#include "devices/ios/fake_tools.hpp"
#include "devices/ios_write/backup_fixture.hpp"

namespace velunor::app {
namespace {

namespace fs = std::filesystem;
using test::FakeIos;
using test::Ran;
using test::UDID;
using Calls = std::vector<std::vector<std::string>>;

// The expected texts here are mostly compared against the whole output with EXPECT_EQ, so the
// final line break and the typographic quotes count as much as the words.
const std::string NO_IPHONE = "Kein iPhone gefunden. Bitte anschließen, entsperren und „Vertrauen“ tippen.\n";
// Follows from the ProductType and ProductVersion that attached() scripts; changing either there
// means changing this line too.
const std::string IPHONE = "iPhone: iPhone15,2 | iOS 17.5\n";
// Ends the diagnose report when no phone answers in normal mode, whether the listing tool is
// missing or its lines contain no usable UDID.
const std::string ADVICE =
    "Das iPhone antwortet nicht im normalen Modus, Absturzberichte lassen sich so nicht holen.\n"
    "Tipp: Erst „Aktualisieren“ versuchen (unter Linux: idevicerestore -l, ohne -e), das behält die Daten. Startet "
    "es dann, diesen Befehl noch einmal ausführen.\n";
const std::string FIND_MY =
    "„Wo ist?“ ist auf dem iPhone eingeschaltet. Bitte ausschalten (Einstellungen > Ihr Name > Wo ist?) und erneut "
    "versuchen.\n";
const std::string PASSCODE =
    "Die Code-Sperre ist auf dem iPhone eingeschaltet. Bitte ausschalten (Einstellungen > Face ID & Code > Code "
    "deaktivieren) und erneut versuchen.\n";

// The program with the fake's PATH and data folder, and home and temporary folder beside them.
Ran run(const FakeIos& fake, const std::vector<std::string>& args) {
  // HOME and TMPDIR point at the same scratch folder, so nothing written through them lands in the
  // real home or temporary folder, and temp_of() can find the temporary folder from fake.dir()
  // alone.
  const std::string dir = fake.dir().string();
  return test::run_program(args, {{"HOME", dir}, {"TMPDIR", dir}});
}

// The folder in which a mode's backup folder is expected as a direct child.
fs::path temp_of(const FakeIos& fake) { return test::temp_below(fake.dir()); }

// One iPhone attached, paired and described.
void attached(FakeIos& fake) {
  // The four answers set up here belong to the four calls in DISCOVERY. They are keyed by the
  // exact arguments, so a changed option in the program needs the same change here.
  fake.answer("idevice_id", {"-l"}, {UDID + "\n"});
  fake.paired(UDID);
  fake.answer("ideviceinfo", {"-u", UDID},
              {"DeviceName: Annas iPhone\nProductType: iPhone15,2\nProductVersion: 17.5\nUniqueDeviceID: " + UDID + "\n"});
  fake.answer("ideviceinfo", {"-u", UDID, "-q", "com.apple.disk_usage"},
              {"AmountDataAvailable: 41234567890\nTotalDiskCapacity: 128000000000\n"});
}

// Compared as a whole with the fake's recorded calls, so order and number matter: an extra,
// missing or swapped query fails the tests that use it.
const Calls DISCOVERY = {{"idevice_id", "-l"},
                         {"idevicepair", "-u", UDID, "validate"},
                         {"ideviceinfo", "-u", UDID},
                         {"ideviceinfo", "-u", UDID, "-q", "com.apple.disk_usage"}};

// The two settings that stop a restore. Both default to off, which lets it go ahead; switching one
// on is expected to end the run with PASSCODE or FIND_MY before the tool is told to restore.
void restorable(FakeIos& fake, bool passcode = false, bool find_my = false) {
  fake.property(UDID, std::nullopt, "PasswordProtected", passcode ? "true" : "false");
  fake.property(UDID, "com.apple.fmip", "IsAssociated", find_my ? "true" : "false");
}

// The folder argument (the last) of every call of the backup tool with `verb` ("backup", "restore").
std::vector<fs::path> folders_of(const FakeIos& fake, const std::string& verb) {
  // Works for both verbs because the folder comes last in either command line: "-u UDID backup
  // --full FOLDER" and "-u UDID -s UDID restore FOLDER". A "--version" call contains neither verb
  // and is passed over. Results keep the order of the calls.
  std::vector<fs::path> out;
  for (const auto& call : fake.calls()) {
    if (call.front() == "idevicebackup2" && std::find(call.begin(), call.end(), verb) != call.end())
      out.emplace_back(call.back());
  }
  return out;
}

// The backup tool's answer to a command line with a folder only the program knows: it runs
// `shell` ($5 is the folder, $2 the UDID) and answers with `reply`.
FakeIos::Reply backup_writing(const std::string& shell, FakeIos::Reply reply = {"Backup Successful.\n"}) {
  reply.run = shell;
  reply.pattern = true;
  return reply;
}

// Leaves one file in the UDID's subfolder, enough to show whether the folder is cleaned up
// afterwards. It serves for failed backups and, in the restore test, for successful ones as well.
const std::string PARTIAL = R"(mkdir -p "$5/$2" && echo db >"$5/$2/Manifest.db")";

// --- "--iphone-diagnose" ---------------------------------------------------------------------

TEST(IphoneDiagnose, without_any_tool_says_so_for_each_gives_the_advice_and_keeps_the_report) {
  // A missing tool is a finding to report and not an error, so the exit code stays 0 even with
  // every tool gone.
  FakeIos fake;
  for (const char* t : FakeIos::TOOLS) fake.remove_tool(t);
  const Ran r = run(fake, {"--iphone-diagnose"});
  const std::string report =
      "== Werkzeug\n"
      "idevicebackup2: nicht installiert\n"
      "idevicerestore: nicht installiert\n"
      "== Letzter Abschluss am iPhone (iphone-abschluss.txt)\n"
      "nicht vorhanden\n"
      "== Letzte Zeilen des Werkzeugs (iphone-werkzeug-protokoll.txt)\n"
      "nicht vorhanden\n"
      "== Zustand des iPhones\n"
      "Normaler Modus (idevice_id -l): idevice_id: nicht installiert\n"
      "Wiederherstellungs-/DFU-Modus (irecovery -q):\n"
      "irecovery: nicht installiert\n" +
      ADVICE;
  // The file holds the report alone; the blank line and the pointer to the file appear only on
  // standard output.
  const fs::path file = fake.data() / "iphone-diagnose.txt";
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, report + "\nAlles steht auch in " + file.string() + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(test::read_file(file), report);
  // With no phone answering there is nothing to fetch, so not even an empty folder for crash
  // reports may be left.
  EXPECT_FALSE(fs::exists(fake.data() / "iphone-absturzberichte"));

  // A report that cannot be written: the lines are all there, the pointer to the file is not.
  fs::remove(file);
  // A non-empty folder under the report's name can neither be opened for writing nor be cleared by
  // a plain remove, which forces the write to fail whatever rights the test runs with.
  fs::create_directories(file / "besetzt");
  const Ran blocked = run(fake, {"--iphone-diagnose"});
  EXPECT_EQ(blocked.code, 0);
  EXPECT_EQ(blocked.out, report);
}

TEST(IphoneDiagnose, with_an_iphone_reports_tools_last_write_log_tail_and_fetches_crash_reports) {
  FakeIos fake;
  fake.answer("idevicebackup2", {"--version"}, {"idevicebackup2 1.3.0\n"});
  // No output and exit code 3: the report then has to show the code, since there is no version
  // text to print.
  fake.answer("idevicerestore", {"--version"}, {"", "", 3});
  fake.answer("idevice_id", {"-l"}, {UDID + "\n"});
  // The message comes on the error stream with a failing exit code, and the report still has to
  // carry it.
  fake.answer("irecovery", {"-q"}, {"", "ERROR: Unable to connect to device\n", 255});
  fake.answer("ideviceinfo", {"-u", UDID, "-k", "ProductVersion"}, {"17.5\n"});
  const fs::path reports = fake.data() / "iphone-absturzberichte";
  // $5 is the reports folder, after -u, the UDID, -k and -e. The shell's redirection creates the
  // file but not its folder, so the folder has to exist by the time the tool runs.
  fake.answer("idevicecrashreport", {"-u", UDID, "-k", "-e", reports.string()},
              {"Copy: JetsamEvent-2024.ips\nDone.\n", "", 0, false, 0, 0, R"(echo bericht >"$5/JetsamEvent-2024.ips")"});
  // This text ends with its own line break and the report adds another, which is why a blank line
  // precedes the next heading there.
  test::write_file(fake.data() / "iphone-abschluss.txt",
                   "Abschluss am iPhone iPhone15,2 | iOS 17.5\nWerkzeug: idevicebackup2 1.3.0\nBackup erstellt\n");
  std::string log;
  // Odd lines end in CR LF and even ones in LF, so the log mixes both endings; the expected tail
  // has LF throughout.
  for (int i = 1; i <= 100; ++i) log += "Zeile " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
  test::write_file(fake.data() / "iphone-werkzeug-protokoll.txt", log);
  std::string tail;
  // The last 40 of 100 lines: 100 - 40 = 60 are dropped, so the tail starts at "Zeile 61".
  for (int i = 61; i <= 100; ++i) tail += "Zeile " + std::to_string(i) + "\n";

  const Ran r = run(fake, {"--iphone-diagnose"});
  const std::string report =
      "== Werkzeug\n"
      "idevicebackup2 1.3.0\n"
      "idevicerestore: (keine Ausgabe, Rückgabewert 3)\n"
      "== Letzter Abschluss am iPhone (iphone-abschluss.txt)\n"
      "Abschluss am iPhone iPhone15,2 | iOS 17.5\nWerkzeug: idevicebackup2 1.3.0\nBackup erstellt\n\n"
      "== Letzte Zeilen des Werkzeugs (iphone-werkzeug-protokoll.txt)\n" +
      tail +
      "== Zustand des iPhones\n"
      "Normaler Modus (idevice_id -l): " + UDID + "\n"
      "Wiederherstellungs-/DFU-Modus (irecovery -q):\n"
      "ERROR: Unable to connect to device\n"
      "Gerät antwortet im normalen Modus: 17.5\n"
      "Absturzberichte werden geholt nach " + reports.string() + " ...\n"
      "Copy: JetsamEvent-2024.ips\nDone.\n";
  const fs::path file = fake.data() / "iphone-diagnose.txt";
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, report + "\nAlles steht auch in " + file.string() + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(test::read_file(file), report);
  // The reports stay where the report says they are, for the user to hand on.
  EXPECT_EQ(test::read_file(reports / "JetsamEvent-2024.ips"), "bericht\n");
}

TEST(IphoneDiagnose, shows_a_short_tool_log_whole) {
  FakeIos fake;
  for (const char* t : FakeIos::TOOLS) fake.remove_tool(t);
  std::string log;
  for (int i = 1; i <= 10; ++i) log += "Zeile " + std::to_string(i) + "\n";
  // Ten lines are fewer than the 40 the report shows at most, so none may be dropped.
  test::write_file(fake.data() / "iphone-werkzeug-protokoll.txt", log);
  const Ran r = run(fake, {"--iphone-diagnose"});
  // Searching for the log together with the headings on both sides proves that nothing stands
  // before its first line or after its last.
  EXPECT_NE(r.out.find("== Letzte Zeilen des Werkzeugs (iphone-werkzeug-protokoll.txt)\n" + log +
                       "== Zustand des iPhones\n"),
            std::string::npos)
      << r.out;
}

TEST(IphoneDiagnose, takes_the_first_listing_line_that_looks_like_a_udid) {
  // Exactly 24 characters: 12 letters, a hyphen and 11 digits. Together with the 23-character case
  // below it marks the shortest accepted length, and it mixes upper and lower case.
  const std::string id24 = "ABCDEFabcdef-01234567890";
  struct Case {
    std::string listing;
    std::optional<std::string> udid;
  } cases[] = {
      {"0123456789abcdef0123456\n", std::nullopt},  // 23 characters
      {"00008030 001A35E22E38802E\n", std::nullopt},
      {"00008030:001A35E22E38802E\n", std::nullopt},
      {"ERROR: Unable to retrieve device list!\n00008030 001A35E22E38802E\n", std::nullopt},
      {"  " + id24 + "  \n" + UDID + "\n", id24},
      {"ERROR: Unable to retrieve device list!\n" + UDID + "\n", UDID},
  };
  for (const Case& c : cases) {
    FakeIos fake;
    fake.answer("idevice_id", {"-l"}, {c.listing});
    // Gives the output a fixed line just before the part under test, which the cut below relies
    // on.
    fake.remove_tool("irecovery");
    const fs::path reports = fake.data() / "iphone-absturzberichte";
    // Answers exist for the expected UDID alone, so a run that picked another line would not get
    // the expected version and crash report lines.
    if (c.udid) {
      fake.answer("ideviceinfo", {"-u", *c.udid, "-k", "ProductVersion"}, {"17.5\n"});
      fake.answer("idevicecrashreport", {"-u", *c.udid, "-k", "-e", reports.string()}, {"Done.\n"});
    }
    const Ran r = run(fake, {"--iphone-diagnose"});
    // 29 is the length of the marker with its line break, so state begins with the first line
    // after it.
    const std::string state = r.out.substr(r.out.find("irecovery: nicht installiert\n") + 29);
    EXPECT_EQ(r.code, 0);
    if (c.udid) {
      EXPECT_TRUE(state.starts_with("Gerät antwortet im normalen Modus: 17.5\nAbsturzberichte werden geholt nach " +
                                    reports.string() + " ...\nDone.\n\n"))
          << c.listing << state;
    } else {
      // The extra line break is the blank line before the pointer to the report file.
      EXPECT_TRUE(state.starts_with(ADVICE + "\n")) << c.listing << state;
      // A rejected line must not reach ideviceinfo as a UDID, not even as a try.
      for (const auto& call : fake.calls()) EXPECT_NE(call.front(), "ideviceinfo") << c.listing;
    }
  }
}

// --- the iPhone that is not there --------------------------------------------------------------

TEST(IphoneModes, without_an_iphone_say_so_and_fail) {
  // An empty listing and a missing listing tool have to look the same to the user.
  for (bool tools : {true, false}) {
    FakeIos fake;
    if (tools) fake.answer("idevice_id", {"-l"}, {""});
    else fake.remove_tool("idevice_id");
    for (const char* mode : {"--iphone-schema", "--iphone-restore-test", "--iphone-rollback"}) {
      // Passing --ja shows that the confirmation does not carry a mode past the missing phone.
      const Ran r = run(fake, {mode, "--ja"});
      EXPECT_EQ(r.code, 1) << mode;
      EXPECT_EQ(r.out, NO_IPHONE) << mode;
      EXPECT_EQ(r.err, "") << mode;
    }
  }
}

// --- "--iphone-schema" -------------------------------------------------------------------------

TEST(IphoneSchema, prints_the_short_or_full_report_of_a_fresh_backup_and_removes_it) {
  for (bool full : {false, true}) {
    FakeIos fake;
    attached(fake);
    fake.property(UDID, "com.apple.mobile.backup", "WillEncrypt", "false");
    // The fixture lies in the scratch folder but outside the program's backup folder, so it
    // survives the clean-up and can still be read for the expected report.
    test::ios::Backup fixture(fake.dir() / "fixture");
    test::ios::add_all_databases(fixture);
    // cp does not create $5, so the program must have made the folder before calling the tool.
    // "$5/$2" must not exist yet, or cp -R would put the fixture inside it instead of giving it
    // that name.
    fake.answer("idevicebackup2", {"-u", UDID, "backup", "--full", "*/tuvik_schema_*"},
                backup_writing("cp -R '" + fixture.root().string() + "' \"$5/$2\""));

    std::vector<std::string> args = {"--iphone-schema"};
    if (full) args.push_back("--voll");
    const Ran r = run(fake, args);
    // The expected text comes from the same function over the fixture, so the comparison checks
    // the way there: right folder, right flag, nothing added. The two checks below pin the content
    // itself, so an empty report cannot pass on both sides.
    const std::string report = devices::ios_write::schema_report(fixture.root(), full);
    ASSERT_TRUE(report.starts_with("== Library/AddressBook/AddressBook.sqlitedb\n   -wal: nicht im Backup\n"));
    // Table definitions belong to the full report only; the short one must not contain them.
    EXPECT_EQ(report.find("\n   CREATE TABLE ABPerson (") != std::string::npos, full);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, IPHONE + "Backup wird erstellt, das kann ein paar Minuten dauern...\n" + report);
    EXPECT_EQ(r.err, "");
    const auto folders = folders_of(fake, "backup");
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].parent_path(), temp_of(fake));
    EXPECT_FALSE(fs::exists(folders[0]));
  }
}

TEST(IphoneSchema, makes_no_backup_of_an_iphone_whose_backups_are_encrypted) {
  // However the tool prints the boolean, as the device object reads it.
  for (const char* value : {"true", "TRUE", "yes", "1"}) {
    FakeIos fake;
    attached(fake);
    fake.property(UDID, "com.apple.mobile.backup", "WillEncrypt", value);
    const Ran r = run(fake, {"--iphone-schema", "--voll"});
    EXPECT_EQ(r.code, 1) << value;
    EXPECT_EQ(r.out, IPHONE + "Backups dieses iPhones sind verschlüsselt, der Aufbau lässt sich so nicht lesen.\n")
        << value;
    // Discovery plus this single query is the complete list, which proves that the backup tool was
    // never started.
    Calls asked = DISCOVERY;
    asked.push_back({"ideviceinfo", "-u", UDID, "-q", "com.apple.mobile.backup", "-k", "WillEncrypt"});
    EXPECT_EQ(fake.calls(), asked) << value;
  }
}

// The backup's failures carry the lead-in once, and the partial backup is gone.
TEST(IphoneSchema, a_failed_backup_is_told_once_and_its_folder_removed) {
  // tool is what the scripted backup prints and returns, said the one line expected for it. An
  // error with no known wording is passed on after the lead-in, a full disk is translated although
  // it is reported on standard output, and silence gives a general sentence.
  struct Case {
    FakeIos::Reply tool;
    std::string said;
  } cases[] = {
      {{"", "ERROR: Could not receive from mobilebackup2 (-4)\n", 1},
       "Backup fehlgeschlagen: ERROR: Could not receive from mobilebackup2 (-4)"},
      {{"No space left on device\n", "", 1}, "Backup fehlgeschlagen: Nicht genügend Speicherplatz auf Ihrem Computer."},
      {{"", "", 1}, "Backup fehlgeschlagen. Verbinden Sie die Geräte erneut und versuchen Sie es erneut."},
  };
  for (const Case& c : cases) {
    FakeIos fake;
    attached(fake);
    fake.property(UDID, "com.apple.mobile.backup", "WillEncrypt", "false");
    // PARTIAL runs even though the tool then reports failure, so there is a half-written backup to
    // remove.
    fake.answer("idevicebackup2", {"-u", UDID, "backup", "--full", "*/tuvik_schema_*"},
                backup_writing(PARTIAL, c.tool));
    const Ran r = run(fake, {"--iphone-schema"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, IPHONE + "Backup wird erstellt, das kann ein paar Minuten dauern...\n" + c.said + "\n");
    EXPECT_EQ(r.err, "");
    const auto folders = folders_of(fake, "backup");
    // Asserted, because the next line reads the first entry.
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_FALSE(fs::exists(folders[0]));
  }
}

// --- "--iphone-restore-test" -------------------------------------------------------------------

TEST(IphoneRestoreTest, without_the_confirmation_warns_and_touches_nothing) {
  FakeIos fake;
  attached(fake);
  const Ran r = run(fake, {"--iphone-restore-test"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, IPHONE +
                       "Achtung: Ein abgebrochenes Zurückspielen kann das iPhone in einen Zustand bringen, in dem es "
                       "nicht mehr startet.\n"
                       "Nur mit einem iPhone ohne wichtige Daten ausprobieren. Zum Starten: --iphone-restore-test --ja\n");
  EXPECT_EQ(r.err, "");
  // Discovery still runs, since the warning is preceded by the phone's name. Nothing follows it:
  // neither the tool's version nor the two restore settings are asked for.
  EXPECT_EQ(fake.calls(), DISCOVERY);
}

TEST(IphoneRestoreTest, backs_up_and_restores_the_same_backup_unchanged) {
  // The output grows in the order of the steps: phone and tool first, then the check of the
  // settings, then the hint and the backup. A phone with "Wo ist?" switched on therefore ends
  // after start and never shows the hint.
  const std::string start = IPHONE + "Werkzeug: idevicebackup2 1.3.0\n";
  const std::string begun =
      start + "Hinweis: Das iPhone startet danach neu; gespeicherte Passwörter und WLAN-Zugänge gehen verloren.\n" +
      "Backup wird erstellt...\n";
  struct Case {
    const char* name;
    bool find_my;
    FakeIos::Reply backup;
    FakeIos::Reply restore;
    int code;
    std::string out;
    // How many restore calls are expected; 0 where the run has to stop before that step.
    std::size_t restores;
  } cases[] = {
      {"restored", false, {"Backup Successful.\n"}, {"Restore Successful.\n"}, 0,
       begun + "Backup fertig, wird unverändert zurückgespielt...\nZurückspielen hat geklappt.\n", 1},
      {"restore failed", false, {"Backup Successful.\n"}, {"", "ERROR: Restore failed (-4)\n", 1}, 1,
       begun + "Backup fertig, wird unverändert zurückgespielt...\n"
               "Wiederherstellung fehlgeschlagen: ERROR: Restore failed (-4)\n",
       1},
      {"backup failed", false, {"", "ERROR: Device locked\n", 1}, {}, 1,
       begun + "Backup fehlgeschlagen: Das Gerät ist gesperrt. Entsperren Sie das Gerät, um fortzufahren.\n", 0},
      {"find my", true, {}, {}, 1, start + FIND_MY, 0},
  };
  for (const Case& c : cases) {
    FakeIos fake;
    attached(fake);
    restorable(fake, false, c.find_my);
    fake.answer("idevicebackup2", {"--version"}, {"idevicebackup2 1.3.0\n"});
    fake.answer("idevicebackup2", {"-u", UDID, "backup", "--full", "*/tuvik_restore_*"},
                backup_writing(PARTIAL, c.backup));
    // Copied because the case is const and the pattern flag has to be set for the wildcard in the
    // folder argument.
    FakeIos::Reply restore = c.restore;
    restore.pattern = true;
    fake.answer("idevicebackup2", {"-u", UDID, "-s", UDID, "restore", "*/tuvik_restore_*"}, restore);

    // Here --ja comes before the mode, so the order of the two must not matter.
    const Ran r = run(fake, {"--ja", "--iphone-restore-test"});
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    const auto backups = folders_of(fake, "backup");
    const auto restores = folders_of(fake, "restore");
    // A backup is attempted in all cases but the one stopped by "Wo ist?", including the one where
    // the backup itself fails.
    EXPECT_EQ(backups.size(), c.find_my ? 0u : 1u) << c.name;
    ASSERT_EQ(restores.size(), c.restores) << c.name;
    if (!backups.empty()) {
      EXPECT_EQ(backups[0].parent_path(), temp_of(fake)) << c.name;
      // The folder goes whether the restore worked, failed or was never reached.
      EXPECT_FALSE(fs::exists(backups[0])) << c.name;
    }
    if (c.restores) {
      // The scripted answer accepts any matching folder, so this is what proves that the backup
      // just made is the one played back.
      EXPECT_EQ(restores[0], backups[0]) << c.name;
    }
  }
}

// --- "--iphone-rollback" -----------------------------------------------------------------------

TEST(IphoneRollback, restores_the_kept_backup_once_and_then_finds_none) {
  FakeIos fake;
  attached(fake);
  restorable(fake);
  // The kept folder has two parts: the backup the tool restores, under the UDID, and a copy under
  // "unveraendert". The tool is given their common parent.
  const fs::path kept = fake.data() / "iphone-schreiben" / UDID;
  test::write_file(kept / UDID / "Manifest.db", "db");
  test::write_file(kept / "unveraendert" / "Manifest.db", "db");
  fake.answer("idevicebackup2", {"-u", UDID, "-s", UDID, "restore", kept.string()}, {"Restore Successful.\n"});

  const Ran r = run(fake, {"--iphone-rollback"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "Das unveränderte Backup wird zurückgespielt, das iPhone startet danach neu. Nicht trennen.\n"
            "Vorheriger Stand ist zurück.\n");
  EXPECT_EQ(r.err, "");
  // After a successful restore the whole folder goes, copy included, while its parent for all
  // phones stays.
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_TRUE(fs::exists(fake.data() / "iphone-schreiben"));

  const Ran again = run(fake, {"--iphone-rollback"});
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.out, "Für dieses iPhone liegt kein aufgehobenes Backup vor (" + kept.string() + ").\n");
  // The fake's record covers both runs, so a count of 1 means the second run started no restore.
  EXPECT_EQ(folders_of(fake, "restore").size(), 1u);
}

TEST(IphoneRollback, keeps_the_backup_when_it_cannot_go_back) {
  struct Case {
    const char* name;
    bool passcode;
    // Whether the restorable backup under the UDID exists. The copy under "unveraendert" is
    // written in each case, and the last one shows that it alone does not count as a kept backup.
    bool manifest;
    std::string out;
    std::size_t restores;
  } cases[] = {
      {"restore failed", false, true,
       "Das unveränderte Backup wird zurückgespielt, das iPhone startet danach neu. Nicht trennen.\n"
       "Wiederherstellung fehlgeschlagen: ERROR: Restore failed (-4)\n"
       "Das Backup bleibt in {}.\n",
       1},
      {"passcode", true, true, PASSCODE, 0},
      {"snapshot only", false, false, "Für dieses iPhone liegt kein aufgehobenes Backup vor ({}).\n", 0},
  };
  for (const Case& c : cases) {
    FakeIos fake;
    attached(fake);
    restorable(fake, c.passcode);
    const fs::path kept = fake.data() / "iphone-schreiben" / UDID;
    if (c.manifest) test::write_file(kept / UDID / "Manifest.db", "db");
    test::write_file(kept / "unveraendert" / "Manifest.db", "db");
    // Only the first case gets as far as this answer; the other two must stop earlier, which the
    // count of restore calls checks.
    fake.answer("idevicebackup2", {"-u", UDID, "-s", UDID, "restore", kept.string()},
                {"", "ERROR: Restore failed (-4)\n", 1});

    const Ran r = run(fake, {"--iphone-rollback"});
    std::string out = c.out;
    // Replaces the two characters of the placeholder; the passcode text has none and stays as it
    // is.
    if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, kept.string());
    EXPECT_EQ(r.code, 1) << c.name;
    EXPECT_EQ(r.out, out) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(folders_of(fake, "restore").size(), c.restores) << c.name;
    // Whatever the reason for stopping, both parts must remain with their content, so that a later
    // attempt still has something to restore.
    EXPECT_EQ(test::read_file(kept / "unveraendert" / "Manifest.db"), "db") << c.name;
    if (c.manifest) {
      EXPECT_EQ(test::read_file(kept / UDID / "Manifest.db"), "db") << c.name;
    }
  }
}

}  // namespace
}  // namespace velunor::app
