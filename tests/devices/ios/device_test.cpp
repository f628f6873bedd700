/*
 * Checks how an iPhone behaves as a device while FakeIos answers for the command line tools and
 * logs the calls made to them. Tests set up answers, open the device, and often compare the number
 * of calls as well as the result, so an extra question to the phone makes them fail. Encryption is
 * asked at opening and again before work that depends on it, so an answer may change in between.
 * Writing records only queues them for a final step; reading them goes through one full backup in
 * a folder that the device object removes when it is destroyed.
 */
#include "devices/ios/ios_device.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "devices/ios/backup.hpp"
#include "devices/ios/fake_tools.hpp"
#include "devices/ios_write/backup_fixture.hpp"
#include "devices/ios_write/enabled.hpp"

namespace velunor::devices::ios {
namespace {

using test::FakeIos;
using test::UDID;
using model::Contact;
using model::Event;
using Calls = std::vector<std::vector<std::string>>;
using W = NoticeLevel;

// Sets the global switch for direct writing for one scope. exchange returns the previous value,
// and the destructor puts it back even if an ASSERT leaves the test early, so later tests are not
// affected.
class DirectWrite {
 public:
  explicit DirectWrite(bool on) : old_(ios_write::ENABLED.exchange(on)) {}
  ~DirectWrite() { ios_write::ENABLED = old_; }

