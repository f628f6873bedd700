/*
 * Lists phones attached in file-transfer mode and fills in name, serial, model and storage figures
 * for each. The system's ids are trimmed, looked up in the caller's cache, then filtered by the
 * instance id derived from them. What remains is opened briefly to read its storage, and its state
 * decides whether the result enters the cache.
 */
#include "devices/wpd/wpd_device.hpp"

namespace velunor::devices::wpd {
namespace {

// Cuts at the first NUL, so padding or a terminator in a system string does not end up in cache
// keys, comparisons or shown names.
std::string up_to_nul(std::string text) {
  if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

// The last "\"-separated segment of the USB device above the interface: its hardware serial.
std::string serial_of(portable::Manager& manager, const std::string& instance_id) {
  auto parent = manager.parent_instance_id(instance_id);
  if (!parent) return {};
  const std::string id = up_to_nul(*parent);
  // "USB\VID_1234&PID_0001\AB12" gives "AB12"; an id without a backslash is returned whole.
  const std::size_t cut = id.rfind('\\');
  return cut == std::string::npos ? id : id.substr(cut + 1);
}

void describe_storage(portable::Manager& manager, DeviceInfo& info) {
  auto opened = open_device(manager, info.id);
  if (!opened) {
    info.state = DevState::attention(opened.error().text);
    return;
  }
  portable::Session& session = **opened;
  if (auto model = session.model()) info.model = *model;
  auto storages = children(session, std::string(portable::DEVICE_OBJECT_ID));
  if (storages) {
    for (const std::string& storage : *storages) {
      auto values = session.storage_values(storage);
      // A storage that cannot be read adds nothing to the sums, and the others still count.
      if (!values) continue;
      info.total_bytes += values->capacity.value_or(0);
      info.free_bytes += values->free_bytes.value_or(0);
    }
  }
  // A locked phone, or one whose owner has not yet allowed file access, shows no storage.
  if (!storages || info.total_bytes == 0) {
    info.total_bytes = 0;
    info.state = DevState::attention(std::string(UNLOCK));
  }
  session.close();
}

}  // namespace

std::string instance_id_of(std::string_view device_id) {
  constexpr std::string_view PREFIX = "\\\\?\\";
  while (device_id.starts_with(PREFIX)) device_id.remove_prefix(PREFIX.size());
  if (auto cut = device_id.rfind("#{"); cut != std::string_view::npos) device_id = device_id.substr(0, cut);
  std::string out(device_id);
  for (char& c : out) {
    if (c == '#') c = '\\';
    else if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::vector<DeviceInfo> discover(std::map<std::string, DeviceInfo>& cache, portable::Manager& manager) {
  auto ids = manager.devices();
  if (!ids) return {};
  std::vector<DeviceInfo> out;
  for (const std::string& raw_id : *ids) {
    const std::string id = up_to_nul(raw_id);
    if (auto hit = cache.find(id); hit != cache.end()) {
      out.push_back(hit->second);
      continue;
    }
    const std::string instance = instance_id_of(id);
    if (!instance.starts_with("USB\\")) continue;             // not attached over USB
    if (instance.find("VID_05AC") != std::string::npos) continue;  // Apple: reached as an iPhone

    DeviceInfo info;
    info.id = id;
    info.kind = DeviceKind::Wpd;
    info.serial = serial_of(manager, instance);
    auto name = manager.friendly_name(id);
    info.name = name ? up_to_nul(*name) : std::string();
    if (info.name.empty()) info.name = "Handy";
    describe_storage(manager, info);
    // A phone that needs attention stays out of the cache, so the next call opens it again and
    // notices when it has been unlocked.
    if (info.state.is_ready()) cache[id] = info;
    out.push_back(std::move(info));
  }
  return out;
}

std::vector<DeviceInfo> discover(std::map<std::string, DeviceInfo>& cache) {
  return discover(cache, portable::system());
}

}  // namespace velunor::devices::wpd
