// The final write to an iPhone end to end: scripted iPhone tools whose backup copies a fixture
// backup into the rollback folder and whose restore copies the restored backup onto a "phone"
// folder, the fixture's databases edited by writers of the test's own.
#include <gtest/gtest.h>

#include <map>

#include "devices/ios/backup.hpp"
#include "devices/ios/fake_tools.hpp"
#include "devices/ios/final_write.hpp"
#include "devices/ios/ios_device.hpp"
#include "devices/ios/records.hpp"
#include "devices/ios_write/backup_fixture.hpp"
#include "devices/ios_write/sqlite.hpp"
#include "platform/disk.hpp"

namespace velunor::model {
// How a test failure shows one kind's outcome.
inline void PrintTo(const Result<std::uint64_t>& r, std::ostream* os) {
  if (r) *os << "Ok(" << *r << ")";
  else *os << "Err(" << r.error().text << ")";
}
}  // namespace velunor::model

namespace velunor::devices::ios {
namespace {

namespace fs = std::filesystem;
using model::Contact;
using model::Event;
using test::FakeIos;
using test::UDID;
using Calls = std::vector<std::vector<std::string>>;
using Entries = std::vector<FinishEntry>;

const std::string RESTORE_FAILED = "Wiederherstellung fehlgeschlagen: ERROR: Could not start restore";

// A stand-in for the contacts writer: one person per contact.
Result<std::uint64_t> write_people(ios_write::Db& db, const Records& records) {
  const auto cols = ios_write::columns(db, "ABPerson");
  std::uint64_t n = 0;
  for (const Contact& c : std::get<std::vector<Contact>>(records.data)) {
    auto id = ios_write::insert(db, "ABPerson", cols, {{"First", c.given}, {"Last", c.family}});
    if (!id) return std::unexpected(id.error());
    ++n;
  }
  return n;
}

Result<std::uint64_t> refuse(ios_write::Db&, const Records&) {
  return model::fail("Kalender \"Privat\" fehlt\nim Backup");
}

ios_write::Writers test_writers() {
  ios_write::Writers w;
  w[0] = write_people;
  w[1] = refuse;
  return w;
}

const Records TWO_PEOPLE(std::vector<Contact>{{.name = "Anna Berg", .given = "Anna", .family = "Berg"},
                                              {.name = "Bo Lind", .given = "Bo", .family = "Lind"}});
const Records ONE_EVENT(std::vector<Event>{{.title = "Zahnarzt", .start_ms = 1700000000000, .end_ms = 1700003600000}});

// Every file below `root` with its content.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& rel : test::ios::files_below(root)) out[rel] = test::read_file(root / rel);
  return out;
}

class FinalWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ios::add_all_databases(source_);
    rollback_ = fake_.data() / "iphone-schreiben" / UDID;
    fake_.answer("idevicebackup2", {"--version"}, {"idevicebackup2 1.3.0\n"});
  }

  // The backup tool copies the fixture into the folder it is given, noting what was in that
  // folder before; `code` other than 0 makes it fail with `err`.
  void backup_answers(int code = 0, const std::string& err = "", bool with_backup = true, bool once = false) {
    const std::string copy = with_backup ? "cp -R '" + source_.root().string() + "' \"$5/$2\"" : "mkdir -p \"$5/$2\"";
    fake_.answer("idevicebackup2", {"-u", UDID, "backup", "--full", rollback_.string()},
                 {code == 0 ? "Backup Successful.\n" : "", err, code, once, 0, 0,
                  "ls -A \"$5\" >'" + (fake_.dir() / "before-backup").string() + "'; " + copy});
  }
  // The restore copies the backup it restores onto the phone folder.
  void restore_answers(int code = 0) {
    const std::string phone = (fake_.dir() / "phone").string();
    fake_.answer("idevicebackup2", {"-u", UDID, "-s", UDID, "restore", rollback_.string()},
                 {code == 0 ? "Restore Successful.\n" : "ERROR: Could not start restore\n", "", code, true, 0, 0,
                  "rm -rf '" + phone + "' && cp -R \"$6/$2\" '" + phone + "'"});
  }

  std::unique_ptr<IosDevice> open(std::uint64_t total = 2ull << 30, std::uint64_t free = 1ull << 30) {
    fake_.answer("ideviceinfo", {"-u", UDID, "-q", "com.apple.mobile.backup", "-k", "WillEncrypt"},
                 {"false\n", "", 0, true});
    auto d = IosDevice::open(DeviceInfo{.id = UDID, .name = "Annas iPhone", .model = "iPhone12,1",
                                        .system = "iOS 17.1", .serial = UDID, .total_bytes = total,
                                        .free_bytes = free, .kind = DeviceKind::Ios});
    EXPECT_TRUE(d) << d.error().text;
    return d ? std::move(*d) : nullptr;
  }

  Entries finish(IosDevice& d, const std::vector<Records>& queue) {
    for (const Records& r : queue) EXPECT_TRUE(d.write_records(r, ctx_));
    return d.finish(ctx_, test_writers());
  }

  // The tool runs after the questions at open, the UDID written as U and the rollback folder as DIR.
  Calls runs() const {
    Calls out;
    for (auto c : fake_.calls()) {
      if (c.back() == "WillEncrypt") continue;
      for (auto& a : c) {
        if (a == UDID) a = "U";
        if (a == rollback_.string()) a = "DIR";
      }
      out.push_back(std::move(c));
    }
    return out;
  }

  std::int64_t people_on_phone() {
    test::ios::RawDb db(fake_.dir() / "phone" / test::ios::file_id(test::ios::CONTACTS_DB).substr(0, 2) /
                        test::ios::file_id(test::ios::CONTACTS_DB));
    db.phone_extras();
    return std::stoll(db.text("SELECT count(*) FROM ABPerson"));
  }

  std::string step_log() const { return test::read_file(fake_.data() / "iphone-abschluss.txt"); }

  FakeIos fake_;
  test::ios::Backup source_{fake_.dir() / "fixture" / UDID};
  fs::path rollback_;
  Ctx ctx_;
};

