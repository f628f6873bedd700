/*
 * Checks the process-wide cache of backup keys and the password check that fills it. The path
 * comparison comes first, because different spellings of one folder must lead to the same cached
 * key. The unlock tests write a manifest into a scratch folder, try a password, and then look at
 * the cache itself to see whether a key arrived. Since the cache outlives a single test, the
 * shared fixture empties it before and after each one that uses it.
 */
#include "devices/folder/keys.hpp"

#include <gtest/gtest.h>

#include "devices/folder/folder_device.hpp"
#include "fixtures.hpp"
#include "support/scratch.hpp"

namespace velunor::devices::folder {
namespace {
using test::KeyCacheTest;
using test::Scratch;

// Asks whether the key store exists at all, which is stricter than finding it empty. Reads it
// under the mutex that guards it.
bool cache_absent() {
  std::lock_guard lock(KEYS.mutex);
  return !KEYS.keys.has_value();
}

// Kind and number of separators and one at the end make no difference. A missing root, other
// capitals or a further folder do.
TEST(KeyPath, compares_component_by_component) {
  EXPECT_EQ(key_path("/a/b"), key_path("/a/b/"));
  EXPECT_EQ(key_path("/a/b"), key_path("\\a\\b"));
  EXPECT_EQ(key_path("/a/b"), key_path("/a//b"));
  EXPECT_EQ(key_path("C:\\x\\y\\"), key_path("C:/x/y"));
  EXPECT_NE(key_path("/a/b"), key_path("a/b"));
  EXPECT_NE(key_path("/a/B"), key_path("/a/b"));
  EXPECT_NE(key_path("/a/b"), key_path("/a/b/c"));
}

using KeyCache = KeyCacheTest;

TEST_F(KeyCache, is_absent_until_the_first_key_and_after_forgetting) {
  EXPECT_TRUE(cache_absent());
  const Key k1{1}, k2{2};
  remember_key("/x/backup", k1);
  EXPECT_FALSE(cache_absent());
  EXPECT_EQ(cached_key("/x/backup/"), k1);
  EXPECT_EQ(cached_key("\\x\\backup"), k1);
  remember_key("/x/backup/", k2);  // the same folder: replaces
  EXPECT_EQ(cached_key("/x/backup"), k2);
  EXPECT_FALSE(cached_key("/x/other"));
  // Forgetting must remove the store as a whole, not just its entries.
  forget_keys();
  EXPECT_TRUE(cache_absent());
  EXPECT_FALSE(cached_key("/x/backup"));
}

using Unlock = KeyCacheTest;

TEST_F(Unlock, folder_without_manifest_cannot_be_chosen) {
  Scratch s;
  EXPECT_EQ(unlock(s.path(), "x").error().text, "Backup kann nicht ausgewählt werden");
  EXPECT_TRUE(cache_absent());
}

TEST_F(Unlock, backup_without_password_succeeds_and_caches_nothing) {
  Scratch s;
  ASSERT_TRUE(write_manifest(s.path(), {"n", "d", 1, std::nullopt}));
  // The manifest has no encryption part, so any password is accepted and there is no key to keep.
  EXPECT_TRUE(unlock(s.path(), "egal"));
  EXPECT_TRUE(cache_absent());
}

// Each step of the password check in its order: the first test that fails gives its text, and
// nothing reaches the cache.
struct StepCase {
  const char* what;
  // Changes parameters that were valid for "geheim", so each row breaks just what it names.
  void (*spoil)(crypto::EncryptionInfo&);
  const char* password;
  // Only the beginning is compared, because a failed derivation adds its own reason after the
  // colon.
  std::string expected_prefix;
};

TEST_F(Unlock, each_step_gives_its_text_in_order) {
  // Some rows break two things to prove the order. Zero passes comes with a malformed check, yet
  // the derivation error must appear, so the check is decoded only afterwards. The altered check
  // is still valid hexadecimal and therefore looks like a wrong password, not like damage.
  const StepCase cases[] = {
      // the format test comes first: even a damaged salt is not looked at
      {"kdf with capital A", [](crypto::EncryptionInfo& e) { e.kdf = "Argon2id"; e.salt = "zz"; }, "geheim",
       std::string(crypto::TEXT_NEWER_FORMAT)},
      {"salt of odd length", [](crypto::EncryptionInfo& e) { e.salt.pop_back(); }, "geheim",
       std::string(crypto::TEXT_DAMAGED_INFO)},
      {"salt with letter beyond f", [](crypto::EncryptionInfo& e) { e.salt[0] = 'g'; }, "geheim",
       std::string(crypto::TEXT_DAMAGED_INFO)},
      {"memory beyond the bound", [](crypto::EncryptionInfo& e) { e.memory_kib = crypto::MAX_MEMORY_KIB + 1; },
       "geheim", std::string(crypto::TEXT_DAMAGED_INFO)},
      {"passes beyond the bound", [](crypto::EncryptionInfo& e) { e.iterations = crypto::MAX_ITERATIONS + 1; },
       "geheim", std::string(crypto::TEXT_DAMAGED_INFO)},
      {"lanes beyond the bound", [](crypto::EncryptionInfo& e) { e.lanes = crypto::MAX_LANES + 1; }, "geheim",
       std::string(crypto::TEXT_DAMAGED_INFO)},
      {"zero passes", [](crypto::EncryptionInfo& e) { e.iterations = 0; e.check = "x"; }, "geheim",
       "Schlüsselableitung fehlgeschlagen: "},
      {"check not hexadecimal", [](crypto::EncryptionInfo& e) { e.check[3] = 'q'; }, "geheim",
       std::string(crypto::TEXT_DAMAGED_INFO)},
      {"check altered", [](crypto::EncryptionInfo& e) { e.check[0] = e.check[0] == '0' ? '1' : '0'; }, "geheim",
       std::string(crypto::TEXT_WRONG_PASSWORD)},
      {"wrong password", [](crypto::EncryptionInfo&) {}, "Geheim", std::string(crypto::TEXT_WRONG_PASSWORD)},
  };
  for (const auto& c : cases) {
    Scratch s;
    // New parameters for each row, since spoil changes them in place.
    auto p = test::cheap_protection("geheim");
    c.spoil(p.info);
    ASSERT_TRUE(write_manifest(s.path(), {"n", "d", 1, p.info})) << c.what;
    const auto r = unlock(s.path(), c.password);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_TRUE(r.error().text.starts_with(c.expected_prefix)) << c.what << ": " << r.error().text;
    EXPECT_TRUE(cache_absent()) << c.what;
  }
}

TEST_F(Unlock, right_password_caches_the_key_and_wrong_one_leaves_it_unchanged) {
  Scratch s;
  const Key key = test::make_protected(s.path(), "geheim");
  ASSERT_TRUE(unlock(s.path(), "geheim"));
  EXPECT_EQ(cached_key(s.path()), key);
  // A failed attempt neither removes nor replaces the key of a backup that is already unlocked.
  EXPECT_FALSE(unlock(s.path(), "falsch"));
  EXPECT_EQ(cached_key(s.path()), key);
}

}  // namespace
}  // namespace velunor::devices::folder