 private:
  bool old_;
};

// The fake finds an answer by the exact argument list, so this has to match the device's question
// word for word and in order.
const std::vector<std::string> WILL_ENCRYPT = {"-u", UDID, "-q", "com.apple.mobile.backup", "-k", "WillEncrypt"};

DeviceInfo iphone(std::uint64_t free_bytes = 0, DevState state = DevState::ready()) {
  return DeviceInfo{.id = UDID, .name = "Annas iPhone", .serial = UDID, .state = state, .free_bytes = free_bytes,
                    .kind = DeviceKind::Ios};
}

// The encryption answer is registered before opening because the question is put during it. On
// failure the test is marked as failed and the caller gets a null pointer.
std::unique_ptr<IosDevice> open_iphone(FakeIos& fake, const std::string& will_encrypt = "false",
                                       std::uint64_t free_bytes = 0) {
  fake.answer("ideviceinfo", WILL_ENCRYPT, {will_encrypt + "\n", "", 0, true});
  auto d = IosDevice::open(iphone(free_bytes));
  EXPECT_TRUE(d) << d.error().text;
  return d ? std::move(*d) : nullptr;
}

TEST(IosDevice, encryption_is_read_once_at_open) {
  // Upper and lower case do not matter, and an empty or absent answer counts as not encrypted.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"true", true}, {"True", true}, {"false", false}, {"", false}, {std::nullopt, false},
  };
  for (const auto& [answer, encrypted] : cases) {
    // A new fake for each case keeps answers and logged calls from carrying over.
    FakeIos fake;
    if (answer) fake.answer("ideviceinfo", WILL_ENCRYPT, {*answer + "\n"});
    auto d = IosDevice::create(iphone());
    ASSERT_TRUE(d);
    // encrypted() is reached through the concrete type, while create hands out the device in a
    // more general one.
    auto& dev = static_cast<IosDevice&>(**d);
    EXPECT_EQ(dev.encrypted(), encrypted) << answer.value_or("(no answer)");
    EXPECT_EQ(dev.info(), iphone());
    // One call in total, so info() is answered from what was passed in at opening.
    EXPECT_EQ(fake.calls(), (Calls{{"ideviceinfo", "-u", UDID, "-q", "com.apple.mobile.backup", "-k", "WillEncrypt"}}));
  }
  // Without the tools the backups count as open.
  FakeIos fake;
  fake.remove_tool("ideviceinfo");
  auto d = IosDevice::open(iphone());
  ASSERT_TRUE(d);
  EXPECT_FALSE((*d)->encrypted());
}

TEST(IosDevice, a_description_without_a_valid_udid_does_not_open) {
  FakeIos fake;
  // The serial becomes the name of the folder that holds the phone's backup, so "..", or a name
  // with a slash, would lead to another place. The empty and the overlong one are refused as well.
  for (const std::string& bad : std::vector<std::string>{"..", "a/b", "", std::string(200, '0')}) {
    DeviceInfo info = iphone();
    info.serial = bad;
    auto d = IosDevice::create(info);
    ASSERT_FALSE(d) << bad;
    EXPECT_EQ(d.error().text, "Die Gerätekennung des iPhones ist ungültig.");
  }
  // The check runs before any tool is started.
  EXPECT_TRUE(fake.calls().empty());
}

TEST(IosDevice, capabilities_follow_encryption_and_the_direct_write_switch) {
  const Support confirm =
      Support::hint("Am Ende einmal am iPhone bestätigen: QR-Code scannen und „Alle hinzufügen“ tippen.");
  const Support encrypted_messages = Support::no(
      "Backups dieses iPhones sind verschlüsselt. Schalten Sie in Finder oder iTunes „Lokales Backup verschlüsseln“ "
      "aus, dann geht es.");
  const Support messages_off = Support::no("Nachrichten aufs iPhone sind noch in Erprobung und deshalb ausgeschaltet.");
  const Support calls = Support::no(
      "Apple gibt die Anrufliste nur in verschlüsselten Backups heraus. Damit kann dieses Programm noch nicht arbeiten.");
  struct Case {
    bool encrypted, direct;
    Support contacts, messages;
  };
  // Encryption decides before the switch: with both against it, messages still get the text about
  // encryption. Contacts fall back to confirming on the phone whenever direct writing is not
  // possible, while messages have no such way and become a no.
  const Case cases[] = {
      {false, true, Support::yes(), Support::yes()},
      {false, false, confirm, messages_off},
      {true, true, confirm, encrypted_messages},
      {true, false, confirm, encrypted_messages},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "encrypted " << c.encrypted << ", direct " << c.direct);
    FakeIos fake;
    auto d = open_iphone(fake, c.encrypted ? "true" : "false");
    // Set after the device was opened, so the switch must be looked up when can_write is called.
    // Encryption, by contrast, is taken from the answer at opening.
    DirectWrite switch_(c.direct);
    EXPECT_EQ(d->can_write(ContentType::Contacts), c.contacts);
    EXPECT_EQ(d->can_write(ContentType::Calendar), c.contacts);
    EXPECT_EQ(d->can_write(ContentType::Messages), c.messages);
    EXPECT_EQ(d->can_write(ContentType::Calls), calls);
    EXPECT_TRUE(d->can_write(ContentType::Pictures).is_yes());
    EXPECT_TRUE(d->can_write(ContentType::Videos).is_yes());
    EXPECT_EQ(d->can_write(ContentType::Music), Support::no("Apple nimmt Musik nur über die Musik-App an."));
    EXPECT_EQ(d->can_write(ContentType::Documents), Support::no("Apple nimmt Dokumente nicht von außen an."));
    EXPECT_EQ(d->can_write(ContentType::Apps),
              Support::no("Android-Apps laufen nicht auf dem iPhone. Die iPhone-Fassungen finden Sie im App Store."));
    EXPECT_EQ(d->can_write(ContentType::Bookmarks), Support::no("Lesezeichen kommen über iCloud mit."));
    for (ContentType k : {ContentType::Contacts, ContentType::Calendar, ContentType::Messages, ContentType::Pictures,
                          ContentType::Videos})
      EXPECT_TRUE(d->can_read(k).is_yes());
    EXPECT_EQ(d->can_read(ContentType::Calls), calls);
    EXPECT_EQ(d->can_read(ContentType::Music), Support::no("Apple gibt Musik nicht über USB heraus."));
    EXPECT_EQ(d->can_read(ContentType::Documents),
              Support::no("Apple gibt Dokumente einzelner Apps nicht über USB heraus."));
    EXPECT_EQ(d->can_read(ContentType::Apps), Support::no("Apps kommen beim Einrichten aus dem App Store."));
    EXPECT_EQ(d->can_read(ContentType::Bookmarks), Support::no("Lesezeichen kommen über iCloud mit."));
    // Answered from the tables: no tool after the one question at open.
    EXPECT_EQ(fake.calls().size(), 1u);
  }
}

