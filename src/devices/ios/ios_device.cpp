#include "devices/ios/ios_device.hpp"

#include "devices/ios_write/enabled.hpp"

namespace velunor::devices::ios {
namespace {

constexpr const char* CALLS_REASON =
    "Apple gibt die Anrufliste nur in verschlüsselten Backups heraus. Damit kann dieses Programm noch nicht arbeiten.";
constexpr const char* BOOKMARKS_REASON = "Lesezeichen kommen über iCloud mit.";
constexpr const char* CONFIRM_HINT =
    "Am Ende einmal am iPhone bestätigen: QR-Code scannen und „Alle hinzufügen“ tippen.";
constexpr const char* ENCRYPTED_MESSAGES =
    "Backups dieses iPhones sind verschlüsselt. Schalten Sie in Finder oder iTunes „Lokales Backup verschlüsseln“ "
    "aus, dann geht es.";
constexpr const char* MESSAGES_OFF = "Nachrichten aufs iPhone sind noch in Erprobung und deshalb ausgeschaltet.";
constexpr const char* TARGET_INFO =
    "Kontakte, Kalender und Nachrichten schreibt das Programm am Ende in einem Schritt ins iPhone. Das iPhone "
    "startet dabei einmal neu. Gespeicherte Passwörter und WLAN-Zugänge auf dem iPhone gehen dabei verloren, weil "
    "Apple sie nur in verschlüsselten Backups mitgibt.";

bool direct_write() { return ios_write::enabled(); }

}  // namespace

Result<DevicePtr> IosDevice::create(DeviceInfo info) {
  // The WillEncrypt question needs the lockdown service; without it the backups count as open.
  return DevicePtr(new IosDevice(std::move(info)));
}

std::vector<Notice> IosDevice::checks(Role role, const Ctx&) {
  if (!info_.state.is_ready()) return {Notice{info_.state.text, NoticeLevel::Blocking}};
  std::vector<Notice> out;
  if (role == Role::Target && !encrypted_ && direct_write()) out.push_back({TARGET_INFO, NoticeLevel::Info});
  return out;
}

Support IosDevice::can_read(ContentType kind) {
  switch (kind) {
    case ContentType::Calls: return Support::no(CALLS_REASON);
    case ContentType::Music: return Support::no("Apple gibt Musik nicht über USB heraus.");
    case ContentType::Documents: return Support::no("Apple gibt Dokumente einzelner Apps nicht über USB heraus.");
    case ContentType::Apps: return Support::no("Apps kommen beim Einrichten aus dem App Store.");
    case ContentType::Bookmarks: return Support::no(BOOKMARKS_REASON);
    default: return Support::yes();
  }
}

Support IosDevice::can_write(ContentType kind) {
  switch (kind) {
    case ContentType::Contacts:
    case ContentType::Calendar:
      return !encrypted_ && direct_write() ? Support::yes() : Support::hint(CONFIRM_HINT);
    case ContentType::Messages:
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

Result<std::vector<FileItem>> IosDevice::list_files(ContentType, const Ctx&) {
  return model::fail(std::string(TOOLS_MISSING));
}

Result<void> IosDevice::pull(ContentType, const FileItem&, const std::filesystem::path&, const Ctx&) {
  return model::fail(std::string(TOOLS_MISSING));
}

Result<void> IosDevice::push(ContentType, const FileItem&, const std::filesystem::path&, const Ctx&) {
  return model::fail(std::string(TOOLS_MISSING));
}

Result<Records> IosDevice::read_records(ContentType, const Ctx&) { return model::fail(std::string(TOOLS_MISSING)); }

Result<WriteReport> IosDevice::write_records(const Records& records, const Ctx&) {
  if (encrypted_) return WriteReport{"Backups dieses iPhones sind verschlüsselt.", 0, records.len()};
  pending_.push_back(records);
  return WriteReport{"Wird am Ende in einem Schritt ins iPhone geschrieben.", 0, 0};
}

std::vector<FinishEntry> IosDevice::finish(const Ctx&) {
  std::vector<Records> queue = std::move(pending_);
  pending_.clear();
  std::vector<FinishEntry> out;
  if (queue.empty()) return out;
  const bool low_space = info_.free_bytes >= 1 && info_.free_bytes <= 511'999;
  bool calendar_dropped = false;
  for (const Records& r : queue) {
    if (r.kind() == ContentType::Calendar && low_space) {
      if (!calendar_dropped) {
        out.emplace_back(ContentType::Calendar,
                         std::unexpected(std::string("Zu wenig freier Speicher auf dem iPhone für Termine.")));
        calendar_dropped = true;
      }
      continue;
    }
    // The one-step final write needs the iPhone tools.
    out.emplace_back(r.kind(), std::unexpected(std::string(TOOLS_MISSING)));
  }
  return out;
}

std::vector<DeviceInfo> discover(std::map<std::string, DeviceInfo>&) { return {}; }

}  // namespace velunor::devices::ios
