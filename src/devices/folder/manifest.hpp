#pragma once
// A backup's manifest.json: its name, the device it came from, its creation time and, for a
// backup with password, the parameters that check the password.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/keys.hpp"
#include "model/error.hpp"

namespace velunor::devices::folder {

inline constexpr std::string_view MANIFEST_FILE = "manifest.json";
// A manifest holds a few hundred bytes; a larger file is none.
inline constexpr std::uint64_t MANIFEST_LIMIT = 1 << 20;

struct Manifest {
  std::string name;
  std::string device;
  std::int64_t created_ms = 0;
  std::optional<crypto::EncryptionInfo> encryption;

  bool operator==(const Manifest&) const = default;
};

// Pretty-printed with two-space indentation, keys in field order, no line end after the last
// brace; `encryption` left out when absent.
std::string manifest_to_json(const Manifest& m);

// Absent for text that is not JSON, holds a duplicate key at any depth, or lacks a required key
// or has one of the wrong type. Unknown keys are ignored; `encryption` null means no password.
std::optional<Manifest> manifest_from_json(std::string_view text);

// The manifest of a backup folder; absent for any failure, and for anything in its place but a
// regular file of at most MANIFEST_LIMIT bytes.
std::optional<Manifest> read_manifest(const std::filesystem::path& folder);

// Writes manifest.json through a temporary file, so a failed write keeps the old manifest (and
// with it the password parameters without which a protected backup cannot be read).
model::Result<void> write_manifest(const std::filesystem::path& folder, const Manifest& m);

}  // namespace velunor::devices::folder