TEST(IosDevice, checks_per_role) {
  const std::string passcode =
      "Wenn die Code-Sperre aktiviert ist, kann dies die Übertragung blockieren. Wir empfehlen, sie auszuschalten.";
  const std::string supervised =
      "Gerät ist überwacht! Deaktivieren Sie Mobile Device Management (MDM), falls Inhalte gesperrt sind.";
  const std::string locked_source =
      "Backups dieses iPhones sind mit einem Passwort geschützt. Geben Sie unten Ihr Passwort zur Verschlüsselung des "
      "iPhone Backups ein.";
  const std::string info =
      "Kontakte, Kalender und Nachrichten schreibt das Programm am Ende in einem Schritt ins iPhone. Das iPhone "
      "startet dabei einmal neu. Gespeicherte Passwörter und WLAN-Zugänge auf dem iPhone gehen dabei verloren, weil "
      "Apple sie nur in verschlüsselten Backups mitgibt.";
  const std::string find_my =
      "„Wo ist?“ ist auf dem iPhone eingeschaltet. Bitte ausschalten (Einstellungen > Ihr Name > Wo ist?) und erneut "
      "versuchen. Nötig für Kontakte, Kalender und Nachrichten, Fotos und Videos gehen auch so.";
  struct Case {
    const char* name;
    Role role;
    std::string encrypted_at_open;
    std::map<std::string, std::string> answers;  // key to value; others unanswered
    bool direct;
    std::vector<Notice> notices;
    std::size_t queries;  // after the one at open
  };
  // The counts show which questions are skipped. A target that can be written directly asks four,
  // Find My among them. With the switch off or backups encrypted it asks two, and IsAssociated
  // stays without a notice although it would be answered "true". The second case opens unencrypted
  // and must still block, so a source asks about encryption again.
  const Case cases[] = {
      {"quiet source", Role::Source, "false", {}, true, {}, 3},
      {"source with passcode, supervised, encrypted since open",
       Role::Source,
       "false",
       {{"PasswordProtected", "true"}, {"DeviceIsChaperoned", "True"}, {"WillEncrypt", "true"}},
       true,
       {{passcode, W::Warning}, {supervised, W::Warning}, {locked_source, W::Blocking}},
       3},
      {"passcode answered 0", Role::Source, "false", {{"PasswordProtected", "0"}}, true, {}, 3},
      {"target with direct writing", Role::Target, "false", {}, true, {{info, W::Info}}, 4},
      {"target with find my", Role::Target, "false", {{"IsAssociated", "true"}}, true,
       {{info, W::Info}, {find_my, W::Warning}}, 4},
      {"target without direct writing", Role::Target, "false", {{"IsAssociated", "true"}}, false, {}, 2},
      {"encrypted target", Role::Target, "true", {{"IsAssociated", "true"}, {"WillEncrypt", "true"}}, true, {}, 2},
  };
  // Where the phone keeps each property. PasswordProtected is queried without naming a domain.
  const std::map<std::string, std::optional<std::string>> domains = {
      {"PasswordProtected", std::nullopt},
      {"DeviceIsChaperoned", "com.apple.mobile.chaperone"},
      {"WillEncrypt", "com.apple.mobile.backup"},
      {"IsAssociated", "com.apple.fmip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeIos fake;
    auto d = open_iphone(fake, c.encrypted_at_open);
    // Registered after opening, so these answers reach only the questions that checks puts.
    for (const auto& [key, value] : c.answers) fake.property(UDID, domains.at(key), key, value);
    DirectWrite switch_(c.direct);
    EXPECT_EQ(d->checks(c.role, Ctx()), c.notices);
    // The 1 is the encryption question at opening.
    EXPECT_EQ(fake.calls().size(), 1 + c.queries);
  }
}

TEST(IosDevice, attention_is_the_one_blocking_notice_and_asks_nothing) {
  FakeIos fake;
  fake.answer("ideviceinfo", WILL_ENCRYPT, {"false\n"});
  auto d = IosDevice::open(iphone(0, DevState::attention("Entsperren Sie das iPhone, damit es dem Computer vertrauen "
                                                          "kann.")));
  ASSERT_TRUE(d);
  // While the phone waits for its user, both roles get the text of the state itself, in place of
  // the notices a ready phone would produce.
  for (Role role : {Role::Source, Role::Target}) {
    EXPECT_EQ((*d)->checks(role, Ctx()),
              (std::vector<Notice>{
                  {"Entsperren Sie das iPhone, damit es dem Computer vertrauen kann.", NoticeLevel::Blocking}}));
  }
  EXPECT_EQ(fake.calls().size(), 1u);
}

TEST(IosDevice, records_are_queued_for_the_final_step) {
  FakeIos fake;
  auto d = open_iphone(fake);
  Ctx ctx;
  const Records contacts(std::vector<model::Contact>{{.name = "A"}, {.name = "B"}});
  const Records none(std::vector<model::Contact>{});
  // Both counts are 0 because nothing has been written yet; the outcome is known only after the
  // final step.
  const WriteReport queued{"Wird am Ende in einem Schritt ins iPhone geschrieben.", 0, 0};
  EXPECT_EQ(d->write_records(contacts, ctx), queued);
  // An empty list is queued like any other, and the same records twice make two entries. The queue
  // neither filters nor merges, and it keeps the order of the calls.
  EXPECT_EQ(d->write_records(none, ctx), queued);
  EXPECT_EQ(d->write_records(contacts, ctx), queued);
  const auto pending = d->take_pending();
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending[0], contacts);
  EXPECT_EQ(pending[1], none);
  // take_pending hands over the queue and leaves it empty, so the same records are not written
  // twice.
  EXPECT_EQ(d->pending_count(), 0u);

  FakeIos fake2;
  auto locked = open_iphone(fake2, "true");
  // With encrypted backups nothing is queued. The records are reported in the last count instead,
  // here 2, and 0 for the empty list.
  EXPECT_EQ(locked->write_records(contacts, ctx), (WriteReport{"Backups dieses iPhones sind verschlüsselt.", 0, 2}));
  EXPECT_EQ(locked->write_records(none, ctx), (WriteReport{"Backups dieses iPhones sind verschlüsselt.", 0, 0}));
  EXPECT_EQ(locked->pending_count(), 0u);
}

