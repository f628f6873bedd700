/*
 * Turns a password into a 32-byte backup key with Argon2id, derives per-purpose AES-256-GCM keys
 * from it with HKDF, and encrypts with them. A new backup gets a random salt and a known text
 * sealed under a check key; unlocking repeats the derivation with the stored salt and numbers and
 * accepts the password if that text opens again. Stored file names come from an HMAC under the
 * backup key. A cipher sets up its OpenSSL context on first use per direction, and streamed
 * sealing must run begin_seal, update, end_seal in that order.
 */
#include "crypto/keys.hpp"

#include <argon2.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

namespace velunor::crypto {

namespace {

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Fetched once: looking the algorithms up by name on every call cost more than the work itself
// for the three MACs and the cipher set-up of each stored file.
const EVP_MD* sha256() {
  // Initialised once even when several threads arrive together, and kept until the process ends.
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  return md;
}

const EVP_CIPHER* aes_256_gcm() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher;
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// HMAC-SHA256 (RFC 2104) over the pieces of `data`, built on the digest: one reused digest
// context per thread instead of a MAC object per call.
template <std::size_t N>
std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key,
                                         const std::array<std::span<const std::uint8_t>, N>& data) {
  // SHA-256 works on 64-byte blocks and HMAC needs the key at that length. A 32-byte key keeps 32
  // of the zero bytes that k starts with; a key longer than 64 bytes is replaced by its 32-byte
  // digest, again followed by zeros.
  constexpr std::size_t BLOCK = 64;
  thread_local const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  std::array<std::uint8_t, BLOCK> k{};
  unsigned int len = 0;
  if (key.size() > BLOCK) {
    EVP_Digest(key.data(), key.size(), k.data(), &len, sha256(), nullptr);
  } else {
    std::copy(key.begin(), key.end(), k.begin());
  }
  std::array<std::uint8_t, BLOCK> pad{};
  std::array<std::uint8_t, 32> inner{}, out{};
  // Inner hash: the padded key XOR 0x36, then the pieces in order. Nothing is put between them, so
  // a caller that needs boundaries passes separators as pieces.
  for (std::size_t i = 0; i < BLOCK; ++i) pad[i] = k[i] ^ 0x36;
  EVP_DigestInit_ex(ctx.get(), sha256(), nullptr);
  EVP_DigestUpdate(ctx.get(), pad.data(), pad.size());
  for (const auto& piece : data) EVP_DigestUpdate(ctx.get(), piece.data(), piece.size());
  EVP_DigestFinal_ex(ctx.get(), inner.data(), &len);
  // The outer pad is rebuilt from k, since pad now holds the inner form. Initialising the context
  // again resets it after the finished inner hash.
  for (std::size_t i = 0; i < BLOCK; ++i) pad[i] = k[i] ^ 0x5c;
  EVP_DigestInit_ex(ctx.get(), sha256(), nullptr);
  EVP_DigestUpdate(ctx.get(), pad.data(), pad.size());
  EVP_DigestUpdate(ctx.get(), inner.data(), inner.size());
  EVP_DigestFinal_ex(ctx.get(), out.data(), &len);
  // These buffers hold the key or values made from it. OPENSSL_cleanse is used because the
  // compiler may drop a plain fill of memory that is not read again.
  OPENSSL_cleanse(k.data(), k.size());
  OPENSSL_cleanse(pad.data(), pad.size());
  OPENSSL_cleanse(inner.data(), inner.size());
  return out;
}

std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  return hmac_sha256<1>(key, {data});
}

// The check can use a fixed nonce, which then need not be stored, because new_encryption draws a
// new salt and so gets a new check key for each backup, and seals one message with it.
constexpr Nonce ZERO_NONCE{};

// The label and text bytes go into derived keys, names and the stored check, so a changed length
// stops the build here instead of making existing backups unreadable.
static_assert(CHECK_LABEL.size() == 14);
static_assert(CHECK_TEXT.size() == 17);
static_assert(NAME_LABEL.size() == 10);
static_assert(FILE_LABEL.size() == 11);

}  // namespace

