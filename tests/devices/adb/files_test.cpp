/*
 * Tests listing, pulling and pushing of files and apps through AdbDevice. The parsers for the
 * scan, the app list and the diskstats sizes come first on plain text; the device methods then run
 * against a FakeAdb whose replies fix the exact command lines. Two pieces of state inside the
 * device matter: the file scan, kept once it has succeeded and shared by the kinds, and the mark
 * left by a stored file that makes finish_files refresh the gallery. Cases that need a fresh
 * device build their own fake and device.
 */
#include <gtest/gtest.h>

#include <fmt/core.h>

#include "devices/adb/adb_device.hpp"
#include "devices/adb/apps.hpp"
#include "devices/adb/bridge.hpp"
#include "devices/adb/fake_adb.hpp"

namespace velunor::devices::adb {
namespace {

namespace fs = std::filesystem;
using test::FakeAdb;
using test::fixture;
using Args = std::vector<std::string>;

// Only the first bar separates size and path, so a bar inside a file name stays in the path. The
// appended lines show that a carriage return is cut off and that a line without a bar is dropped;
// nine pairs come from the fixture and one from here.
TEST(FileReaders, scan_lines) {
  auto pairs = parse_file_lines(fixture("find.txt") + "9|/sdcard/x.txt\r\nkein strich\n");
  // Stops the test on a wrong count, since the lines below index into the list.
  ASSERT_EQ(pairs.size(), 10u);
  EXPECT_EQ(pairs[1], (std::pair<std::uint64_t, std::string>{1024, "/sdcard/DCIM/Camera/VID|mit Strich.mp4"}));
  EXPECT_EQ(pairs.back(), (std::pair<std::uint64_t, std::string>{9, "/sdcard/x.txt"}));
}

// A line holds size, package and installer. Blanks around the parts are trimmed and a missing
// installer becomes "?". A size that is no number, an empty package or a line without bars drops
// the line.
TEST(FileReaders, app_lines_and_filter) {
  EXPECT_EQ(parse_app_lines("123|com.whatsapp|com.android.vending\r\n"
                            " 5 | org.x |  ?  \n"
                            "7|org.y\n"
                            "x|org.z|a\n"
                            "8||a\n"
                            "nobar\n"),
            (std::vector<AppLine>{{123, "com.whatsapp", "com.android.vending"}, {5, "org.x", "?"}, {7, "org.y", "?"}}));
  // The installer decides first: "?" means that none was given and keeps the app, while the word
  // null or a blank rejects it. Some packages, such as com.android.chrome, are rejected even with
  // an accepted installer.
  const std::vector<std::tuple<std::string, std::string, bool>> keep = {
      {"com.whatsapp", "com.android.vending", true}, {"org.y", "?", true},
      {"com.whatsapp", "null", false},               {"com.whatsapp", " ", false},
      {"com.android.chrome", "com.android.vending", false},
  };
  for (const auto& [p, i, k] : keep) EXPECT_EQ(keep_app(p, i), k) << p << " " << i;
  // The plain list marks a missing installer with "?" as well, so both ways of listing feed the
  // same filter. An empty package name and a line without the package prefix are skipped.
  EXPECT_EQ(parse_pm_list("package:com.a  installer=com.android.vending\npackage:org.b\npackage: installer=x\nfoo\n"),
            (std::vector<std::pair<std::string, std::string>>{{"com.a", "com.android.vending"}, {"org.b", "?"}}));
}

// Names and sizes stand in two separate lists and belong together by position. If the lengths
// differ, one list is missing or a list cannot be parsed, the result is empty, since sizes could
// otherwise land on the wrong app.
TEST(FileReaders, diskstats_sizes) {
  EXPECT_EQ(parse_diskstats_app_sizes(fixture("diskstats.txt")),
            (std::map<std::string, std::uint64_t>{
                {"com.whatsapp", 150000000}, {"org.telegram.messenger", 0}, {"com.spotify.music", 98000000}}));
  EXPECT_TRUE(parse_diskstats_app_sizes("Package Names: [\"a\",\"b\"]\nApp Sizes: [1]\n").empty());
  EXPECT_TRUE(parse_diskstats_app_sizes("Package Names: [\"a\"]\n").empty());
  EXPECT_TRUE(parse_diskstats_app_sizes("Package Names: [a]\nApp Sizes: [1]\n").empty());
  // Here the lists fit, but single pairs do not: b has a negative size and the last name is a
  // number, so both are left out. The repeated a ends with 3, neither the earlier 1 nor the sum 4.
  EXPECT_EQ(parse_diskstats_app_sizes("Package Names: [\"a\",\"b\",\"a\",1]\nApp Sizes: [1,-2,3,4]\n"),
            (std::map<std::string, std::uint64_t>{{"a", 3}}));
}

class Files : public ::testing::Test {
 protected:
  // Declared before the device, which takes its serial from it.
  FakeAdb phone;
  AdbDevice dev{DeviceInfo{.id = phone.serial()}};
  // Stands for the computer's side inside the scratch directory. The folder is not created here,
  // so a pull has to make its own target folders.
  fs::path local() const { return phone.dir() / "computer"; }
};

// The scan reply ends with status 1 but carries output, and it is still used: find returns 1 when
// some folder could not be read. The five listed kinds are sorted out of that one output.
TEST_F(Files, one_scan_serves_every_kind) {
  phone.shell(std::string(FILE_SCAN), {fixture("find.txt"), "", 1});
  Ctx ctx;
  auto pics = dev.list_files(ContentType::Pictures, ctx);
  ASSERT_TRUE(pics.has_value()) << pics.error().text;
  EXPECT_EQ(ctx.status(), "Geräteinhalt wird gelesen...");
  // An item holds the path relative to /sdcard, the full path on the phone and the size.
  EXPECT_EQ(*pics, (std::vector<FileItem>{{"DCIM/Camera/IMG_20240101_120000.jpg",
                                           "/sdcard/DCIM/Camera/IMG_20240101_120000.jpg", 2456123}}));
  EXPECT_EQ(dev.list_files(ContentType::Videos, ctx).value(),
            (std::vector<FileItem>{{"DCIM/Camera/VID|mit Strich.mp4", "/sdcard/DCIM/Camera/VID|mit Strich.mp4", 1024},
                                   {"Movies/Urlaub.mp4", "/sdcard/Movies/Urlaub.mp4", 88000000}}));
  EXPECT_EQ(dev.list_files(ContentType::Music, ctx).value().size(), 1u);
  // The fixture yields nine files, yet pictures, videos, music and documents together list five;
  // the others fit none of these kinds or are filtered out.
  EXPECT_EQ(dev.list_files(ContentType::Documents, ctx).value(),
            (std::vector<FileItem>{{"Download/Rechnung.pdf", "/sdcard/Download/Rechnung.pdf", 300}}));
  // Contacts are not files, so the list is empty without being an error.
  EXPECT_TRUE(dev.list_files(ContentType::Contacts, ctx).value().empty());
  // Five listings, one call: the first scan was kept and reused.
  EXPECT_EQ(phone.calls().size(), 1u);
  EXPECT_EQ(phone.calls()[0], (Args{"-s", phone.serial(), "shell",
                                    "find /sdcard/ -maxdepth 5 -type f -exec stat -c '%s|%n' {} + 2>/dev/null"}));
}

// Status 1 alone is ambiguous, because find also ends that way after a usable scan. With no
// output, the error text decides: the bridge's own messages mean a lost connection, while a status
// such as 127 is reported with its number. A failed scan must not be kept, or the phone would look
// empty or broken after it is plugged in again.
TEST_F(Files, failed_scans_are_errors_and_scan_again) {
  struct Case {
    const char* name;
    FakeAdb::Reply reply;
    std::string text;
    ErrorKind kind;
  };
  const std::vector<Case> cases = {
      {"phone unplugged", {"", "error: device 'R58N12ABCDE' not found\n", 1}, "Die Verbindung zum Handy ist abgebrochen.",
       ErrorKind::ConnectionLost},
      {"find missing", {"", "", 127}, "Die Dateiliste ließ sich nicht lesen: Rückgabewert 127", ErrorKind::Other},
      // The tool ends with 1 here, as find does over an unreadable folder.
      {"phone not authorized",
       {"",
        "error: device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is not set\nTry 'adb kill-server' if that "
        "seems wrong.\nOtherwise check for a confirmation dialog on your device.\n",
        1},
       "Die Verbindung zum Handy ist abgebrochen.", ErrorKind::ConnectionLost},
      {"phone still authorizing", {"", "error: device still authorizing\n", 1},
       "Die Verbindung zum Handy ist abgebrochen.", ErrorKind::ConnectionLost},
      {"phone still connecting", {"", "error: device still connecting\n", 1},
       "Die Verbindung zum Handy ist abgebrochen.", ErrorKind::ConnectionLost},
      {"no bridge server",
       {"", "adb: failed to check server version: cannot connect to daemon at tcp:5037: Connection refused\n", 1},
       "Die Verbindung zum Handy ist abgebrochen.", ErrorKind::ConnectionLost},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAdb p;
    AdbDevice d{DeviceInfo{.id = p.serial()}};
    // The table leaves the once mark unset, so the reply is rebuilt with it. The failure then
    // serves one call and the good scan registered next answers the second listing.
    p.shell(std::string(FILE_SCAN), FakeAdb::Reply{c.reply.out, c.reply.err, c.reply.code, true});
    p.shell(std::string(FILE_SCAN), "1|/sdcard/a.jpg\n");
    auto r = d.list_files(ContentType::Pictures, Ctx());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), Error(c.text, c.kind));
    EXPECT_EQ(d.list_files(ContentType::Pictures, Ctx()).value().size(), 1u);
  }
}

