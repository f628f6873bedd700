/*
 * Turns a backup's manifest into JSON and back, and stores it in the backup folder. Reading is
 * strict: a missing field, a wrong type or a repeated key rejects the manifest as a whole, and
 * read_manifest gives no reason, so callers treat such a folder like one without a manifest.
 * Writing reports its errors.
 */
#include "devices/folder/manifest.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <set>
#include <vector>

#include "model/file_error.hpp"
#include "platform/file.hpp"

namespace velunor::devices::folder {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// The JSON reader keeps the last of two equal keys; a manifest with two of them is not trusted.
std::optional<Json> parse_unique(std::string_view text) {
  // One set of keys per object that is still open, innermost last. The same key in an outer and a
  // nested object is therefore fine, while {"name":"a","name":"b"} counts as a duplicate.
  std::vector<std::set<std::string>> seen;
  bool duplicate = false;
  Json::parser_callback_t cb = [&](int, Json::parse_event_t ev, Json& value) {
    switch (ev) {
      case Json::parse_event_t::object_start: seen.emplace_back(); break;
      case Json::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!seen.empty() && !seen.back().insert(value.get<std::string>()).second) duplicate = true;
        break;
      default: break;
    }
    // Keeps the value; returning false would drop it from the result.
    return true;
  };
  // With exceptions off, a syntax error comes back as a discarded value, tested next.
  Json j = Json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/false);
  if (j.is_discarded() || duplicate) return std::nullopt;
  return j;
}

// The pointer leads into `obj` and is valid only while that lives unchanged.
const Json* member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::optional<std::string> get_text(const Json& obj, const char* key) {
  const Json* v = member(obj, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// The parser stores non-negative integers as unsigned and negative ones as signed, so both forms
// are handled: 1000 takes the second branch, -5 the first. Values above 9223372036854775807 and
// fractions such as 1.0 are refused.
std::optional<std::int64_t> get_i64(const Json& obj, const char* key) {
  const Json* v = member(obj, key);
  if (!v) return std::nullopt;
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> get_u32(const Json& obj, const char* key) {
  const Json* v = member(obj, key);
  if (!v || !v->is_number_unsigned()) return std::nullopt;
  const auto u = v->get<std::uint64_t>();
  // Without this check the cast would cut off high bits: 4294967297 would turn into 1.
  if (u > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(u);
}

// The six fields are required together. Only their presence and type are checked here, not whether
// the values make sense.
std::optional<crypto::EncryptionInfo> encryption_from(const Json& obj) {
  if (!obj.is_object()) return std::nullopt;
  auto kdf = get_text(obj, "kdf");
  auto salt = get_text(obj, "salt");
  auto memory = get_u32(obj, "memory_kib");
  auto iterations = get_u32(obj, "iterations");
  auto lanes = get_u32(obj, "lanes");
  auto check = get_text(obj, "check");
  if (!kdf || !salt || !memory || !iterations || !lanes || !check) return std::nullopt;
  crypto::EncryptionInfo e;
  e.kdf = std::move(*kdf);
  e.salt = std::move(*salt);
  e.memory_kib = *memory;
  e.iterations = *iterations;
  e.lanes = *lanes;
  e.check = std::move(*check);
  return e;
}

}  // namespace

// The ordered JSON type writes the fields in the order they are set here. "encryption" is left out
// for a plain backup.
std::string manifest_to_json(const Manifest& m) {
  Json j = Json::object();
  j["name"] = m.name;
  j["device"] = m.device;
  j["created_ms"] = m.created_ms;
  if (m.encryption) {
    const auto& e = *m.encryption;
    Json enc = Json::object();
    enc["kdf"] = e.kdf;
    enc["salt"] = e.salt;
    enc["memory_kib"] = e.memory_kib;
    enc["iterations"] = e.iterations;
    enc["lanes"] = e.lanes;
    enc["check"] = e.check;
    j["encryption"] = std::move(enc);
  }
  // Invalid UTF-8, for instance in a name, is written as the replacement character; the default
  // handler would throw.
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::optional<Manifest> manifest_from_json(std::string_view text) {
  auto j = parse_unique(text);
  if (!j || !j->is_object()) return std::nullopt;
  auto name = get_text(*j, "name");
  auto device = get_text(*j, "device");
  auto created = get_i64(*j, "created_ms");
  if (!name || !device || !created) return std::nullopt;
  Manifest m{std::move(*name), std::move(*device), *created, std::nullopt};
  // A null counts as absent, but an incomplete block rejects the whole manifest, so list_backups
  // leaves the backup out instead of showing it as unprotected.
  if (const Json* enc = member(*j, "encryption"); enc && !enc->is_null()) {
    m.encryption = encryption_from(*enc);
    if (!m.encryption) return std::nullopt;
  }
  return m;
}

std::optional<Manifest> read_manifest(const fs::path& folder) {
  // Only a regular file of sensible size: a named pipe there would hang the read, a link to a
  // device could fill the memory, and either would hide every backup listed after it.
  auto dir = platform::Folder::open(folder);
  if (!dir) return std::nullopt;
  auto text = dir->read_regular(MANIFEST_FILE, MANIFEST_LIMIT);
  if (!text) return std::nullopt;
  return manifest_from_json(*text);
}

// Expects the folder to be there; FolderDevice::create makes it first.
model::Result<void> write_manifest(const fs::path& folder, const Manifest& m) {
  auto dir = platform::Folder::open(folder);
  if (!dir) return std::unexpected(model::io_error(dir.error()));
  if (auto why = dir->write_replacing(MANIFEST_FILE, manifest_to_json(m))) return std::unexpected(model::io_error(why));
  return {};
}

}  // namespace velunor::devices::folder