// ---------------------------------------------------------------------------------------------
// Cipher

struct Cipher::State {
  // Own copy, needed because the contexts are keyed later than the constructor runs; the
  // destructor wipes it.
  Key key{};
  // Keyed once, on first use; each frame then sets only its nonce, so the key schedule runs once
  // per direction instead of once per frame.
  EVP_CIPHER_CTX* enc = nullptr;
  // Separate from enc because a context is initialised for one direction. It stays null in a
  // cipher that only seals.
  EVP_CIPHER_CTX* dec = nullptr;
  ~State() {
    if (enc) EVP_CIPHER_CTX_free(enc);
    if (dec) EVP_CIPHER_CTX_free(dec);
    OPENSSL_cleanse(key.data(), key.size());
  }
};

Cipher::Cipher(const Key& key) : state_(std::make_unique<State>()) { state_->key = key; }
// Defaulted here and not in the header because destroying or replacing the unique_ptr needs the
// full definition of State.
Cipher::~Cipher() = default;
// The moved-from cipher has no state; its begin_seal and open then return false.
Cipher::Cipher(Cipher&&) noexcept = default;
Cipher& Cipher::operator=(Cipher&&) noexcept = default;

namespace {

// Gives the existing context or creates and keys one. ctx is assigned only after the key is set,
// so a failure leaves it null and the next call tries again. The nonce stays unset here; the 12
// bytes of Nonce are GCM's default length, so no length has to be configured.
EVP_CIPHER_CTX* keyed(EVP_CIPHER_CTX*& ctx, const Key& key, bool encrypt) {
  if (ctx) return ctx;
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  if (!c) return nullptr;
  const int ok = encrypt ? EVP_EncryptInit_ex(c, aes_256_gcm(), nullptr, key.data(), nullptr)
                         : EVP_DecryptInit_ex(c, aes_256_gcm(), nullptr, key.data(), nullptr);
  if (ok != 1) {
    EVP_CIPHER_CTX_free(c);
    return nullptr;
  }
  return ctx = c;
}

}  // namespace

bool Cipher::begin_seal(const Nonce& nonce, std::span<const std::uint8_t> aad) {
  EVP_CIPHER_CTX* c = state_ ? keyed(state_->enc, state_->key, true) : nullptr;
  if (!c) return false;
  int n = 0;
  // Null cipher and key mean "keep both": only the nonce changes and the message state starts
  // afresh. A null output pointer marks the input as additional data, which must come before any
  // plaintext.
  return EVP_EncryptInit_ex(c, nullptr, nullptr, nullptr, nonce.data()) == 1 &&
         (aad.empty() || EVP_EncryptUpdate(c, nullptr, &n, aad.data(), static_cast<int>(aad.size())) == 1);
}

// Needs a successful begin_seal, which creates the context used here. GCM gives one output byte
// per input byte, so pieces of any size can be written one after another, and a differing count is
// treated as failure.
bool Cipher::update(std::span<const std::uint8_t> in, std::uint8_t* out) {
  if (in.empty()) return true;
  int n = 0;
  return in.size() <= INT_MAX && EVP_EncryptUpdate(state_->enc, out, &n, in.data(), static_cast<int>(in.size())) == 1 &&
         static_cast<std::size_t>(n) == in.size();
}

bool Cipher::end_seal(std::span<std::uint8_t, TAG_SIZE> tag) {
  int n = 0;
  std::uint8_t rest[16];
  // GCM holds back no bytes, so finishing must yield none. The tag exists only after this step,
  // hence the order of the two calls.
  return EVP_EncryptFinal_ex(state_->enc, rest, &n) == 1 && n == 0 &&
         EVP_CIPHER_CTX_ctrl(state_->enc, EVP_CTRL_GCM_GET_TAG, TAG_SIZE, tag.data()) == 1;
}