TEST_F(FinalWrite, backs_up_writes_and_restores) {
  test::write_file(fake_.data() / "iphone-werkzeug-protokoll.txt", "from an earlier write\n");
  backup_answers();
  restore_answers();
  auto d = open();
  const Entries got = finish(*d, {TWO_PEOPLE});
  EXPECT_EQ(got, (Entries{{ContentType::Contacts, 2u}}));
  EXPECT_EQ(people_on_phone(), 3);  // the fixture's one and the two new ones
  EXPECT_EQ(runs(), (Calls{{"idevicebackup2", "--version"},
                           {"ideviceinfo", "-u", "U", "-k", "PasswordProtected"},
                           {"ideviceinfo", "-u", "U", "-q", "com.apple.fmip", "-k", "IsAssociated"},
                           {"idevicebackup2", "-u", "U", "backup", "--full", "DIR"},
                           {"idevicebackup2", "-u", "U", "-s", "U", "restore", "DIR"}}));
  EXPECT_FALSE(fs::exists(rollback_));
  EXPECT_EQ(step_log(),
            "Abschluss am iPhone iPhone12,1 | iOS 17.1\n"
            "Werkzeug: idevicebackup2 1.3.0\n"
            "Backup erstellt\n"
            "Kontakte: 2 Einträge, Ergebnis Ok(2)\n"
            "Zurückspielen: Ok(())\n");
  // The tool log holds this write's runs only.
  const std::string log = fake_.tool_log();
  EXPECT_EQ(log.find("from an earlier write"), std::string::npos);
  EXPECT_NE(log.find("idevicebackup2 -u " + UDID + " backup --full"), std::string::npos) << log;
  EXPECT_NE(log.find("Restore Successful."), std::string::npos) << log;
  EXPECT_EQ(ctx_.status(), "Abschluss im iPhone: wird übertragen, das iPhone startet danach neu. Nicht trennen.");
  EXPECT_EQ(ctx_.remaining(), std::nullopt);
  EXPECT_EQ(ctx_.fraction(), std::nullopt);
  EXPECT_EQ(d->pending_count(), 0u);
  EXPECT_TRUE(d->finish(ctx_, test_writers()).empty());
}

