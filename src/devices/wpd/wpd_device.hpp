#pragma once
// A phone in file-transfer mode: pictures, videos, music and documents through the platform's
// portable-device service. Records and apps need USB debugging (the Android back end).
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/mod/device.hpp"
#include "platform/portable.hpp"

namespace velunor::devices::wpd {

namespace portable = platform::portable;

inline constexpr std::string_view CLIENT_NAME = "Velunor";
inline constexpr std::string_view WALK_STATUS = "Geräteinhalt wird gelesen...";
inline constexpr std::string_view READY_NOTICE =
    "Dateimodus: Bilder, Videos, Musik und Dokumente gehen sofort. Für Kontakte, Kalender, Nachrichten und Apps "
    "aktivieren Sie USB-Debugging am Handy.";
inline constexpr std::string_view NEEDS_DEBUGGING =
    "Dafür USB-Debugging am Handy aktivieren. Die Anleitung steht in der Gerätewahl.";
inline constexpr std::string_view RECORDS_NOTE = "Dafür USB-Debugging am Handy aktivieren.";
inline constexpr std::string_view NO_STORAGE = "Auf dem Gerät wurde kein Speicher gefunden.";
inline constexpr std::string_view UNLOCK =
    "Entsperren Sie das Handy und erlauben Sie den Zugriff auf die Dateien.";

// One object found by the walk; `path` is relative to its storage, names as the device reports them.
struct Node {
  std::string id;
  std::string path;
  std::uint64_t size = 0;
  bool is_folder = false;

  bool operator==(const Node&) const = default;
};

struct WpdKind {
  portable::ContentType content_type;
  portable::ObjectFormat format;

  bool operator==(const WpdKind&) const = default;
};

// Content type and format of a file stored on the device, by its extension.
WpdKind wpd_kind_for(std::string_view file_name);

// Opens a device with the client name; failures as the platform error text, a failed open as
// "Gerät lässt sich nicht öffnen: {}".
model::Result<std::unique_ptr<portable::Session>> open_device(portable::Manager& manager,
                                                              const std::string& device_id);
model::Result<std::vector<std::string>> children(portable::Session& session, const std::string& id);

class WpdDevice final : public Device {
 public:
  explicit WpdDevice(DeviceInfo info, portable::Manager& manager = portable::system())
      : info_(std::move(info)), manager_(manager) {}

  // Walks the phone once per device object; later calls use what the walk found.
  Result<void> scan(const Ctx& ctx);

  const DeviceInfo& info() const override { return info_; }
  std::vector<Notice> checks(Role role, const Ctx& ctx) override;
  Support can_read(ContentType kind) override;
  Support can_write(ContentType kind) override;
  Result<std::vector<FileItem>> list_files(ContentType kind, const Ctx& ctx) override;
  Result<void> pull(ContentType kind, const FileItem& item, const std::filesystem::path& dest,
                    const Ctx& ctx) override;
  Result<void> push(ContentType kind, const FileItem& item, const std::filesystem::path& src,
                    const Ctx& ctx) override;
  Result<Records> read_records(ContentType kind, const Ctx& ctx) override;
  Result<WriteReport> write_records(const Records& records, const Ctx& ctx) override;

  const std::optional<std::vector<Node>>& nodes() const { return nodes_; }
  const std::string& storage_id() const { return storage_id_; }
  const std::map<std::string, std::string>& folder_ids() const { return folder_ids_; }

 private:
  DeviceInfo info_;
  portable::Manager& manager_;
  std::string storage_id_;
  std::optional<std::vector<Node>> nodes_;
  std::map<std::string, std::string> folder_ids_;  // lower-cased folder path of the first storage to its id
};

// The device instance id behind a portable-device id: without the leading "\\?\", cut before
// the last "#{", "#" as "\", upper case.
std::string instance_id_of(std::string_view device_id);

// Phones in file mode, in the system's order; Ready descriptions are cached under their id and
// served from the cache, others are described anew on every call.
std::vector<DeviceInfo> discover(std::map<std::string, DeviceInfo>& cache, portable::Manager& manager);
std::vector<DeviceInfo> discover(std::map<std::string, DeviceInfo>& cache);

}  // namespace velunor::devices::wpd