TEST(IosDevice, read_backup_is_made_once_and_removed_with_the_object) {
  FakeIos fake;
  const auto dir = fake.data() / "iphone-kopien" / UDID;
  // The script sees the tool's arguments by position: $2 is the UDID and $5 the target folder.
  // Like the real tool it creates a folder named after the UDID inside the target, which is why
  // the root below is dir / UDID.
  fake.answer("idevicebackup2", {"-u", UDID, "backup", "--full", dir.string()},
              {"[=====] 100% Finished\r", "", 0, false, 0, 0, R"(mkdir -p "$5/$2" && echo db >"$5/$2/Manifest.db")"});
  auto d = open_iphone(fake);
  EXPECT_EQ(d->backup_dir(), dir);
  // Answers the encryption question that is put again right before the backup.
  fake.property(UDID, "com.apple.mobile.backup", "WillEncrypt", "false");
  Ctx ctx;
  auto root = d->ensure_read_backup(ctx);
  ASSERT_TRUE(root) << root.error().text;
  EXPECT_EQ(*root, dir / UDID);
  EXPECT_TRUE(std::filesystem::exists(dir / UDID / "Manifest.db"));
  EXPECT_EQ(ctx.status(), "Inhalte werden vom iPhone gelesen, das kann eine Weile dauern...");
  EXPECT_EQ(ctx.fraction(), std::nullopt);
  const std::size_t calls = fake.calls().size();
  ASSERT_TRUE(d->ensure_read_backup(ctx));
  EXPECT_EQ(fake.calls().size(), calls);  // the phone is asked only once per object
  d.reset();
  // The backup goes with the object. The parent folder stays, since it has one folder for each
  // phone.
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_TRUE(std::filesystem::exists(fake.data() / "iphone-kopien"));
}

TEST(IosDevice, read_backup_refused_or_failed_leaves_nothing_and_is_tried_again) {
  FakeIos fake;
  const auto dir = fake.data() / "iphone-kopien" / UDID;
  auto d = open_iphone(fake);
  // Encrypted by now: refused before any backup.
  fake.answer("ideviceinfo", WILL_ENCRYPT, {"true\n", "", 0, true});
  auto refused = d->ensure_read_backup(Ctx());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text,
            "Backups dieses iPhones sind mit einem Passwort geschützt. Geben Sie das Passwort in der Geräteprüfung ein.");
  // One question at opening and one now; the backup tool was not started.
  EXPECT_EQ(fake.calls().size(), 2u);

  fake.property(UDID, "com.apple.mobile.backup", "WillEncrypt", "false");
  fake.answer("idevicebackup2", {"-u", UDID, "backup", "--full", dir.string()},
              {"", "ERROR: Device locked\n", 1, true, 0, 0, R"(mkdir -p "$5/$2" && echo part >"$5/$2/part")"});
  auto failed = d->ensure_read_backup(Ctx());
  ASSERT_FALSE(failed);
  // The tool's error output is translated into a text for the user.
  EXPECT_EQ(failed.error().text, "Das Gerät ist gesperrt. Entsperren Sie das Gerät, um fortzufahren.");
  // The failed run had already written a file. Removing it keeps the next attempt from starting on
  // half a backup.
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_FALSE(d->backup_done());

  fake.answer("idevicebackup2", {"-u", UDID, "backup", "--full", dir.string()}, {"ok\n"});
  // backup_done was still false, so the tool runs again and this time succeeds.
  EXPECT_TRUE(d->ensure_read_backup(Ctx()));
  EXPECT_TRUE(d->backup_done());
}