// The program's own writers: what the restored iPhone holds reads back as what was sent.
TEST_F(FinalWrite, the_programs_writers_bring_every_kind_onto_the_iphone) {
  backup_answers();
  restore_answers();
  auto d = open();
  const Records messages(std::vector<model::Message>{
      {.address = "+491701234567", .body = "Bis morgen", .date_ms = 1700000000000, .sent = true, .read = true},
      {.address = "+491709876543", .body = "Gern!", .date_ms = 1700000060000, .sent = false, .read = false}});
  for (const Records& r : {TWO_PEOPLE, ONE_EVENT, messages}) ASSERT_TRUE(d->write_records(r, ctx_));
  EXPECT_EQ(d->finish(ctx_),
            (Entries{{ContentType::Contacts, 2u}, {ContentType::Calendar, 1u}, {ContentType::Messages, 2u}}));

  const fs::path phone = fake_.dir() / "phone";
  auto people = records_from_backup(phone, ContentType::Contacts);
  ASSERT_TRUE(people) << people.error().text;
  std::vector<std::string> names;
  for (const Contact& c : std::get<std::vector<Contact>>(people->data)) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Erika Mustermann", "Anna Berg", "Bo Lind"}));
  auto events = records_from_backup(phone, ContentType::Calendar);
  ASSERT_TRUE(events) << events.error().text;
  const auto& got_events = std::get<std::vector<Event>>(events->data);
  ASSERT_EQ(got_events.size(), 1u);
  EXPECT_EQ(got_events[0].title, "Zahnarzt");
  EXPECT_EQ(got_events[0].start_ms, 1700000000000);
  auto texts = records_from_backup(phone, ContentType::Messages);
  ASSERT_TRUE(texts) << texts.error().text;
  std::vector<std::string> bodies;
  for (const auto& m : std::get<std::vector<model::Message>>(texts->data)) bodies.push_back(m.address + " " + m.body);
  // The fixture's five, then the two new ones.
  ASSERT_EQ(bodies.size(), 7u);
  EXPECT_EQ(bodies[5], "+491701234567 Bis morgen");
  EXPECT_EQ(bodies[6], "+491709876543 Gern!");
  EXPECT_FALSE(fs::exists(rollback_));
}

TEST_F(FinalWrite, a_failing_kind_leaves_the_iphone_alone) {
  backup_answers();
  restore_answers();
  auto d = open();
  const Entries got = finish(*d, {TWO_PEOPLE, ONE_EVENT});
  EXPECT_EQ(got, (Entries{{ContentType::Contacts, model::fail(std::string(NOT_TRANSFERRED))},
                          {ContentType::Calendar, model::fail("Kalender \"Privat\" fehlt\nim Backup")}}));
  EXPECT_FALSE(fs::exists(fake_.dir() / "phone"));  // no restore
  EXPECT_FALSE(fs::exists(rollback_));
  EXPECT_EQ(step_log(),
            "Abschluss am iPhone iPhone12,1 | iOS 17.1\n"
            "Werkzeug: idevicebackup2 1.3.0\n"
            "Backup erstellt\n"
            "Kontakte: 2 Einträge, Ergebnis Ok(2)\n"
            "Kalender: 1 Einträge, Ergebnis Err(\"Kalender \\\"Privat\\\" fehlt\\nim Backup\")\n"
            "Nicht zurückgespielt, weil das Eintragen nicht vollständig geklappt hat. Das iPhone ist unverändert.\n");
}

TEST_F(FinalWrite, nothing_entered_means_no_restore) {
  backup_answers();
  restore_answers();
  auto d = open();
  const Records none(std::vector<Contact>{});
  EXPECT_EQ(finish(*d, {none, none}), (Entries{{ContentType::Contacts, 0u}, {ContentType::Contacts, 0u}}));
  EXPECT_FALSE(fs::exists(fake_.dir() / "phone"));
  EXPECT_FALSE(fs::exists(rollback_));
  EXPECT_NE(step_log().find("Kontakte: 0 Einträge, Ergebnis Ok(0)\nKontakte: 0 Einträge, Ergebnis Ok(0)\n"),
            std::string::npos);
}

