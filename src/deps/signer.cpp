/*
 * Answers who signed a file in two stages: a platform program verifies the signature, then a
 * second one extracts it to a temporary file whose DER bytes are read with OpenSSL. The name is
 * taken only after the verification succeeded, since parsing alone proves nothing about validity.
 * Every failure on the way gives an absent name, which signed_by turns into false.
 */
#include "deps/signer.hpp"

#include <fmt/core.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <atomic>
#include <memory>
#include <system_error>

#include "platform/env.hpp"
#include "platform/file.hpp"
#include "platform/installers.hpp"
#include "platform/paths.hpp"
#include "proc/proc.hpp"

namespace velunor::deps {
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds CHECK_LIMIT{60};

std::optional<std::string> common_name(X509* cert) {
  X509_NAME* name = X509_get_subject_name(cert);
  if (!name) return std::nullopt;
  const int idx = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  // Searching again from the first hit finds a second common name; such a subject is refused
  // because it would be unclear which name counts.
  if (idx < 0 || X509_NAME_get_index_by_NID(name, NID_commonName, idx) >= 0) return std::nullopt;
  unsigned char* utf8 = nullptr;
  // Certificates may store the name in several string types, so it is converted to UTF-8 before
  // anyone compares it.
  const int len = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, idx)));
  if (len < 0) return std::nullopt;
  std::string out(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(len));
  OPENSSL_free(utf8);
  // A NUL inside the name would let "Apple Inc.\0evil" look like "Apple Inc." to C string users.
  if (out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> signer_common_name(std::string_view der) {
  {
    auto* p = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<PKCS7, void (*)(PKCS7*)> p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())), &PKCS7_free);
    if (p7) {
      if (!PKCS7_type_is_signed(p7.get())) return std::nullopt;
      // The returned stack is ours to free, but its certificates belong to p7; the name is
      // therefore copied out while both still exist.
      STACK_OF(X509)* signers = PKCS7_get0_signers(p7.get(), nullptr, 0);
      if (!signers) return std::nullopt;
      std::optional<std::string> cn;
      if (sk_X509_num(signers) == 1) cn = common_name(sk_X509_value(signers, 0));
      sk_X509_free(signers);
      return cn;
    }
  }
  // Starts again from the first byte, because the DER reader may move the pointer it is given.
  auto* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<X509, void (*)(X509*)> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())), &X509_free);
  if (!cert) return std::nullopt;
  return common_name(cert.get());
}

std::optional<std::string> valid_signer(const fs::path& file, const fs::path& trust_roots) {
  const auto check = platform::signature_check(file, trust_roots);
  auto verified = proc::run(check.program, check.args, CHECK_LIMIT);
  if (!verified || !verified->success) return std::nullopt;

  auto tmp = platform::temp_dir();
  if (!tmp) return std::nullopt;
  static std::atomic<unsigned> counter{0};
  // The process id separates concurrent programs and the counter separates calls within this one,
  // so two checks do not share a file.
  const fs::path sig = *tmp / fmt::format("signatur-{}-{}.der", platform::process_id(), counter++);
  std::error_code ec;
  // Removes a leftover of the same name, so that old bytes cannot be taken for this file's
  // signature.
  fs::remove(sig, ec);
  const auto extract = platform::signature_extract(file, sig);
  auto extracted = proc::run(extract.program, extract.args, CHECK_LIMIT);
  std::optional<std::string> der;
  if (extracted && extracted->success) {
    if (auto bytes = platform::read_file(sig)) der = std::move(*bytes);
  }
  fs::remove(sig, ec);
  if (!der) return std::nullopt;
  return signer_common_name(*der);
}

bool signed_by(const fs::path& file, std::string_view publisher, const fs::path& trust_roots) {
  const auto name = valid_signer(file, trust_roots);
  return name && *name == publisher;
}

}  // namespace velunor::deps
