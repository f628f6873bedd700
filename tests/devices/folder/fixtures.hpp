#pragma once
// Protected backups for tests with cheap key derivation: the real derivation costs 64 MiB per try.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "crypto/keys.hpp"
#include "devices/folder/keys.hpp"
#include "devices/folder/manifest.hpp"

namespace velunor::test {

struct CheapProtection {
  crypto::EncryptionInfo info;
  crypto::Key key;
};

inline CheapProtection cheap_protection(const std::string& password) {
  auto salt = crypto::random_bytes(32);
  EXPECT_TRUE(salt.has_value());
  auto key = crypto::derive(password, *salt, 8, 1, 1);
  EXPECT_TRUE(key.has_value());
  auto cipher = crypto::sub_key(*key, *salt, crypto::CHECK_LABEL);
  EXPECT_TRUE(cipher.has_value());
  crypto::Bytes check(crypto::CHECK_TEXT.size() + crypto::TAG_SIZE);
  const crypto::Nonce zero{};
  const auto* text = reinterpret_cast<const std::uint8_t*>(crypto::CHECK_TEXT.data());
  EXPECT_TRUE(cipher->seal(zero, {}, {text, crypto::CHECK_TEXT.size()}, check.data()));
  return {{"argon2id", crypto::hex(*salt), 8, 1, 1, crypto::hex(check)}, *key};
}

// Writes a protected manifest into `folder` and gives its key (not cached).
inline crypto::Key make_protected(const std::filesystem::path& folder, const std::string& password = "geheim") {
  std::filesystem::create_directories(folder);
  auto p = cheap_protection(password);
  EXPECT_TRUE(devices::folder::write_manifest(folder, {"Geschützt", "Telefon", 1000, p.info}));
  return p.key;
}

// Empties the process-wide key cache before and after each test that uses it.
class KeyCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { devices::folder::forget_keys(); }
  void TearDown() override { devices::folder::forget_keys(); }
};

}  // namespace velunor::test