TEST_F(FinalWrite, a_failed_restore_keeps_the_backup_as_it_was_before_the_edits) {
  backup_answers();
  restore_answers(1);
  auto d = open();
  const Entries got = finish(*d, {TWO_PEOPLE, TWO_PEOPLE});
  const std::string kept = RESTORE_FAILED + " Das unveränderte Backup des iPhones liegt in " + rollback_.string() +
                           ". Damit lässt sich der vorige Stand zurückholen (wie „Rollback“ im Original): velunor "
                           "--iphone-rollback";
  EXPECT_EQ(got, (Entries{{ContentType::Contacts, model::fail(kept)}, {ContentType::Contacts, model::fail(kept)}}));
  // What was restored held the edits; what stays for the rollback is the backup before them.
  EXPECT_EQ(people_on_phone(), 5);
  EXPECT_EQ(tree(rollback_ / UDID), tree(source_.root()));
  const std::string log = step_log();
  EXPECT_NE(log.find("Zurückspielen: Err(\"" + RESTORE_FAILED + "\")\n"
                     "Unveränderter Stand im Backup wiederhergestellt: Ok(())\n"
                     "Backup bleibt in " + rollback_.string() + "\n"),
            std::string::npos)
      << log;
}

TEST_F(FinalWrite, a_nearly_full_iphone_takes_no_calendar_entries) {
  backup_answers();
  restore_answers();
  auto d = open(1ull << 30, 400000);
  const std::string low(LOW_SPACE_CALENDAR);
  EXPECT_EQ(finish(*d, {ONE_EVENT, TWO_PEOPLE, ONE_EVENT}),
            (Entries{{ContentType::Contacts, 2u}, {ContentType::Calendar, model::fail(low)}}));
  EXPECT_EQ(people_on_phone(), 3);

  // Calendar entries alone: nothing is run, no log is touched.
  fs::remove(fake_.data() / "iphone-abschluss.txt");
  const std::size_t calls = fake_.calls().size();
  for (std::uint64_t free : {1ull, 511999ull}) {
    auto nearly_full = open(1ull << 30, free);
    EXPECT_EQ(finish(*nearly_full, {ONE_EVENT}), (Entries{{ContentType::Calendar, model::fail(low)}}));
  }
  EXPECT_EQ(fake_.calls().size(), calls + 2);  // the two questions at open
  EXPECT_FALSE(fs::exists(fake_.data() / "iphone-abschluss.txt"));
  EXPECT_FALSE(fs::exists(rollback_));

  // 512000 bytes free, or none reported, keep them: they reach the writer (which refuses them here).
  for (std::uint64_t free : {512000ull, 0ull}) {
    auto enough = open(1ull << 30, free);
    backup_answers();
    const Entries got = finish(*enough, {ONE_EVENT});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].second.error().text, "Kalender \"Privat\" fehlt\nim Backup");
  }
}

TEST_F(FinalWrite, refusals_before_the_backup_change_nothing) {
  const std::string find_my =
      "„Wo ist?“ ist auf dem iPhone eingeschaltet. Bitte ausschalten (Einstellungen > Ihr Name > Wo ist?) und erneut "
      "versuchen.";
  auto d = open();
  fake_.property(UDID, "com.apple.fmip", "IsAssociated", "true");
  test::write_file(rollback_ / UDID / "Manifest.db", "from an earlier write");
  const Entries got = finish(*d, {TWO_PEOPLE, ONE_EVENT});
  const Error e(find_my + " Am iPhone wurde nichts verändert.");
  EXPECT_EQ(got, (Entries{{ContentType::Contacts, std::unexpected(e)}, {ContentType::Calendar, std::unexpected(e)}}));
  EXPECT_EQ(step_log(), "Abschluss am iPhone iPhone12,1 | iOS 17.1\nWerkzeug: idevicebackup2 1.3.0\n"
                        "Abbruch vor dem Backup: " + find_my + "\n");
  EXPECT_EQ(runs().size(), 3u);  // the version and the two questions: no backup
  EXPECT_EQ(test::read_file(rollback_ / UDID / "Manifest.db"), "from an earlier write");
}

