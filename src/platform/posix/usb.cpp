/*
 * Turns a sysfs-style device folder into UsbDevice records. All entry names are collected and
 * sorted first; a name without a colon that has both numeric ids becomes a device, and the same
 * name list is then searched for its interface entries, whose class numbers supply the compatible
 * ids. An unreadable or malformed id drops that device, or that interface's ids, and not the whole
 * list.
 */
#include "platform/usb.hpp"

#include "platform/posix/usb_sysfs.hpp"

#include <algorithm>
#include <charconv>
#include <fmt/core.h>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>

namespace velunor::platform {
namespace fs = std::filesystem;

namespace {

// A sysfs attribute without its line break; absent when the file is missing or unreadable.
std::optional<std::string> attribute(const fs::path& dir, const char* name) {
  std::ifstream in(dir / name, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  std::string v = text.str();
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r' || v.back() == ' ')) v.pop_back();
  return v;
}

std::optional<unsigned> hex_attribute(const fs::path& dir, const char* name) {
  auto text = attribute(dir, name);
  if (!text || text->empty()) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value, 16);
  // The whole text must be hex digits: "0a1b" gives 2587, while "0a1x" stops early and counts as
  // absent.
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

// The compatible ids Windows derives from each interface's class triple.
void add_interface_ids(const fs::path& iface, std::vector<std::string>& ids) {
  auto cls = hex_attribute(iface, "bInterfaceClass");
  auto sub = hex_attribute(iface, "bInterfaceSubClass");
  auto prot = hex_attribute(iface, "bInterfaceProtocol");
  if (!cls || !sub || !prot) return;
  // Ordered from most to least specific; class ff, subclass 42, protocol 1 ends in
  // Class_FF&SubClass_42&Prot_01, then the two shorter forms.
  ids.push_back(fmt::format("USB\\Class_{:02X}&SubClass_{:02X}&Prot_{:02X}", *cls, *sub, *prot));
  ids.push_back(fmt::format("USB\\Class_{:02X}&SubClass_{:02X}", *cls, *sub));
  ids.push_back(fmt::format("USB\\Class_{:02X}", *cls));
}

}  // namespace

std::vector<UsbDevice> usb_devices(const fs::path& root) {
  std::vector<std::string> names;
  std::error_code ec;
  // An error in mid-listing ends the loop without throwing and keeps the names read so far.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  // Directory order is unspecified, so sorting makes the result repeatable. It compares text:
  // "1-10" comes before "1-2".
  std::sort(names.begin(), names.end());

  std::vector<UsbDevice> list;
  for (const auto& name : names) {
    if (name.find(':') != std::string::npos) continue;  // an interface, listed with its device
    fs::path dir = root / name;
    auto vendor = hex_attribute(dir, "idVendor");
    auto product = hex_attribute(dir, "idProduct");
    // Tests presence, not value: an id of 0 is kept.
    if (!vendor || !product) continue;
    std::string serial = attribute(dir, "serial").value_or("");
    UsbDevice d;
    d.id = fmt::format("USB\\VID_{:04X}&PID_{:04X}\\{}", *vendor, *product, serial.empty() ? name : serial);
    d.name = attribute(dir, "product").value_or("");
    std::vector<std::string> ids;
    // The colon keeps device "1-2" from claiming "1-2.1:1.0", which belongs to the device behind
    // it.
    std::string prefix = name + ":";
    for (const auto& other : names) {
      if (other.starts_with(prefix)) add_interface_ids(root / other, ids);
    }
    // Only answers whether an id was seen; `compatible` keeps the order of first appearance.
    std::set<std::string> seen;  // interfaces of one class give the same ids once
    for (const auto& id : ids) {
      if (!seen.insert(id).second) continue;
      if (!d.compatible.empty()) d.compatible += ",";
      d.compatible += id;
    }
    list.push_back(std::move(d));
  }
  return list;
}

std::vector<UsbDevice> usb_devices() { return usb_devices(SYSFS_USB_DEVICES); }

}  // namespace velunor::platform