// Runs the streamed calls over one piece and stops at the first failure. For 17 plaintext bytes
// the tag lands at out + 17, and 33 bytes are written in all.
bool Cipher::seal(const Nonce& nonce, std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plain,
                  std::uint8_t* out) {
  return begin_seal(nonce, aad) && update(plain, out) &&
         end_seal(std::span<std::uint8_t, TAG_SIZE>(out + plain.size(), TAG_SIZE));
}

bool Cipher::open(const Nonce& nonce, std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed,
                  std::uint8_t* out) {
  EVP_CIPHER_CTX* c = state_ ? keyed(state_->dec, state_->key, false) : nullptr;
  // Exactly TAG_SIZE bytes is valid input: an empty plaintext whose tag still authenticates the
  // nonce and additional data.
  if (!c || sealed.size() < TAG_SIZE || sealed.size() - TAG_SIZE > INT_MAX) return false;
  const std::size_t len = sealed.size() - TAG_SIZE;
  // Copied first, so that decrypting in place can never touch it.
  std::array<std::uint8_t, TAG_SIZE> tag{};
  std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(len), sealed.end(), tag.begin());
  int n = 0;
  if (EVP_DecryptInit_ex(c, nullptr, nullptr, nullptr, nonce.data()) != 1) return false;
  if (!aad.empty() && EVP_DecryptUpdate(c, nullptr, &n, aad.data(), static_cast<int>(aad.size())) != 1) return false;
  if (len > 0 && EVP_DecryptUpdate(c, out, &n, sealed.data(), static_cast<int>(len)) != 1) return false;
  // The expected tag has to be set before the final call, which does the comparison. By then out
  // is already filled, so its bytes count only once this method has returned true.
  if (EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, TAG_SIZE, tag.data()) != 1) return false;
  std::uint8_t rest[16];
  return EVP_DecryptFinal_ex(c, rest, &n) == 1;
}

// ---------------------------------------------------------------------------------------------
// Keys

bool params_in_bounds(std::uint32_t memory_kib, std::uint32_t iterations, std::uint32_t lanes) {
  // The bounds are inclusive: 1048576 KiB, 32 passes and 16 lanes are still accepted.
  return memory_kib <= MAX_MEMORY_KIB && iterations <= MAX_ITERATIONS && lanes <= MAX_LANES;
}

bool params_in_bounds(const EncryptionInfo& info) {
  return params_in_bounds(info.memory_kib, info.iterations, info.lanes);
}

model::Result<Bytes> random_bytes(std::size_t count) {
  Bytes out(count);
  // RAND_bytes takes its count as an int, and any result but 1 is a failure, so a partly filled
  // buffer is not handed out.
  if (count > INT_MAX || RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
    return model::fail("Zufallsquelle nicht verfügbar");
  }
  return out;
}

model::Result<Key> derive(std::string_view password, std::span<const std::uint8_t> salt, std::uint32_t memory_kib,
                          std::uint32_t iterations, std::uint32_t lanes) {
  Key key{};
  // Argon2 takes the passes before the memory, the reverse of this function's own parameters. All
  // are 32-bit integers, so a swap would compile and silently give another key. Upper bounds are
  // not checked here; unlock does that first.
  const int rc = argon2id_hash_raw(iterations, memory_kib, lanes, password.data(), password.size(), salt.data(),
                                   salt.size(), key.data(), key.size());
  if (rc != ARGON2_OK) return model::fail(fmt::format("Schlüsselableitung fehlgeschlagen: {}", argon2_error_message(rc)));
  return key;
}

model::Result<Cipher> sub_key(const Key& key, std::span<const std::uint8_t> salt, std::string_view label) {
  // HKDF (RFC 5869) with a single output block: T(1) = HMAC(PRK, info || 0x01).
  std::array<std::uint8_t, 32> prk = hmac_sha256(salt, key);
  static constexpr std::uint8_t ONE[1] = {0x01};
  Key okm = hmac_sha256<2>(prk, {as_bytes(label), std::span<const std::uint8_t>(ONE)});
  // The cipher copies the key, so both local buffers can be wiped before returning.
  Cipher cipher(okm);
  OPENSSL_cleanse(prk.data(), prk.size());
  OPENSSL_cleanse(okm.data(), okm.size());
  return cipher;
}

