#pragma once
// Backup keys: turning a password into a backup's key, checking a password, the per-purpose
// ciphers derived from the key, and the hashed names under which a protected backup stores files.
// Everything here is stateless; the backup folder keeps unlocked keys in its own cache.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/error.hpp"

namespace velunor::crypto {

using Key = std::array<std::uint8_t, 32>;
using Bytes = std::vector<std::uint8_t>;
using Nonce = std::array<std::uint8_t, 12>;

inline constexpr std::size_t TAG_SIZE = 16;

// Fixed for all time: backups written by one version must open in every later one.
inline constexpr std::string_view CHECK_LABEL = "tuvik-check-v1";     // 14 bytes
inline constexpr std::string_view CHECK_TEXT = "tuvik-password-ok";   // 17 bytes
inline constexpr std::string_view NAME_LABEL = "tuvik-name";          // 10 bytes
inline constexpr std::string_view FILE_LABEL = "tuvik-files";         // 11 bytes

inline constexpr std::string_view TEXT_DAMAGED_INFO = "Backup-Angaben beschädigt";
inline constexpr std::string_view TEXT_WRONG_PASSWORD = "Ungültiges Passwort. Versuchen Sie es noch einmal.";
inline constexpr std::string_view TEXT_NEWER_FORMAT =
    "Aktualisieren Sie das Programm, um dieses Backup wiederherzustellen.";

// What the program writes for a new backup.
inline constexpr std::uint32_t NEW_MEMORY_KIB = 65536;
inline constexpr std::uint32_t NEW_ITERATIONS = 3;
inline constexpr std::uint32_t NEW_LANES = 1;

// The most a manifest may ask for. The parameters come from a file anyone can edit; unbounded,
// one edited number would make unlocking allocate all memory or run for hours. The limits lie
// far above what the program writes (16 times the memory, 10 times the passes).
inline constexpr std::uint32_t MAX_MEMORY_KIB = 1u << 20;  // 1 GiB
inline constexpr std::uint32_t MAX_ITERATIONS = 32;
inline constexpr std::uint32_t MAX_LANES = 16;

// The password parameters of a protected backup (the manifest's "encryption" object).
struct EncryptionInfo {
  std::string kdf;    // "argon2id"
  std::string salt;   // 32 bytes as 64 hexadecimal digits
  std::uint32_t memory_kib = 0;
  std::uint32_t iterations = 0;
  std::uint32_t lanes = 0;
  std::string check;  // 33 bytes (ciphertext and tag) as 66 hexadecimal digits

  bool operator==(const EncryptionInfo&) const = default;
};

// Whether the Argon2id numbers stay within the bounds above. A manifest beyond them counts as
// damaged; `unlock` refuses it with TEXT_DAMAGED_INFO before deriving anything. Lower bounds
// (zero passes and the like) are left to Argon2id, which names them in its own text.
bool params_in_bounds(std::uint32_t memory_kib, std::uint32_t iterations, std::uint32_t lanes);
bool params_in_bounds(const EncryptionInfo& info);

// AES-256-GCM with a 12-byte nonce and a 16-byte tag, keyed once. Not thread-safe: one per user.
class Cipher {
 public:
  explicit Cipher(const Key& key);
  ~Cipher();
  Cipher(Cipher&&) noexcept;
  Cipher& operator=(Cipher&&) noexcept;

  // Encrypts `plain` into `out` (plain.size() + TAG_SIZE bytes: ciphertext, then tag).
  bool seal(const Nonce& nonce, std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plain,
            std::uint8_t* out);
  // Authenticates and decrypts `sealed` (ciphertext and tag) into `out` (sealed.size() - TAG_SIZE
  // bytes; `out` may be sealed.data()). False when authentication fails; `out` is then garbage.
  bool open(const Nonce& nonce, std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed,
            std::uint8_t* out);

  // Streamed sealing for large frames: begin, update over the plaintext in pieces, end gives the tag.
  bool begin_seal(const Nonce& nonce, std::span<const std::uint8_t> aad);
  bool update(std::span<const std::uint8_t> in, std::uint8_t* out);
  bool end_seal(std::span<std::uint8_t, TAG_SIZE> tag);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The key and the manifest parameters of a new protected backup. Any password, the empty one
// included, is accepted.
model::Result<std::pair<EncryptionInfo, Key>> new_encryption(std::string_view password);

// Argon2id (version 0x13, 32-byte output) of the password's bytes as entered and the salt.
// Parameters Argon2id refuses give "Schlüsselableitung fehlgeschlagen: " and its own reason.
model::Result<Key> derive(std::string_view password, std::span<const std::uint8_t> salt, std::uint32_t memory_kib,
                          std::uint32_t iterations, std::uint32_t lanes);

// Checks the password against the stored parameters and gives the backup's key.
model::Result<Key> unlock(const EncryptionInfo& info, std::string_view password);

// HKDF-SHA256 (salt, the key as input keying material, label as info) to one 32-byte block,
// keying an AES-256-GCM cipher. Never fails in practice; callers pass an error on unchanged.
model::Result<Cipher> sub_key(const Key& key, std::span<const std::uint8_t> salt, std::string_view label);

// File name ("daten" is the caller's) of item `rel` of content kind `kind`: the first 20 bytes of
// HMAC-SHA256(key, NAME_LABEL 0x00 kind 0x00 rel) as 40 lower-case hex digits, then ".tvk".
std::string storage_name(const Key& key, std::string_view kind, std::string_view rel);

// Lower-case hexadecimal, two digits per byte.
std::string hex(std::span<const std::uint8_t> bytes);
// Either case is accepted; odd length or another character gives TEXT_DAMAGED_INFO.
model::Result<Bytes> unhex(std::string_view text);

// `count` bytes from the system's random source.
model::Result<Bytes> random_bytes(std::size_t count);

}  // namespace velunor::crypto