TEST_F(Files, apps_from_the_script_under_a_real_shell) {
  fs::path pm = phone.phone() / "bin" / "pm";
  fs::copy_file(fs::path(VELUNOR_TEST_DIR) / "fixtures" / "pm.sh", pm);
  fs::permissions(pm, fs::perms::owner_all);
  test::write_file(phone.phone() / "data/app/~~Q1==/com.whatsapp-A==/base.apk", std::string(1000, 'a'));
  test::write_file(phone.phone() / "data/app/~~Q1==/com.whatsapp-A==/split_config.de.apk", std::string(234, 'b'));
  test::write_file(phone.phone() / "data/app/~~Q2==/org.telegram.messenger-B==/base.apk", std::string(50, 'c'));
  test::write_file(phone.phone() / "data/app/~~Q3==/org.side-C==/base.apk", std::string(7, 'd'));
  // org.side has no installer and is kept. The app installed by com.sec.android.app.samsungapps
  // and the one with installer null are dropped. The folder of org.gone does not exist, so no file
  // size can be found for it.
  test::write_file(phone.phone() / "pm_list",
                    "package:@PHONE@/data/app/~~Q1==/com.whatsapp-A==/base.apk=com.whatsapp  installer=com.android.vending\n"
                    "package:@PHONE@/data/app/~~Q2==/org.telegram.messenger-B==/base.apk=org.telegram.messenger "
                    "installer=org.fdroid.fdroid\n"
                    "package:@PHONE@/data/app/~~Q3==/org.side-C==/base.apk=org.side\n"
                    "package:@PHONE@/data/app/x/base.apk=com.samsung.android.app.notes installer=com.sec.android.app.samsungapps\n"
                    "package:@PHONE@/data/app/y/base.apk=com.unknown installer=null\n"
                    "package:@PHONE@/data/app/gone/base.apk=org.gone installer=com.android.vending\n");
  phone.shell("dumpsys diskstats", fixture("diskstats.txt"));
  Ctx ctx;
  auto apps = dev.list_files(ContentType::Apps, ctx);
  ASSERT_TRUE(apps.has_value()) << apps.error().text;
  EXPECT_EQ(ctx.status(), "Größe der Apps wird ermittelt...");
  // A size from diskstats wins: com.whatsapp shows 150000000, not the 1000 + 234 = 1234 bytes of
  // its files. Telegram's entry there is 0, so its file size of 50 is used; org.side is missing
  // there and gets 7. With neither source, org.gone stays listed with 0.
  EXPECT_EQ(*apps, (std::vector<FileItem>{{"com.whatsapp", "com.whatsapp", 150000000},
                                          {"org.telegram.messenger", "org.telegram.messenger", 50},
                                          {"org.side", "org.side", 7},
                                          {"org.gone", "org.gone", 0}}));
  std::string pm_args = test::read_file(phone.phone() / "pm.args");
  // The length is given because a plain C string would end at the first zero byte. The five
  // arguments with their closing zeros take 5 + 9 + 3 + 3 + 3 = 23 bytes.
  EXPECT_EQ(pm_args, std::string("list\0packages\0-3\0-f\0-i\0", 23));
  EXPECT_EQ(phone.pushed_scripts().at(0), APP_LIST_SCRIPT);
}