TEST(IosDevice, records_of_every_kind_come_from_one_read_backup) {
  FakeIos fake;
  // What the backup tool leaves: a backup with an address book and messages, no calendar.
  const auto made = fake.dir() / "gemacht";
  {
    // Built in a block of its own, so the builder is destroyed before the fake tool copies the
    // folder.
    test::ios::Backup b(made);
    b.add_database(test::ios::CONTACTS_DB, test::ios::address_book_schema);
    b.add_database(test::ios::SMS_DB, [](test::ios::RawDb& db) {
      test::ios::sms_schema(db);
      test::ios::add_messages(db, 3);
    });
  }
  const auto dir = fake.data() / "iphone-kopien" / UDID;
  // Creates only $5 beforehand. As $5/$2 does not exist yet, cp makes the copy under that name
  // instead of putting it one level deeper.
  fake.answer("idevicebackup2", {"-u", UDID, "backup", "--full", dir.string()},
              {.out = "[=====] 100% Finished\n", .run = fmt::format(R"(mkdir -p "$5" && cp -R '{}' "$5/$2")", made.string())});
  auto d = open_iphone(fake);
  fake.property(UDID, "com.apple.mobile.backup", "WillEncrypt", "false");
  Ctx ctx;

  auto contacts = d->read_records(ContentType::Contacts, ctx);
  ASSERT_TRUE(contacts) << contacts.error();
  // This person comes with address_book_schema; the test adds nobody itself.
  EXPECT_EQ(*contacts, Records(std::vector<Contact>{{.name = "Erika Mustermann", .given = "Erika", .family = "Mustermann"}}));
  EXPECT_EQ(ctx.status(), "Kontakte werden gelesen...");
  // Counted after the first read, which caused the backup. The reads that follow must leave the
  // number as it is.
  const std::size_t calls = fake.calls().size();

  auto messages = d->read_records(ContentType::Messages, ctx);
  ASSERT_TRUE(messages) << messages.error();
  EXPECT_EQ(messages->len(), 3u);
  EXPECT_EQ(ctx.status(), "Nachrichten werden gelesen...");
  auto calendar = d->read_records(ContentType::Calendar, ctx);
  ASSERT_TRUE(calendar) << calendar.error();
  EXPECT_EQ(*calendar, Records(std::vector<Event>{}));  // the phone never used its calendar
  auto pictures = d->read_records(ContentType::Pictures, ctx);
  ASSERT_TRUE(pictures) << pictures.error();
  // Pictures are not a record kind. Asking for them as records gives an empty list instead of an
  // error.
  EXPECT_EQ(*pictures, Records(std::vector<Contact>{}));
  EXPECT_EQ(ctx.status(), "Bilder werden gelesen...");
  EXPECT_EQ(fake.calls().size(), calls);  // no second backup, no second question
  // The working copy of the database lies inside the backup folder, so it disappears together with
  // it.
  EXPECT_TRUE(std::filesystem::exists(dir / UDID / "velunor-lesen" / "sms.db"));

  d.reset();
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(IosDevice, records_of_an_iphone_with_encrypted_backups_are_refused_before_any_backup) {
  FakeIos fake;
  auto d = open_iphone(fake);
  // Changed after opening with "false", so the refusal has to rest on a new question and not on
  // the remembered answer.
  fake.property(UDID, "com.apple.mobile.backup", "WillEncrypt", "true");
  auto r = d->read_records(ContentType::Messages, Ctx());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text,
            "Backups dieses iPhones sind mit einem Passwort geschützt. Geben Sie das Passwort in der Geräteprüfung ein.");
  EXPECT_EQ(fake.calls().size(), 2u);  // the question at open and the one now
}

// The destructor deletes the folder only if this object made a backup in it. The file here lies in
// the very folder that backup_dir names, and a destructor without that condition would take it
// along.
TEST(IosDevice, dropping_an_object_that_made_no_backup_touches_nothing) {
  FakeIos fake;
  const auto kept = fake.data() / "iphone-kopien" / UDID / "from-elsewhere";
  test::write_file(kept, "x");
  open_iphone(fake).reset();
  EXPECT_TRUE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace velunor::devices::ios