// Too little room on this computer, a failed backup and a backup the databases cannot be saved
// from: the iPhone is not touched, and what was made is gone.
TEST_F(FinalWrite, failures_after_the_space_check) {
  auto d = open(1ull << 62, 0);
  const Entries full = finish(*d, {TWO_PEOPLE});
  ASSERT_EQ(full.size(), 1u);
  const std::string& text = full[0].second.error().text;
  EXPECT_TRUE(text.starts_with("Nicht genügend Speicherplatz auf Ihrem Computer. Benötigter freier Speicherplatz: ")) << text;
  EXPECT_TRUE(text.ends_with(". Am iPhone wurde nichts verändert.")) << text;
  EXPECT_EQ(full[0].second.error().kind, ErrorKind::NoSpace);
  EXPECT_NE(step_log().find("Abbruch vor dem Backup: Nicht genügend Speicherplatz auf Ihrem Computer. "), std::string::npos);

  backup_answers(1, "ERROR: No space left on device\n", true, true);
  auto d2 = open();
  const Entries failed = finish(*d2, {TWO_PEOPLE});
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_TRUE(failed[0].second.error().text.starts_with(
      "Nicht genügend Speicherplatz auf Ihrem Computer. Benötigter freier Speicherplatz: "))
      << failed[0].second.error().text;
  EXPECT_EQ(failed[0].second.error().kind, ErrorKind::NoSpace);
  EXPECT_FALSE(fs::exists(rollback_));

  backup_answers(0, "", false, true);  // a "backup" without Manifest.db
  auto d3 = open();
  const Entries unsaved = finish(*d3, {TWO_PEOPLE});
  ASSERT_EQ(unsaved.size(), 1u);
  EXPECT_FALSE(unsaved[0].second);
  EXPECT_NE(step_log().find("Sicherung der Datenbanken fehlgeschlagen: " + unsaved[0].second.error().text + "\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(rollback_));
}

TEST_F(FinalWrite, a_retry_after_a_failed_restore_keeps_the_rollback_until_it_goes_on) {
  backup_answers();
  restore_answers(1);
  auto first = open();
  ASSERT_FALSE(finish(*first, {TWO_PEOPLE})[0].second);
  const auto kept = tree(rollback_);
  ASSERT_EQ(tree(rollback_ / UDID), tree(source_.root()));

  // Find My switched on since, and then too little room on this computer: the copy stays.
  fake_.answer("ideviceinfo", {"-u", UDID, "-q", "com.apple.fmip", "-k", "IsAssociated"}, {"true\n", "", 0, true});
  auto blocked = open();
  ASSERT_FALSE(finish(*blocked, {TWO_PEOPLE})[0].second);
  EXPECT_EQ(tree(rollback_), kept);
  auto no_room = open(1ull << 62, 0);
  auto refused = finish(*no_room, {TWO_PEOPLE});
  ASSERT_FALSE(refused[0].second);
  EXPECT_EQ(refused[0].second.error().kind, ErrorKind::NoSpace);
  EXPECT_EQ(tree(rollback_), kept);

  // The room the old copy takes counts as free, since it is deleted before the new backup: a
  // (sparse) 16 GiB copy lets a write through that needs 8 GiB more than the disk has.
  const auto free = platform::free_space(fake_.data());
  ASSERT_TRUE(free);
  test::write_file(rollback_ / "padding", "");
  fs::resize_file(rollback_ / "padding", 16ull << 30);
  auto too_much = open(*free + (24ull << 30), 0);
  ASSERT_EQ(finish(*too_much, {TWO_PEOPLE})[0].second.error().kind, ErrorKind::NoSpace);
  EXPECT_TRUE(fs::exists(rollback_ / "padding"));

  backup_answers();
  restore_answers();
  auto retry = open(*free + (8ull << 30), 0);
  EXPECT_EQ(finish(*retry, {TWO_PEOPLE}), (Entries{{ContentType::Contacts, 2u}}));
  // The new backup went into an emptied folder, and after the restore nothing is kept.
  EXPECT_EQ(test::read_file(fake_.dir() / "before-backup"), "");
  EXPECT_FALSE(fs::exists(rollback_));
  EXPECT_EQ(people_on_phone(), 3);
}

}  // namespace
}  // namespace velunor::devices::ios
