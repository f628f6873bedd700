#pragma once
// The process-wide cache of unlocked backup keys, and unlocking a protected backup.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/keys.hpp"
#include "model/error.hpp"

namespace velunor::devices::folder {

using Key = crypto::Key;

// Keys by backup folder. Paths are compared component by component: "/" and "\" and a trailing
// separator make no difference; no case folding, no conversion to an absolute path.
struct KeyCache {
  std::mutex mutex;
  std::optional<std::map<std::string, Key>> keys;  // absent until the first key is remembered
};
extern KeyCache KEYS;

// The comparison form of a folder path used as the cache's key.
std::string key_path(std::string_view folder);

void remember_key(const std::filesystem::path& folder, const Key& key);
// Empties the cache (the map becomes absent again); the keys' bytes are overwritten first.
void forget_keys();
std::optional<Key> cached_key(const std::filesystem::path& folder);

// Checks the password of the backup in `folder` and caches its key. A backup without password
// succeeds without caching anything; a wrong password leaves the cache as it was.
model::Result<void> unlock(const std::filesystem::path& folder, const std::string& password);

}  // namespace velunor::devices::folder
