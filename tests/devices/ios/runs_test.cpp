/*
 * Runs the iPhone backup, restore and password functions against FakeIos, whose reply for
 * idevicebackup2 is registered for one exact argument list before the function under test is
 * called. The reply's text and exit code then have to come back as the right result: an error
 * text, a progress fraction, a countdown in Ctx or lines in the tool log. Tables of cases build a
 * new FakeIos for each run, so recorded calls and logs start empty. The last tests need no tool
 * run and check folder names and the free space message. German texts are compared literally, so
 * rewording one means changing it here too.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "devices/ios/backup.hpp"
#include "devices/ios/fake_tools.hpp"
#include "devices/ios/tool_log.hpp"
#include "devices/ios/tools.hpp"

namespace velunor::devices::ios {
namespace {

using namespace std::chrono_literals;
using test::FakeIos;
using test::UDID;
using Calls = std::vector<std::vector<std::string>>;
using Clock = std::chrono::steady_clock;

// The list make_backup has to pass, with the folder last. The folder is left out of the command
// line in the log, which ends at --full.
std::vector<std::string> backup_args(const std::filesystem::path& dir) {
  return {"-u", UDID, "backup", "--full", dir.string()};
}

// The log with the start time of every run written as S.
std::string log_without_times(const FakeIos& fake) {
  // Only a "== " followed by digits is replaced, so the closing "== Ende:" line keeps its text and
  // can be compared as it is.
  return std::regex_replace(fake.tool_log(), std::regex("^== [0-9]+ "), "== S ");
}

// Three readings of one output are checked together: the progress bars, the lines kept for the log
// and the last error. The expected last error is the later of two candidates: "Upload failed here"
// replaces "ERROR: first problem", while the lower case "error:" line after it replaces nothing.
TEST(IosLoggedRun, progress_log_and_last_error) {
  FakeIos fake;
  const auto dir = fake.dir() / "backups";
  // Bars end in a carriage return and other lines in a newline. Splitting at newlines alone would
  // glue the 25 % bar, the 50 % bar and "Receiving files" into one line, and the final 70 % bar
  // would have no line end at all.
  fake.answer("idevicebackup2", backup_args(dir),
              {"Backup directory is \"" + dir.string() + "\"\n"
               "[=====                ] 25% Finished\r[==========           ] 50% (1.2 MB/2.4 MB)\r"
               "Receiving files\n"
               "ERROR: first problem\n"
               "Upload failed here\n"
               "error: lower case is no error line\n"
               "Copied 12.5% of the files\n"
               "[==============       ] 70% Finished\r",
               "", 0});
  Ctx ctx;
  std::string last_error;
  auto run = run_logged(backup_args(dir), ctx, last_error);
  ASSERT_TRUE(run) << run.error().text;
  EXPECT_TRUE(run->success);
  // The last bar wins, and the comparison is exact: 70 / 100 rounded to the nearest float is the
  // same value as 0.7f.
  EXPECT_EQ(ctx.fraction(), 0.7f);
  EXPECT_EQ(last_error, "Upload failed here");
  // Neither the folder nor the bracketed bars reach the log.
  EXPECT_EQ(log_without_times(fake),
            "== S idevicebackup2 -u " + UDID + " backup --full\n"
            "Backup directory is \"" + dir.string() + "\"\n"
            "Receiving files\n"
            "ERROR: first problem\n"
            "Upload failed here\n"
            "error: lower case is no error line\n"
            "Copied 12.5% of the files\n"
            "== Ende: Rückgabewert 0\n");
  // The helper hides the start time, so the raw log is searched once for a number of at least ten
  // digits in its place.
  EXPECT_TRUE(std::regex_search(fake.tool_log(), std::regex("^== [0-9]{10,} idevicebackup2 ")));
}

// A tool that cannot be found has to be noticed before the log is opened: the file must not exist
// afterwards, not even empty.
TEST(IosLoggedRun, missing_tool_logs_nothing) {
  FakeIos fake;
  fake.remove_tool("idevicebackup2");
  Ctx ctx;
  auto made = make_backup(UDID, fake.dir() / "b", ctx);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().text, "Die iPhone-Werkzeuge fehlen noch.");
  EXPECT_FALSE(std::filesystem::exists(fake.data() / "iphone-werkzeug-protokoll.txt"));
}

// The cases fix which message wins. Lack of space beats a locked device, a locked device beats the
// general "last error" text, and a last error beats the tail of the output. The tail is the last
// three lines without bars, so one, two, three, four and a 3 % bar give "two | three | four". A
// bar and "Receiving files" alone tell nothing and lead to the general advice.
TEST(IosBackup, failure_texts) {
  struct Case {
    const char* name;
    FakeIos::Reply reply;
    std::string text;
    // Only the two space cases set a kind of their own; a locked device is told apart by its text
    // alone.
    ErrorKind kind = ErrorKind::Other;
  };
  const Case cases[] = {
      {"space, whatever the last error says", {"ERROR: Device locked\n", "No space left on device\n", 1},
       "Nicht genügend Speicherplatz auf Ihrem Computer.", ErrorKind::NoSpace},
      {"disk space", {"Not enough disk space\n", "", 1}, "Nicht genügend Speicherplatz auf Ihrem Computer.",
       ErrorKind::NoSpace},
      {"locked", {"", "ERROR: Device locked (MBErrorDomain/208)\n", 1},
       "Das Gerät ist gesperrt. Entsperren Sie das Gerät, um fortzufahren."},
      {"last error",
       {"Started\nERROR: Could not start backup process: device refused to start the backup process.\nDone\n", "", 1},
       "Backup fehlgeschlagen: ERROR: Could not start backup process: device refused to start the backup process."},
      {"tail", {"one\ntwo\nthree\nfour\n[===] 3%\n", "", 2}, "Backup fehlgeschlagen: two | three | four"},
      {"nothing telling", {"[==] 5%\nReceiving files\n", "", 1},
       "Backup fehlgeschlagen. Verbinden Sie die Geräte erneut und versuchen Sie es erneut."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeIos fake;
    const auto dir = fake.dir() / "k";
    fake.answer("idevicebackup2", backup_args(dir), c.reply);
    auto made = make_backup(UDID, dir, Ctx());
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), model::Error(c.text, c.kind));
    // Nothing in the test creates this folder, so make_backup has to do it before the tool runs,
    // and it leaves the folder in place when the tool fails.
    EXPECT_TRUE(std::filesystem::is_directory(dir));
  }
}

TEST(IosBackup, made_into_a_new_folder_and_refused_where_none_can_be_made) {
  FakeIos fake;
  const auto dir = fake.dir() / "a" / "b" / "c";
  // The shell line sees the tool's arguments as $1 onward: $2 is the UDID and $5 the folder. It
  // therefore writes Manifest.db into a folder named by the UDID below the backup folder, where
  // the check after the call looks for it.
  fake.answer("idevicebackup2", backup_args(dir),
              {"Backup Successful.\n", "", 0, false, 0, 0, R"(mkdir -p "$5/$2" && echo db >"$5/$2/Manifest.db")"});
  ASSERT_TRUE(make_backup(UDID, dir, Ctx()));
  EXPECT_EQ(test::read_file(dir / UDID / "Manifest.db"), "db\n");

  // A plain file stands where a parent folder is needed. Creating "sub" below it fails, and the
  // system's own message is passed on without a German text around it.
  test::write_file(fake.dir() / "file", "x");
  auto refused = make_backup(UDID, fake.dir() / "file" / "sub", Ctx());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "Not a directory");
}

// A case without a text expects success. On failure the message is made of the last three lines.
// An error line among them appears once, as in "a | b | ERROR: Restore failed (-1)"; an earlier
// one is put in front, so four parts are shown for "ERROR: early", x, y and z. Without output only
// the exit code is left to report.
TEST(IosRestore, arguments_and_failure_texts) {
  struct Case {
    const char* name;
    bool system;
    FakeIos::Reply reply;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"clone with system files", true, {"Restore Successful.\n"}, std::nullopt},
      {"own backup", false, {"Restore Successful.\n"}, std::nullopt},
      {"find my", false, {"ERROR: Find My iPhone must be disabled\n", "", 1},
       "Mein iPhone suchen ist aktiviert. Schalten Sie die Funktion aus und versuchen Sie es erneut."},
      {"last error inside the tail", false, {"a\nb\nERROR: Restore failed (-1)\n", "", 1},
       "Wiederherstellung fehlgeschlagen: a | b | ERROR: Restore failed (-1)"},
      {"last error before the tail", false, {"ERROR: early\nx\ny\nz\n", "", 1},
       "Wiederherstellung fehlgeschlagen: ERROR: early | x | y | z"},
      {"no output", false, {"", "", 255},
       "Wiederherstellung fehlgeschlagen (Rückgabewert 255). Bitte erneut versuchen."},
  };
  const std::string source = "f1e2d3c4b5a697887766554433221100aabbccdd";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeIos fake;
    const auto dir = fake.dir() / "klon";
    // Position matters: the source id follows -s before the restore command, the two system
    // options come after it, and the folder stays last.
    std::vector<std::string> args = {"-u", UDID, "-s", source, "restore"};
    if (c.system) args.insert(args.end(), {"--system", "--settings"});
    args.push_back(dir.string());
    fake.answer("idevicebackup2", args, c.reply);
    auto done = restore_clone(UDID, source, dir, c.system, Ctx());
    if (c.text) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().text, *c.text);
    } else {
      EXPECT_TRUE(done) << done.error().text;
    }
    // One call is expected for failures as well, so a failed restore is not tried again.
    EXPECT_EQ(fake.calls().size(), 1u);
  }
}

TEST(IosRuns, cancelling_kills_the_tool) {
  for (bool restore : {false, true}) {
    SCOPED_TRACE(restore ? "restore" : "backup");
    FakeIos fake;
    const auto dir = fake.dir() / "k";
    // Looks like a failure of its own once killed; the user's cancel is what counts.
    const std::vector<std::string> args =
        restore ? std::vector<std::string>{"-u", UDID, "-s", UDID, "restore", dir.string()} : backup_args(dir);
    // The reply carries the text that make_backup reports as a locked device, so the cancel has to
    // be considered before the output is searched for known failures.
    fake.answer("idevicebackup2", args,
                {"[==      ] 10% Finished\r", "ERROR: Device locked\n", 0, false, 0, 30, "echo started >&2"});
    Ctx ctx;
    // The thread holds a copy of ctx, which shares its state with the one passed to the run:
    // progress is seen and the cancel is delivered through it. Waiting for a first fraction makes
    // sure that the tool is running and its output is being read before the cancel arrives.
    std::thread canceller([ctx] {
      while (!ctx.fraction()) std::this_thread::sleep_for(10ms);
      ctx.cancel();
    });
    const auto t0 = Clock::now();
    auto done = restore ? restore_clone(UDID, UDID, dir, false, ctx) : make_backup(UDID, dir, ctx);
    canceller.join();
    EXPECT_LT(Clock::now() - t0, 10s);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), model::Error("Abgebrochen", ErrorKind::Canceled));
    // A cancelled run still gets its closing line in the log, with exit code 1 although the reply
    // is set up with 0.
    EXPECT_TRUE(log_without_times(fake).ends_with("== Ende: Rückgabewert 1\n")) << fake.tool_log();
  }
}

TEST(IosRestore, countdown_while_restoring) {
  // Each row is estimate, elapsed, progress and expected seconds. While time is left the result is
  // the difference, as in 120 - 30 = 90, and exactly 0 when both are equal. Once elapsed exceeds
  // the estimate, or progress is 1.0, it is 59; subtracting 130 from 120 unsigned would wrap to a
  // huge number. Progress of 0.99 does not count as complete, so 120 - 10 = 110 stands.
  const std::tuple<std::uint64_t, std::uint64_t, std::optional<float>, std::uint64_t> cases[] = {
      {120, 30, std::nullopt, 90}, {120, 130, std::nullopt, 59}, {120, 0, 1.0f, 59},  {120, 120, 0.5f, 0},
      {120, 10, 0.99f, 110},       {0, 0, std::nullopt, 0},      {0, 1, std::nullopt, 59},
  };
  for (const auto& [estimate, elapsed, progress, want] : cases)
    EXPECT_EQ(remaining_estimate(estimate, elapsed, progress), want) << estimate << " " << elapsed;

  // With an estimate of 600 seconds, a tool at 100 % must bring the countdown to 59, while one at
  // 40 % leaves it at the estimate less the few seconds the run took.
  for (bool complete : {false, true}) {
    SCOPED_TRACE(complete ? "tool at 100 %" : "tool at 40 %");
    FakeIos fake;
    const auto dir = fake.dir() / "schreiben";
    fake.answer("idevicebackup2", {"-u", UDID, "-s", UDID, "restore", dir.string()},
                {complete ? "[====] 100%\r" : "[==  ] 40%\r", "", 0, false, 0, 1});
    Ctx ctx;
    const auto t0 = Clock::now();
    ASSERT_TRUE(restore_timed(UDID, dir, ctx, 600));
    // The ticker is gone at once, not after its next pause.
    EXPECT_LT(Clock::now() - t0, 4s);
    ASSERT_TRUE(ctx.remaining().has_value());
    if (complete)
      EXPECT_EQ(*ctx.remaining(), 59u);
    else
      EXPECT_GE(*ctx.remaining(), 597u);
    // The value must stay as it is once restore_timed has returned. The pause gives a ticker that
    // was still running time to change it.
    const auto left = ctx.remaining();
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(ctx.remaining(), left);
  }
}

TEST(IosPassword, goes_on_standard_input_and_never_to_the_log) {
  FakeIos fake;
  // The password is absent from the arguments, where other processes could read it; -i makes the
  // tool ask for it instead.
  const std::vector<std::string> args = {"-u", UDID, "-i", "encryption", "off"};
  fake.answer("idevicebackup2", args,
              {"Please confirm disabling the backup encryption by entering the passcode on the device.\n"
               "Backup encryption has been disabled successfully.\n",
               "Enter current backup password: *********\n", 0});
  ASSERT_TRUE(remove_backup_password(UDID, "geheim 1!"));
  const Calls calls = fake.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"idevicebackup2", "-u", UDID, "-i", "encryption", "off"}));
  // The prompt reads one line, so the password is sent with a newline at its end and the space
  // inside it is kept.
  EXPECT_EQ(fake.input(0), "geheim 1!\n");
  EXPECT_FALSE(std::filesystem::exists(fake.data() / "iphone-werkzeug-protokoll.txt"));
}

TEST(IosPassword, one_the_prompt_would_mangle_goes_on_the_command_line) {
  // A password fits with up to 255 characters, all of them printable ASCII. The row "~ !\"#"
  // touches both ends of that range, space and tilde, while a tab and an umlaut fall outside it.
  // An empty password fits too.
  const std::pair<std::string, bool> fits[] = {
      {"geheim", true},  {"", true}, {std::string(255, 'x'), true}, {std::string(256, 'x'), false},
      {"pässwort", false}, {"tab\tbed", false}, {"~ !\"#", true},
  };
  for (const auto& [pw, ok] : fits) EXPECT_EQ(password_fits_prompt(pw), ok) << pw;

  FakeIos fake;
  // The fallback drops -i and puts the password last. Nothing is written to standard input then,
  // and the run is again kept out of the log, which would otherwise record the password with the
  // command line.
  fake.answer("idevicebackup2", {"-u", UDID, "encryption", "off", "pässwort"}, {"done\n"});
  ASSERT_TRUE(remove_backup_password(UDID, "pässwort"));
  EXPECT_EQ(fake.input(0), "");
  EXPECT_FALSE(std::filesystem::exists(fake.data() / "iphone-werkzeug-protokoll.txt"));
}

TEST(IosPassword, only_the_wrong_password_answer_says_so) {
  const std::string confirm =
      "Please confirm disabling the backup encryption by entering the passcode on the device.\n";
  const std::string prompt = "Enter current backup password: ******\n";
  struct Case {
    const char* name;
    FakeIos::Reply reply;
    std::string text;
  };
  // Only the 207 and 205 answers count as a wrong password. The prompt contains the word
  // "password" in nearly every case, so searching for that word alone would misreport the others.
  // The prompt is also left out of the message: the "silent" case falls back to the exit code. A
  // locked device gets no text of its own here, unlike in make_backup; its three lines are joined
  // with " | ", which is why the newline is cut from confirm.
  const Case cases[] = {
      {"wrong password",
       {confirm + "ErrorCode 207: The password is incorrect. (MBErrorDomain/207)\nCould not disable backup "
                  "encryption.\n",
        prompt, 255},
       "Ungültiges Passwort. Versuchen Sie es noch einmal."},
      {"invalid password", {confirm + "ErrorCode 205: Invalid password\n", prompt, 1},
       "Ungültiges Passwort. Versuchen Sie es noch einmal."},
      {"not encrypted", {"ERROR: Backup encryption is not enabled. Aborting.\n", prompt, 255},
       "Das Backup-Passwort konnte nicht entfernt werden: ERROR: Backup encryption is not enabled. Aborting."},
      {"iPhone gone", {"", "No device found with udid " + UDID + ".\n", 255},
       "Das Backup-Passwort konnte nicht entfernt werden: No device found with udid " + UDID + "."},
      {"other device error", {confirm + "ErrorCode 208: Device locked (MBErrorDomain/208)\nCould not disable backup "
                                        "encryption.\n", prompt, 255},
       "Das Backup-Passwort konnte nicht entfernt werden: " + confirm.substr(0, confirm.size() - 1) +
           " | ErrorCode 208: Device locked (MBErrorDomain/208) | Could not disable backup encryption."},
      {"silent", {"", prompt, 1}, "Das Backup-Passwort konnte nicht entfernt werden: Rückgabewert 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeIos fake;
    fake.answer("idevicebackup2", {"-u", UDID, "-i", "encryption", "off"}, c.reply);
    auto done = remove_backup_password(UDID, "geheim");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text, c.text);
  }
  FakeIos fake;
  fake.remove_tool("idevicebackup2");
  EXPECT_EQ(remove_backup_password(UDID, "geheim").error().text, "Die iPhone-Werkzeuge fehlen noch.");
}

TEST(IosFolders, named_by_valid_udids_only) {
  FakeIos fake;
  EXPECT_EQ(read_backup_dir(UDID), fake.data() / "iphone-kopien" / UDID);
  EXPECT_EQ(rollback_dir(UDID), fake.data() / "iphone-schreiben" / UDID);
  // The id becomes a folder name below the data folder. Parent steps, both kinds of separator, an
  // empty id and one of 200 characters are refused, so the result cannot lead out of that folder.
  for (const std::string& bad : std::vector<std::string>{"..", "a/b", "", std::string(200, 'a'), "..\\.."}) {
    EXPECT_EQ(read_backup_dir(bad).error().text, "Die Gerätekennung des iPhones ist ungültig.") << bad;
    EXPECT_EQ(rollback_dir(bad).error().text, "Die Gerätekennung des iPhones ist ungültig.") << bad;
  }
}

TEST(IosSpace, numbers_for_the_message) {
  constexpr std::uint64_t GiB = 1ull << 30;
  // The space shown as needed is the largest of the requested size, 1.1 times the free space and 2
  // GiB. With 5 GiB free and no known size that is 5,50; with 1 GiB free, 1.1 is below the
  // minimum, so 2,00 is shown. The requested size wins at 10 GiB. Units are powers of 1024,
  // written with a decimal comma.
  const std::tuple<std::uint64_t, std::uint64_t, std::string> cases[] = {
      {0, 5 * GiB, " Benötigter freier Speicherplatz: 5,50 GB. Verfügbarer freier Speicherplatz: 5,00 GB."},
      {10 * GiB, 5 * GiB, " Benötigter freier Speicherplatz: 10,00 GB. Verfügbarer freier Speicherplatz: 5,00 GB."},
      {0, GiB, " Benötigter freier Speicherplatz: 2,00 GB. Verfügbarer freier Speicherplatz: 1,00 GB."},
      {0, 0, " Benötigter freier Speicherplatz: 2,00 GB. Verfügbarer freier Speicherplatz: 0 B."},
  };
  for (const auto& [need, avail, text] : cases) EXPECT_EQ(space_numbers(need, avail), text);
  // 1.1 times the largest value does not fit: the largest value is shown.
  EXPECT_EQ(space_numbers(1, UINT64_MAX), space_numbers(UINT64_MAX, UINT64_MAX));
}

}  // namespace
}  // namespace velunor::devices::ios
