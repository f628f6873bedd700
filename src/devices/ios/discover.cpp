/*
 * Lists the iPhones the tools report and describes each one, keeping finished descriptions in the
 * caller's cache so that repeated calls need not query a device again. discover reads the ids,
 * drops cache entries whose id is gone, and calls describe for ids without an entry. Only ready
 * devices are stored, so one that still waits for trust is asked again on the next call. The same
 * cache also holds markers for rejected ids.
 */
#include "devices/ios/discover.hpp"

#include <fmt/core.h>

#include <set>

#include "deps/locations.hpp"
#include "devices/ios/output.hpp"
#include "devices/ios/tool_log.hpp"
#include "devices/ios/tools.hpp"
#include "model/text.hpp"

namespace velunor::devices::ios {
namespace {

constexpr std::uint64_t LIST_LIMIT_S = 10;
constexpr std::uint64_t QUERY_LIMIT_S = 30;
constexpr char REJECTED = '?';  // no valid UDID begins with it

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The tool's text, or empty when it could not run.
std::string text_of(const Result<proc::Output>& run) { return run ? run->all() : std::string(); }

}  // namespace

std::vector<DeviceInfo> discover(DescriptionCache& cache) {
  if (!deps::ios_tool("idevice_id")) return {};
  auto listed = tool("idevice_id", {"-l"}, LIST_LIMIT_S);
  // A listing that could not run says nothing about which devices are gone, so the cache stays
  // untouched.
  if (!listed) return {};

  std::vector<std::string> udids;
  std::set<std::string, std::less<>> seen_rejected;
  for (std::string_view raw : model::split_lines(listed->out)) {
    std::string_view line = model::trim(raw);
    if (line.empty()) continue;
    if (valid_udid(line)) {
      udids.emplace_back(line);
      continue;
    }
    const std::string key = REJECTED + std::string(line);
    seen_rejected.insert(key);
    // The marker keeps an unusable id from being logged on every call. It is dropped below once
    // the id is no longer listed, so a later return is logged again.
    if (!cache.contains(key)) {
      tool_log(fmt::format("Unbrauchbare Gerätekennung von idevice_id übergangen: {}", shown_udid(line)));
      cache.emplace(key, DeviceInfo{});
    }
  }

  const std::set<std::string, std::less<>> listed_ids(udids.begin(), udids.end());
  std::erase_if(cache, [&](const auto& kv) {
    return kv.first.starts_with(REJECTED) ? !seen_rejected.contains(kv.first) : !listed_ids.contains(kv.first);
  });

  std::vector<DeviceInfo> out;
  out.reserve(udids.size());
  for (const auto& udid : udids) {
    // A cached description is returned as first read, free space included, until its id leaves the
    // list.
    if (auto it = cache.find(udid); it != cache.end()) {
      out.push_back(it->second);
      continue;
    }
    DeviceInfo info = describe(udid);
    if (info.state.is_ready()) cache.emplace(udid, info);
    out.push_back(std::move(info));
  }
  return out;
}

DeviceInfo describe(const std::string& udid) {
  DeviceInfo info;
  info.id = udid;
  info.serial = udid;
  // A stand-by name for when the device gives none: the id "abcdef0123" becomes "iPhone abcdef01".
  info.name = "iPhone " + std::string(model::first_chars(udid, 8));
  info.kind = DeviceKind::Ios;

  // Pairing is requested only when the existing pairing does not validate. If that fails too, the
  // text of the second attempt decides which instruction the user sees.
  std::string paired = text_of(tool("idevicepair", {"-u", udid, "validate"}, QUERY_LIMIT_S));
  if (!contains(paired, "SUCCESS")) {
    paired = text_of(tool("idevicepair", {"-u", udid, "pair"}, QUERY_LIMIT_S));
    if (!contains(paired, "SUCCESS")) {
      info.state = DevState::attention(
          contains(paired, "passcode")
              ? "Entsperren Sie das iPhone, damit es dem Computer vertrauen kann."
              : "Tippen Sie am iPhone auf „Vertrauen“. Bitte alles als vertrauenswürdig anerkennen.");
      return info;
    }
  }

  // Each query may fail on its own; the device is still listed, with whatever was filled in
  // before.
  if (auto listing = tool("ideviceinfo", {"-u", udid}, QUERY_LIMIT_S)) {
    const Properties p = parse_kv(listing->out);
    // An empty name would leave the device without a display name, by which checks are paired.
    if (auto it = p.find("DeviceName"); it != p.end() && !it->second.empty()) info.name = it->second;
    if (auto it = p.find("ProductType"); it != p.end()) info.model = it->second;
    auto version = p.find("ProductVersion");
    info.system = "iOS " + (version != p.end() ? version->second : std::string());
  }

  if (auto usage = tool("ideviceinfo", {"-u", udid, "-q", "com.apple.disk_usage"}, QUERY_LIMIT_S)) {
    const Properties p = parse_kv(usage->out);
    // A missing or unreadable figure counts as 0.
    auto count = [&](std::string_view key) -> std::uint64_t {
      auto it = p.find(key);
      return it == p.end() ? 0 : model::parse_number<std::uint64_t>(it->second).value_or(0);
    };
    info.total_bytes = count("TotalDiskCapacity");
    info.free_bytes = count("AmountDataAvailable");
  }
  return info;
}

}  // namespace velunor::devices::ios