// When the script cannot be pushed, the plain package list takes over. It carries no sizes, and
// diskstats fails too, so the app is listed with 0; a missing size is no reason to hide it. The
// clock package is filtered out as in the normal way.
TEST_F(Files, apps_fall_back_to_the_plain_list) {
  phone.flag("push_fail", "adb: error: failed to copy\n");
  phone.shell("dumpsys diskstats", {"", "", 1});
  phone.shell("pm list packages -3 -i",
              "package:com.whatsapp  installer=com.android.vending\npackage:com.sec.android.app.clockpackage installer=x\n");
  Ctx ctx;
  auto apps = dev.list_files(ContentType::Apps, ctx);
  ASSERT_TRUE(apps.has_value()) << apps.error().text;
  EXPECT_EQ(ctx.status(), "Apps werden auf einfachem Weg gelesen...");
  EXPECT_EQ(*apps, (std::vector<FileItem>{{"com.whatsapp", "com.whatsapp", 0}}));

  FakeAdb p;
  AdbDevice d{DeviceInfo{.id = p.serial()}};
  p.flag("push_fail", "adb: error: failed to copy\n");
  // Here the plain list succeeds but is empty. The failed push is then reported, as an empty
  // result would claim that the phone has no apps.
  p.shell("dumpsys diskstats", "");
  p.shell("pm list packages -3 -i", "");
  EXPECT_EQ(d.list_files(ContentType::Apps, Ctx()).error().text,
            "Skript konnte nicht auf das Gerät: adb: error: failed to copy");

  // The script ran but found nothing (its package manager failed quietly); a failing plain list is
  // then an error, not a phone without apps.
  FakeAdb q;
  AdbDevice e{DeviceInfo{.id = q.serial()}};
  q.shell("dumpsys diskstats", "");
  q.shell("pm list packages -3 -i", {"", "cmd: Can't find service: package\n", 20});
  auto failed = e.list_files(ContentType::Apps, Ctx());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text, "Lesen der App-Liste am Handy fehlgeschlagen: cmd: Can't find service: package");
}

