/*
 * Answers what an iPhone gives and takes, reads records out of one local backup and queues records
 * for the final write. open settles the backup folder and the encryption state before an object
 * exists; can_write and write_records go by that stored state, while ensure_read_backup and the
 * source check ask again. read_records always passes through ensure_read_backup, whose flag
 * backup_done_ lets later calls reuse the folder and tells the destructor to delete it.
 * write_records only adds to pending_, which finish takes over as a whole.
 */
#include "devices/ios/ios_device.hpp"

#include <fmt/core.h>

#include <system_error>

#include "devices/ios/backup.hpp"
#include "devices/ios/records.hpp"
#include "devices/ios/tools.hpp"
#include "devices/ios_write/enabled.hpp"

namespace velunor::devices::ios {
namespace {

namespace fs = std::filesystem;

constexpr const char* CALLS_REASON =
    "Apple gibt die Anrufliste nur in verschlüsselten Backups heraus. Damit kann dieses Programm noch nicht arbeiten.";
constexpr const char* BOOKMARKS_REASON = "Lesezeichen kommen über iCloud mit.";
constexpr const char* CONFIRM_HINT =
    "Am Ende einmal am iPhone bestätigen: QR-Code scannen und „Alle hinzufügen“ tippen.";
constexpr const char* ENCRYPTED_MESSAGES =
    "Backups dieses iPhones sind verschlüsselt. Schalten Sie in Finder oder iTunes „Lokales Backup verschlüsseln“ "
    "aus, dann geht es.";
constexpr const char* MESSAGES_OFF = "Nachrichten aufs iPhone sind noch in Erprobung und deshalb ausgeschaltet.";
constexpr const char* PASSCODE_WARNING =
    "Wenn die Code-Sperre aktiviert ist, kann dies die Übertragung blockieren. Wir empfehlen, sie auszuschalten.";
constexpr const char* SUPERVISED_WARNING =
    "Gerät ist überwacht! Deaktivieren Sie Mobile Device Management (MDM), falls Inhalte gesperrt sind.";
constexpr const char* TARGET_INFO =
    "Kontakte, Kalender und Nachrichten schreibt das Programm am Ende in einem Schritt ins iPhone. Das iPhone "
    "startet dabei einmal neu. Gespeicherte Passwörter und WLAN-Zugänge auf dem iPhone gehen dabei verloren, weil "
    "Apple sie nur in verschlüsselten Backups mitgibt.";
constexpr const char* BLOCKER_TAIL = "Nötig für Kontakte, Kalender und Nachrichten, Fotos und Videos gehen auch so.";
constexpr const char* ENCRYPTED_READ =
    "Backups dieses iPhones sind mit einem Passwort geschützt. Geben Sie das Passwort in der Geräteprüfung ein.";

// Asked at each use and not stored, so the notices and can_write follow the same switch.
bool direct_write() { return ios_write::enabled(); }

}  // namespace

// The file service is held by reference and must outlive the object. The constructor is private,
// so an object comes about only through open and its check of the UDID.
IosDevice::IosDevice(DeviceInfo info, fs::path backup_dir, bool encrypted, platform::afc::Service& files)
    : info_(std::move(info)), files_(files), backup_dir_(std::move(backup_dir)), encrypted_(encrypted) {}

Result<std::unique_ptr<IosDevice>> IosDevice::open(DeviceInfo info, platform::afc::Service& files) {
  // Comes first, so an invalid UDID ends here before the phone is asked anything.
  auto dir = read_backup_dir(info.serial);
  if (!dir) return std::unexpected(std::move(dir.error()));
  // Read into a local before `info` is moved in the next statement, which would leave the serial
  // unusable.
  const bool encrypted = backup_encrypted(info.serial);
  return std::unique_ptr<IosDevice>(new IosDevice(std::move(info), std::move(*dir), encrypted, files));
}

Result<DevicePtr> IosDevice::create(DeviceInfo info) {
  auto d = open(std::move(info));
  if (!d) return std::unexpected(std::move(d.error()));
  return DevicePtr(std::move(*d));
}

IosDevice::~IosDevice() {
  // Without a finished backup of its own the object leaves the folder alone; a failed attempt has
  // already been cleared away by ensure_read_backup.
  if (!backup_done_) return;
  std::error_code ec;
  fs::remove_all(backup_dir_, ec);  // a folder that stays is no reason to fail anything
}

std::vector<Notice> IosDevice::checks(Role role, const Ctx&) {
  // A phone that is not ready gives just this one notice, and the further queries are not made.
  if (!info_.state.is_ready()) return {Notice{info_.state.text, NoticeLevel::Blocking}};
  std::vector<Notice> out;
  if (passcode_set(udid())) out.push_back({PASSCODE_WARNING, NoticeLevel::Warning});
  if (supervised(udid())) out.push_back({SUPERVISED_WARNING, NoticeLevel::Warning});
  if (role == Role::Source) {
    // Asked again: the owner may have switched encryption on or off since the object was opened.
    if (backup_encrypted(udid())) out.push_back({std::string(PASSWORD_NOTICE), NoticeLevel::Blocking});
  } else if (!encrypted_ && direct_write()) {
    // Shown only when records will go through the final write; with encrypted backups or the
    // direct write switched off there is no restart to announce.
    out.push_back({TARGET_INFO, NoticeLevel::Info});
    // A warning and not blocking, because pictures and videos do not depend on the restore.
    if (auto blocker = restore_blocker(udid()))
      out.push_back({fmt::format("{} {}", *blocker, BLOCKER_TAIL), NoticeLevel::Warning});
  }
  return out;
}

Support IosDevice::can_read(ContentType kind) {
  switch (kind) {
    case ContentType::Calls: return Support::no(CALLS_REASON);
    case ContentType::Music: return Support::no("Apple gibt Musik nicht über USB heraus.");
    case ContentType::Documents: return Support::no("Apple gibt Dokumente einzelner Apps nicht über USB heraus.");
    case ContentType::Apps: return Support::no("Apps kommen beim Einrichten aus dem App Store.");
    case ContentType::Bookmarks: return Support::no(BOOKMARKS_REASON);
    // Kinds not listed above count as readable, so a new kind needs its own case if the iPhone
    // does not give it.
    default: return Support::yes();
  }
}

Support IosDevice::can_write(ContentType kind) {
  switch (kind) {
    case ContentType::Contacts:
    case ContentType::Calendar:
      // When the direct write is not possible, contacts and calendar are still offered, with the
      // hint that the user confirms them on the phone.
      return !encrypted_ && direct_write() ? Support::yes() : Support::hint(CONFIRM_HINT);
    case ContentType::Messages:
      // Tested before the switch, so the user learns of the encryption, which they can change,
      // even when messages are switched off as well.
      if (encrypted_) return Support::no(ENCRYPTED_MESSAGES);
      return direct_write() ? Support::yes() : Support::no(MESSAGES_OFF);
    case ContentType::Calls: return Support::no(CALLS_REASON);
    case ContentType::Music: return Support::no("Apple nimmt Musik nur über die Musik-App an.");
    case ContentType::Documents: return Support::no("Apple nimmt Dokumente nicht von außen an.");
    case ContentType::Apps:
      return Support::no("Android-Apps laufen nicht auf dem iPhone. Die iPhone-Fassungen finden Sie im App Store.");
    case ContentType::Bookmarks: return Support::no(BOOKMARKS_REASON);
    default: return Support::yes();
  }
}

Result<Records> IosDevice::read_records(ContentType kind, const Ctx& ctx) {
  // Every kind comes from the same backup: the phone is asked once per object.
  auto root = ensure_read_backup(ctx);
  if (!root) return std::unexpected(std::move(root.error()));
  ctx.say(fmt::format("{} werden gelesen...", model::label(kind)));
  return records_from_backup(*root, kind);
}

Result<WriteReport> IosDevice::write_records(const Records& records, const Ctx&) {
  // Nothing is queued here, so finish will have no entry for these records; the report carries
  // their full number.
  if (encrypted_) return WriteReport{"Backups dieses iPhones sind verschlüsselt.", 0, records.len()};
  pending_.push_back(records);
  // Both counts are 0 because nothing has been written yet; the real numbers come from finish.
  return WriteReport{"Wird am Ende in einem Schritt ins iPhone geschrieben.", 0, 0};
}

std::vector<Records> IosDevice::take_pending() {
  std::vector<Records> queue = std::move(pending_);
  // A moved-from vector is valid but its content is unspecified; clearing it makes the queue empty
  // for certain.
  pending_.clear();
  return queue;
}

Result<fs::path> IosDevice::ensure_read_backup(const Ctx& ctx) {
  if (!backup_done_) {
    // Asked only while no backup exists, so encryption switched on later does not stop reading
    // from the one already made.
    if (backup_encrypted(udid())) return model::fail(ENCRYPTED_READ);
    ctx.say("Inhalte werden vom iPhone gelesen, das kann eine Weile dauern...");
    if (auto made = make_backup(udid(), backup_dir_, ctx); !made) {
      // A partial backup is of no use to anyone and may be large.
      std::error_code ec;
      fs::remove_all(backup_dir_, ec);
      return std::unexpected(std::move(made.error()));
    }
    ctx.progress(std::nullopt);
    // Set only after success, so a failed call leaves the next one free to try again.
    backup_done_ = true;
  }
  // The backup lies in a subfolder named after the UDID, while backup_dir_ is the folder given to
  // the tool and deleted at the end.
  return backup_dir_ / udid();
}

}  // namespace velunor::devices::ios
