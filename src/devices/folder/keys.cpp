/*
 * Keeps the keys of unlocked backups in memory for the whole process, guarded by one mutex.
 * unlock() derives a key from the password and the manifest and stores it under the folder's
 * normalised path, where FolderDevice::open finds it.
 */
#include "devices/folder/keys.hpp"

#include "devices/folder/manifest.hpp"
#include "devices/folder/paths.hpp"

namespace velunor::devices::folder {

KeyCache KEYS;

namespace {

// The volatile pointer keeps the compiler from dropping writes to memory that is not read again.
void wipe(Key& key) {
  volatile std::uint8_t* p = key.data();
  for (std::size_t i = 0; i < key.size(); ++i) p[i] = 0;
}

}  // namespace

// "/a//b\" becomes "/a/b", while "a/b" stays a different path, since only a leading separator is
// kept as such. Empty input gives an empty string.
std::string key_path(std::string_view folder) {
  std::string out;
  if (!folder.empty() && (folder.front() == '/' || folder.front() == '\\')) out += '/';
  std::size_t start = 0;
  bool first = true;
  while (start <= folder.size()) {
    std::size_t end = start;
    while (end < folder.size() && folder[end] != '/' && folder[end] != '\\') ++end;
    if (end > start) {
      if (!first) out += '/';
      out.append(folder.substr(start, end - start));
      first = false;
    }
    start = end + 1;
  }
  return out;
}

void remember_key(const std::filesystem::path& folder, const Key& key) {
  std::lock_guard lock(KEYS.mutex);
  if (!KEYS.keys) KEYS.keys.emplace();
  (*KEYS.keys)[key_path(folder.native())] = key;
}

void forget_keys() {
  std::lock_guard lock(KEYS.mutex);
  if (KEYS.keys) {
    for (auto& [path, key] : *KEYS.keys) wipe(key);
  }
  KEYS.keys.reset();
}

// Returns a copy, usable after the lock is released; forget_keys() does not reach such copies.
std::optional<Key> cached_key(const std::filesystem::path& folder) {
  std::lock_guard lock(KEYS.mutex);
  if (!KEYS.keys) return std::nullopt;
  auto it = KEYS.keys->find(key_path(folder.native()));
  if (it == KEYS.keys->end()) return std::nullopt;
  return it->second;
}

model::Result<void> unlock(const std::filesystem::path& folder, const std::string& password) {
  const auto m = read_manifest(folder);
  if (!m) return model::fail("Backup kann nicht ausgewählt werden");
  if (!m->encryption) return {};
  auto key = crypto::unlock(*m->encryption, password);
  if (!key) return std::unexpected(key.error());
  remember_key(folder, *key);
  wipe(*key);
  return {};
}

}  // namespace velunor::devices::folder
