// Backup keys and the password check. Known answers were computed once with Debian's `argon2`
// command (Argon2id) and python3-cryptography (HKDF, AES-GCM, HMAC) and are pinned here.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "crypto/keys.hpp"
#include "crypto/scratch.hpp"

namespace velunor::crypto {
namespace {

// The span borrows the characters without copying them, so the string must outlive it. Constants
// and literals do; a temporary string lasts until the end of the call it is passed to.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The umlaut makes this eleven bytes for ten characters. The source must stay UTF-8, since the
// pinned key was derived from those bytes.
constexpr std::string_view KAT_PASSWORD = "Pässwort 1";
// 32 bytes long, so its hex form in kat_info has 64 digits.
constexpr std::string_view KAT_SALT = "velunor-kat-salt-0123456789abcde";
// printf 'Pässwort 1' | argon2 velunor-kat-salt-0123456789abcde -id -t 3 -k 65536 -p 1 -l 32 -r
constexpr std::string_view KAT_KEY = "542c9300bdaabda5934f92c415882fc4109835a8602b45985005203bb7a4a62c";
// AESGCM(HKDF(SHA256, salt=KAT_SALT, info=CHECK_LABEL)(KAT_KEY)).encrypt(12 zero bytes, CHECK_TEXT, None)
constexpr std::string_view KAT_CHECK = "aab450914f14a27e199f3227492d25f456101d09346879a4ab37e979433e38e979";

// The copy takes its length from the decoded constant, so KAT_KEY must stay valid hex and decode
// to no more bytes than Key holds; its 64 digits give 32.
Key kat_key() {
  Key k{};
  auto b = unhex(KAT_KEY);
  std::copy(b->begin(), b->end(), k.begin());
  return k;
}

// The known-good baseline: tests copy it and spoil single fields. The salt travels as hex text,
// and the check belongs to exactly this salt and KAT_PASSWORD, so changing one constant means
// computing the others again.
EncryptionInfo kat_info() {
  return EncryptionInfo{"argon2id", hex(bytes_of(KAT_SALT)), 65536, 3, 1, std::string(KAT_CHECK)};
}

// An empty string passes too, so callers check the length separately.
bool is_lower_hex(const std::string& s) {
  return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The second vector uses four lanes and other costs, because a mistake in handling lanes would not
// show with the single lane of the first.
TEST(Keys, derivation_matches_the_argon2_command) {
  auto key = derive(KAT_PASSWORD, bytes_of(KAT_SALT), 65536, 3, 1);
  ASSERT_TRUE(key) << key.error().text;
  EXPECT_EQ(hex(*key), KAT_KEY);
  // printf abc | argon2 saltsalt -id -t 2 -k 64 -p 4 -l 32 -r
  auto four_lanes = derive("abc", bytes_of("saltsalt"), 64, 2, 4);
  ASSERT_TRUE(four_lanes) << four_lanes.error().text;
  EXPECT_EQ(hex(*four_lanes), "75bbd9307317f940150d57d5246582bb724381b7c12b2ad8046a0f2b4edacf9e");
}

// The parameters come from outside the program, so an error shared by new_encryption and unlock
// cannot cancel itself out here.
TEST(Keys, unlock_of_independently_computed_parameters_gives_the_key) {
  auto key = unlock(kat_info(), KAT_PASSWORD);
  ASSERT_TRUE(key) << key.error().text;
  EXPECT_EQ(hex(*key), KAT_KEY);

  EncryptionInfo upper = kat_info();
  // Salt and check are hex and may come in either case. The kdf name is left alone, as it is
  // compared exactly. The cast to unsigned char is needed because toupper is undefined for
  // negative values.
  for (auto* s : {&upper.salt, &upper.check}) {
    for (char& c : *s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  auto again = unlock(upper, KAT_PASSWORD);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(*again, *key);

  EXPECT_EQ(unlock(kat_info(), "Pässwort 2").error().text, TEXT_WRONG_PASSWORD);
  EXPECT_EQ(unlock(kat_info(), "Pässwort 1 ").error().text, TEXT_WRONG_PASSWORD);  // never trimmed
}

// Both calls get the same password, so differing checks and keys can come only from a fresh salt.
TEST(Keys, new_encryption_writes_fresh_parameters_that_unlock) {
  auto a = new_encryption("geheim");
  auto b = new_encryption("geheim");
  ASSERT_TRUE(a && b);
  const EncryptionInfo& info = a->first;
  EXPECT_EQ(info.kdf, "argon2id");
  EXPECT_EQ(info.memory_kib, 65536u);
  EXPECT_EQ(info.iterations, 3u);
  EXPECT_EQ(info.lanes, 1u);
  // 64 digits are 32 bytes of salt. The check's 66 digits are 33 bytes: 17 of sealed text and the
  // 16-byte GCM tag.
  EXPECT_EQ(info.salt.size(), 64u);
  EXPECT_EQ(info.check.size(), 66u);
  EXPECT_TRUE(is_lower_hex(info.salt) && is_lower_hex(info.check));

  EXPECT_NE(a->first.salt, b->first.salt);
  EXPECT_NE(a->first.check, b->first.check);
  EXPECT_NE(a->second, b->second);

  auto key = unlock(info, "geheim");
  ASSERT_TRUE(key) << key.error().text;
  // The key handed out at creation must be the one a later unlock returns, or data encrypted right
  // after creation could not be read again.
  EXPECT_EQ(*key, a->second);
  EXPECT_EQ(unlock(info, "Geheim").error().text, TEXT_WRONG_PASSWORD);
}

// An empty password is a password like others, not a sign for "no encryption": it derives a key,
// and a single space is still wrong.
TEST(Keys, empty_password_is_accepted_and_unlocks) {
  auto made = new_encryption("");
  ASSERT_TRUE(made) << made.error().text;
  auto key = unlock(made->first, "");
  ASSERT_TRUE(key) << key.error().text;
  EXPECT_EQ(*key, made->second);
  EXPECT_EQ(unlock(made->first, " ").error().text, TEXT_WRONG_PASSWORD);
}

// Every case here fails before a 64 MiB derivation would run, except where noted.
TEST(Keys, unlock_checks_in_order) {
  // Fixed start of the message when the derivation itself refuses its parameters. The detail after
  // it is not pinned, but it must not be empty.
  const std::string kdf_error = "Schlüsselableitung fehlgeschlagen: ";
  struct Case {
    const char* what;
    EncryptionInfo info;
    std::string text;
    bool prefix_only = false;
  };
  // Each row starts from a fresh copy of the good parameters, so nothing spoiled in one row leaks
  // into the next.
  auto with = [](auto change) {
    EncryptionInfo i = kat_info();
    change(i);
    return i;
  };
  // Some rows break two fields to pin the order: a bad kdf wins over the salt "x", and a 63-digit
  // salt wins over zero passes. Values that are too small reach the derivation and give its error,
  // while values above the bounds count as damaged info. The short salt is valid hex for five
  // bytes, so it gets past decoding.
  const std::vector<Case> cases = {
      {"capital A in kdf comes first", with([](auto& i) { i.kdf = "Argon2id"; i.salt = "x"; }),
       std::string(TEXT_NEWER_FORMAT)},
      {"other kdf", with([](auto& i) { i.kdf = "scrypt"; }), std::string(TEXT_NEWER_FORMAT)},
      {"salt of 63 digits", with([](auto& i) { i.salt.pop_back(); i.iterations = 0; }),
       std::string(TEXT_DAMAGED_INFO)},
      {"salt with g", with([](auto& i) { i.salt[10] = 'g'; i.iterations = 0; }), std::string(TEXT_DAMAGED_INFO)},
      {"zero passes", with([](auto& i) { i.iterations = 0; }), kdf_error, true},
      {"memory under 8 KiB", with([](auto& i) { i.memory_kib = 4; }), kdf_error, true},
      {"zero lanes", with([](auto& i) { i.lanes = 0; }), kdf_error, true},
      {"short salt", with([](auto& i) { i.salt = "0011223344"; i.memory_kib = 8; i.iterations = 1; }), kdf_error,
       true},
      // Bounded above, so an edited manifest cannot exhaust memory or hang the unlock.
      {"memory beyond bound", with([](auto& i) { i.memory_kib = MAX_MEMORY_KIB + 1; }),
       std::string(TEXT_DAMAGED_INFO)},
      {"memory at 4 GiB", with([](auto& i) { i.memory_kib = 0xFFFFFFFFu; }), std::string(TEXT_DAMAGED_INFO)},
      {"passes beyond bound", with([](auto& i) { i.iterations = MAX_ITERATIONS + 1; }),
       std::string(TEXT_DAMAGED_INFO)},
      {"lanes beyond bound", with([](auto& i) { i.lanes = MAX_LANES + 1; }), std::string(TEXT_DAMAGED_INFO)},
      {"lanes at 2^24", with([](auto& i) { i.lanes = 1u << 24; }), std::string(TEXT_DAMAGED_INFO)},
  };
  for (const auto& c : cases) {
    // The password is the right one in each row, so a refusal can only stem from the parameters.
    auto r = unlock(c.info, KAT_PASSWORD);
    ASSERT_FALSE(r) << c.what;
    if (c.prefix_only) {
      EXPECT_TRUE(r.error().text.starts_with(c.text)) << c.what << ": " << r.error().text;
      EXPECT_GT(r.error().text.size(), c.text.size()) << c.what;
    } else {
      EXPECT_EQ(r.error().text, c.text) << c.what;
    }
  }
}

// These run one real derivation each: the check is decoded after deriving.
TEST(Keys, damaged_or_foreign_check_after_derivation) {
  EncryptionInfo odd = kat_info();
  // 65 digits cannot be split into bytes, so decoding fails and the info counts as damaged.
  odd.check.pop_back();
  EXPECT_EQ(unlock(odd, KAT_PASSWORD).error().text, TEXT_DAMAGED_INFO);
  EncryptionInfo cut = kat_info();
  // This decodes but no longer authenticates. That looks the same as a wrong key, hence the
  // wrong-password text.
  cut.check.resize(64);  // valid hex, but 32 bytes
  EXPECT_EQ(unlock(cut, KAT_PASSWORD).error().text, TEXT_WRONG_PASSWORD);
  EncryptionInfo flipped = kat_info();
  // Picks a digit that surely differs and is still hex; the pinned check starts with 'a', so it
  // becomes 'b'.
  flipped.check[0] = flipped.check[0] == 'a' ? 'b' : 'a';
  EXPECT_EQ(unlock(flipped, KAT_PASSWORD).error().text, TEXT_WRONG_PASSWORD);
}

// The bounds are inclusive: the three maxima pass together, and one more in a single field is
// refused.
TEST(Keys, bounds_lie_well_above_what_is_written) {
  EXPECT_TRUE(params_in_bounds(NEW_MEMORY_KIB, NEW_ITERATIONS, NEW_LANES));
  EXPECT_TRUE(params_in_bounds(MAX_MEMORY_KIB, MAX_ITERATIONS, MAX_LANES));
  EXPECT_GE(MAX_MEMORY_KIB, 8 * NEW_MEMORY_KIB);
  EXPECT_FALSE(params_in_bounds(MAX_MEMORY_KIB + 1, 3, 1));
  EXPECT_FALSE(params_in_bounds(65536, MAX_ITERATIONS + 1, 1));
  EXPECT_FALSE(params_in_bounds(65536, 3, MAX_LANES + 1));
}

TEST(Keys, storage_names_match_an_independent_hmac) {
  const Key key = kat_key();
  struct Case {
    const char* kind;
    const char* rel;
    const char* name;
  };
  const Case cases[] = {
      {"kontakte", "daten.json", "48ff48bd30b446719ed22f6c120d6487d150b054.tvk"},
      {"bilder", "DCIM/Camera/IMG_0001.jpg", "e9e0022c941626f5d734aab88c221b236455251c.tvk"},
      {"musik", "Ä/ö.mp3", "01491df69dd9dd7f26fd38a48c43a1020799b0f1.tvk"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(storage_name(key, c.kind, c.rel), c.name) << c.kind << " " << c.rel;
    EXPECT_EQ(storage_name(key, c.kind, c.rel), storage_name(key, c.kind, c.rel));
  }
  const std::string base = storage_name(key, "bilder", "a/b.jpg");
  Key other = key;
  // Flips one bit in the last byte of the key, so a name that ignored the end of the key would
  // show up as a duplicate.
  other[31] ^= 1;
  // A set drops duplicates, so two equal names would leave fewer than five. "bilder" with
  // "a/b.jpg" and "bilde" with "ra/b.jpg" give the same text when simply joined.
  const std::set<std::string> names = {
      base,
      storage_name(key, "bilder", "a/c.jpg"),
      storage_name(key, "bildes", "a/b.jpg"),
      storage_name(other, "bilder", "a/b.jpg"),
      storage_name(key, "bilde", "ra/b.jpg"),  // the zero byte keeps kind and path apart
  };
  EXPECT_EQ(names.size(), 5u);
  // 40 hex digits, which are 20 bytes, plus the four characters of ".tvk".
  EXPECT_EQ(base.size(), 44u);
}

TEST(Keys, unhex_accepts_either_case_and_refuses_the_rest) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<std::uint8_t> bytes;
  };
  // Empty text is valid and gives no bytes. The sign and the blank are listed because common
  // number parsers would let them through.
  const Case cases[] = {
      {"", true, {}},
      {"00ff7A", true, {0x00, 0xff, 0x7a}},
      {"ABCDEF", true, {0xab, 0xcd, 0xef}},
      {"abc", false, {}},
      {"0g", false, {}},
      {"0 ", false, {}},
      {"+1", false, {}},
  };
  for (const auto& c : cases) {
    auto r = unhex(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    if (r) {
      EXPECT_EQ(*r, c.bytes) << c.text;
    } else {
      EXPECT_EQ(r.error().text, TEXT_DAMAGED_INFO) << c.text;
    }
  }
  EXPECT_EQ(hex(std::vector<std::uint8_t>{0x00, 0x0f, 0xa0, 0xff}), "000fa0ff");
}

TEST(Keys, sub_key_is_hkdf_sha256) {
  // HKDF(SHA256, length=32, salt=KAT_SALT, info=CHECK_LABEL).derive(KAT_KEY), sealed by python's AESGCM.
  auto cipher = sub_key(kat_key(), bytes_of(KAT_SALT), CHECK_LABEL);
  ASSERT_TRUE(cipher);
  std::array<std::uint8_t, 33> sealed{};
  // Nonce{} is the 12 zero bytes of the pinned computation, and the empty second argument matches
  // its None. seal gets a bare pointer, so the buffer must already have room for text and tag: 17
  // + 16 = 33.
  ASSERT_TRUE(cipher->seal(Nonce{}, {}, bytes_of(CHECK_TEXT), sealed.data()));
  EXPECT_EQ(hex(sealed), KAT_CHECK);
}

// A cipher is keyed once and reused for every frame of a container, sealing and opening in turn:
// each frame must come out as a freshly keyed cipher makes it, also right after a frame that
// failed to authenticate.
TEST(Keys, a_reused_cipher_seals_and_opens_like_fresh_ones) {
  const Key key = kat_key();
  Cipher reused(key);
  const std::string_view aad = "TUVIK";
  for (std::uint8_t round = 0; round < 4; ++round) {
    // The round number gives each frame its own nonce, as GCM requires under one key. The lengths
    // run 100, 137, 174, 211, so each frame ends in a partial 16-byte block.
    const Nonce nonce{0, 0, 0, round, 1, 2, 3, 4, 5, 6, 7, static_cast<std::uint8_t>(round & 1)};
    const std::string plain(100 + round * 37, static_cast<char>('a' + round));
    std::vector<std::uint8_t> a(plain.size() + TAG_SIZE), b(plain.size() + TAG_SIZE);
    ASSERT_TRUE(reused.seal(nonce, bytes_of(aad), bytes_of(plain), a.data()));
    ASSERT_TRUE(Cipher(key).seal(nonce, bytes_of(aad), bytes_of(plain), b.data()));
    EXPECT_EQ(a, b) << int(round);
    std::vector<std::uint8_t> bad = a;
    bad[3] ^= 1;
    std::vector<std::uint8_t> out(plain.size());
    // The damaged frame goes first on purpose: the good one must then open with the same cipher
    // and nonce, showing that the failure left nothing behind.
    EXPECT_FALSE(reused.open(nonce, bytes_of(aad), bad, out.data()));
    ASSERT_TRUE(reused.open(nonce, bytes_of(aad), a, out.data()));
    EXPECT_EQ(std::string(out.begin(), out.end()), plain);
  }
}

}  // namespace
}  // namespace velunor::crypto