// A pull creates the missing parent folders before it starts the tool, and a failed one passes on
// the tool's error line.
TEST_F(Files, pull_and_push_files) {
  FileItem item{"DCIM/Camera/a.jpg", "/sdcard/DCIM/Camera/a.jpg", 3};
  fs::path dest = local() / "bilder" / "DCIM" / "Camera" / "a.jpg";
  phone.answer({"-s", phone.serial(), "pull", "-a", item.path, dest.string()}, {"1 file pulled.\n"});
  ASSERT_TRUE(dev.pull(ContentType::Pictures, item, dest, Ctx()).has_value());
  EXPECT_TRUE(fs::is_directory(dest.parent_path()));

  FileItem missing{"x.jpg", "/sdcard/x.jpg", 1};
  phone.answer({"-s", phone.serial(), "pull", "-a", missing.path, dest.string()},
               {"", "adb: error: failed to stat remote object '/sdcard/x.jpg': No such file or directory\n", 1});
  EXPECT_EQ(dev.pull(ContentType::Pictures, missing, dest, Ctx()).error().text,
            "adb: error: failed to stat remote object '/sdcard/x.jpg': No such file or directory");

  struct Case {
    const char* name;
    std::string rel;
    std::string device_path;
    FakeAdb::Reply reply;
    std::optional<Error> error;
  };
  // Backslashes in a relative path become slashes below /sdcard. A full phone and a lost
  // connection get their own error kinds, so a caller can tell them from a single bad file. A path
  // that climbs out of /sdcard or is empty is refused; those cases have no device path, and no
  // push reply is registered for them.
  const std::vector<Case> cases = {
      {"backslashes", "DCIM\\Camera\\a.jpg", "/sdcard/DCIM/Camera/a.jpg", {"1 file pushed.\n"}, std::nullopt},
      {"full phone", "b.jpg", "/sdcard/b.jpg",
       {"", "adb: error: failed to copy 'b.jpg' to '/sdcard/b.jpg': remote No space left on device\n", 1},
       Error("Der Speicher des Gerätes ist voll.", ErrorKind::NoSpace)},
      {"unplugged", "c.jpg", "/sdcard/c.jpg", {"", "adb: device 'R58N12ABCDE' not found\n", 1},
       Error("Die Verbindung zum Handy ist abgebrochen.", ErrorKind::ConnectionLost)},
      {"escaping path", "../../data/x.jpg", "", {}, Error("Unzulässiger Dateipfad: „../../data/x.jpg“")},
      {"empty path", "", "", {}, Error("Unzulässiger Dateipfad: „“")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAdb p;
    AdbDevice d{DeviceInfo{.id = p.serial()}};
    if (!c.device_path.empty()) p.answer({"-s", p.serial(), "push", dest.string(), c.device_path}, c.reply);
    auto r = d.push(ContentType::Pictures, FileItem{c.rel, "", 3}, dest, Ctx());
    if (c.error) {
      EXPECT_EQ(r.error(), *c.error);
    } else {
      EXPECT_TRUE(r.has_value()) << r.error().text;
    }
    // The gallery is rescanned only after a stored file.
    p.shell("content call --uri content://media --method scan_volume --arg external_primary", "");
    p.shell("am broadcast -a android.intent.action.MEDIA_SCANNER_SCAN_FILE -d file:///sdcard/DCIM", "");
    Ctx ctx;
    d.finish_files(ContentType::Pictures, ctx);
    // The second call must do nothing: the first one runs the two gallery commands and clears the
    // mark, so the count is 2 and not 4. After a failed push it stays at 0 and the status remains
    // empty.
    d.finish_files(ContentType::Pictures, ctx);
    EXPECT_EQ(p.shell_commands().size(), c.error ? 0u : 2u);
    EXPECT_EQ(ctx.status(), c.error ? "" : "Galerie wird aktualisiert...");
  }
}

// An app may consist of several package files, so its target is a folder and each file keeps its
// own name inside it. The package files are asked for with pm path, whose lines may end in a
// carriage return.
TEST_F(Files, app_pull_takes_every_package_file) {
  fs::path dest = local() / "apps" / "com.whatsapp";
  phone.shell("pm path 'com.whatsapp'",
              "package:/data/app/~~Q1==/com.whatsapp-A==/base.apk\r\npackage:/data/app/~~Q1==/com.whatsapp-A==/split_config.de.apk\n");
  for (std::string f : {"base.apk", "split_config.de.apk"})
    phone.answer({"-s", phone.serial(), "pull", "/data/app/~~Q1==/com.whatsapp-A==/" + f, (dest / f).string()},
                 {"1 file pulled.\n"});
  FileItem app{"com.whatsapp", "com.whatsapp", 0};
  ASSERT_TRUE(dev.pull(ContentType::Apps, app, dest, Ctx()).has_value());
  EXPECT_TRUE(fs::is_directory(dest));
  // One question for the paths and one pull for each of the two files.
  EXPECT_EQ(phone.calls().size(), 3u);

  FakeAdb p;
  AdbDevice d{DeviceInfo{.id = p.serial()}};
  // The package name goes through the shell quoting, so it's arrives as 'it'\''s'. No paths in the
  // answer is an error, not an app pulled with nothing in it.
  p.shell("pm path 'it'\\''s'", "");
  EXPECT_EQ(d.pull(ContentType::Apps, FileItem{"it's", "it's", 0}, dest, Ctx()).error().text, "App-Dateien nicht gefunden");
  // The last part of this path is "..", which as a file name would lead out of the target folder,
  // so the name is refused before any pull.
  p.shell("pm path 'evil'", "package:/data/app/..\n");
  EXPECT_EQ(d.pull(ContentType::Apps, FileItem{"evil", "evil", 0}, dest, Ctx()).error().text,
            "Ungültiger Dateiname vom Gerät: ..");
}

// Only files ending in lower-case .apk count: readme.txt and UPPER.APK are left out, and a folder
// holding just BASE.APK has nothing to install. One file uses install, several use
// install-multiple with the names in sorted order, though they are written in another order here.
TEST_F(Files, app_install) {
  fs::path one = local() / "one", many = local() / "many", none = local() / "none";
  test::write_file(one / "base.apk", "x");
  test::write_file(one / "readme.txt", "x");
  for (std::string f : {"split_b.apk", "base.apk", "split_a.apk", "UPPER.APK"}) test::write_file(many / f, "x");
  test::write_file(none / "BASE.APK", "x");
  const std::string s = phone.serial();
  const std::string m = many.string() + "/";
  phone.answer({"-s", s, "install", "-r", "-g", (one / "base.apk").string()}, {"Performing Streamed Install\nSuccess\n"});
  // This reply rejects the -g option. The same command without it must follow, and its success
  // makes the whole push succeed.
  phone.answer({"-s", s, "install-multiple", "-r", "-g", m + "base.apk", m + "split_a.apk", m + "split_b.apk"},
               {"", "Unknown option: -g\n", 1});
  phone.answer({"-s", s, "install-multiple", "-r", m + "base.apk", m + "split_a.apk", m + "split_b.apk"},
               {"Success\n"});
  FileItem app{"x", "x", 0};
  EXPECT_TRUE(dev.push(ContentType::Apps, app, one, Ctx()).has_value());
  EXPECT_TRUE(dev.push(ContentType::Apps, app, many, Ctx()).has_value());
  EXPECT_EQ(dev.push(ContentType::Apps, app, none, Ctx()).error().text, "Keine App-Dateien vorhanden");

  FakeAdb p;
  AdbDevice d{DeviceInfo{.id = p.serial()}};
  // The failure code inside the longer line is turned into the German hint, as short_error does.
  p.answer({"-s", p.serial(), "install", "-r", "-g", (one / "base.apk").string()},
           {"", "adb: failed to install base.apk: Failure [INSTALL_FAILED_USER_RESTRICTED: Install canceled by user]\n",
            1});
  EXPECT_EQ(d.push(ContentType::Apps, app, one, Ctx()).error().text,
            "Installationen über USB sind am Handy gesperrt. Aktivieren Sie sie in den Entwickleroptionen.");
  // An install sets nothing for the gallery.
  d.finish_files(ContentType::Apps, Ctx());
  EXPECT_TRUE(p.shell_commands().empty());
}

}  // namespace
}  // namespace velunor::devices::adb