// One 32-byte salt serves both Argon2id and the check key. The check value is 17 + 16 = 33 bytes,
// stored as 66 hex digits next to the parameters that unlock needs to repeat the derivation.
model::Result<std::pair<EncryptionInfo, Key>> new_encryption(std::string_view password) {
  auto salt = random_bytes(32);
  if (!salt) return std::unexpected(salt.error());
  auto key = derive(password, *salt, NEW_MEMORY_KIB, NEW_ITERATIONS, NEW_LANES);
  if (!key) return std::unexpected(key.error());
  auto cipher = sub_key(*key, *salt, CHECK_LABEL);
  if (!cipher) return std::unexpected(cipher.error());
  std::array<std::uint8_t, CHECK_TEXT.size() + TAG_SIZE> check{};
  if (!cipher->seal(ZERO_NONCE, {}, as_bytes(CHECK_TEXT), check.data())) return model::fail("Verschlüsselung fehlgeschlagen");
  EncryptionInfo info{"argon2id", hex(*salt), NEW_MEMORY_KIB, NEW_ITERATIONS, NEW_LANES, hex(check)};
  return std::pair{std::move(info), *key};
}

model::Result<Key> unlock(const EncryptionInfo& info, std::string_view password) {
  if (info.kdf != "argon2id") return model::fail(std::string(TEXT_NEWER_FORMAT));
  auto salt = unhex(info.salt);
  if (!salt) return std::unexpected(salt.error());
  // Must come before derive, which would otherwise spend whatever memory and time the stored
  // numbers ask for.
  if (!params_in_bounds(info)) return model::fail(std::string(TEXT_DAMAGED_INFO));
  auto key = derive(password, *salt, info.memory_kib, info.iterations, info.lanes);
  if (!key) return key;
  auto cipher = sub_key(*key, *salt, CHECK_LABEL);
  if (!cipher) return std::unexpected(cipher.error());
  auto check = unhex(info.check);
  if (!check) return std::unexpected(check.error());
  // open writes as many bytes as the check holds beyond its tag, and plain has room for just 17,
  // so the length is settled first.
  if (check->size() != CHECK_TEXT.size() + TAG_SIZE) return model::fail(std::string(TEXT_WRONG_PASSWORD));
  std::array<std::uint8_t, CHECK_TEXT.size()> plain{};
  if (!cipher->open(ZERO_NONCE, {}, *check, plain.data()) ||
      std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()) != CHECK_TEXT) {
    return model::fail(std::string(TEXT_WRONG_PASSWORD));
  }
  return key;
}

std::string storage_name(const Key& key, std::string_view kind, std::string_view rel) {
  static constexpr std::uint8_t ZERO[1] = {0};
  const std::span<const std::uint8_t> zero(ZERO);
  // The zero bytes keep kind and rel apart: "ab" with "c" and "a" with "bc" would otherwise hash
  // the same bytes and share a name. Equal inputs give the same name again, so an item can be
  // found without an index.
  const auto mac = hmac_sha256<5>(key, {as_bytes(NAME_LABEL), zero, as_bytes(kind), zero, as_bytes(rel)});
  return hex(std::span(mac).first(20)) + ".tvk";
}

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(DIGITS[b >> 4]);
    out.push_back(DIGITS[b & 15]);
  }
  return out;
}

model::Result<Bytes> unhex(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Checked before the loop so that text[i + 1] is always in range. Empty text passes and gives an
  // empty result.
  if (text.size() % 2 != 0) return model::fail(std::string(TEXT_DAMAGED_INFO));
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit(text[i]);
    const int lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return model::fail(std::string(TEXT_DAMAGED_INFO));
    // "a7" becomes 10 * 16 + 7 = 167.
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

}  // namespace velunor::crypto
