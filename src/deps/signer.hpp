#pragma once
// Authenticode signatures: whether a downloaded program, package or driver catalogue was signed
// by the publisher we expect, with a certificate chain the system (or given authorities) trusts.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velunor::deps {

// The common name of the signing certificate in a signature (PKCS#7, DER) or in a certificate
// (DER); absent when it cannot be read, or when there is not exactly one signer with exactly one
// common name.
std::optional<std::string> signer_common_name(std::string_view der);

// The common name of the signer of the valid Authenticode signature that `file` carries; absent
// when the signature is missing or invalid, or the check cannot be run. `trust_roots` (a PEM file)
// replaces the system's authorities when given.
std::optional<std::string> valid_signer(const std::filesystem::path& file,
                                        const std::filesystem::path& trust_roots = {});

// True when `file` carries a valid signature of exactly `publisher` (the certificate's common name,
// compared whole, so that "Apple Inc. Fake" or "Not Apple Inc." never pass for "Apple Inc.").
bool signed_by(const std::filesystem::path& file, std::string_view publisher,
               const std::filesystem::path& trust_roots = {});

}  // namespace velunor::deps
