#include "platform/installers.hpp"

namespace velunor::platform {

bool has_windows_installers() { return false; }

bool has_package_manager() { return false; }

// osslsigncode checks Authenticode signatures of programs, installer packages and catalogue files.
// Without "-index 0" it succeeds when any nested signature verifies, while the signer we read is the
// primary one; so a valid foreign signature nested under a forged one would pass.
Command signature_check(const std::filesystem::path& file, const std::filesystem::path& trust_roots) {
  Command c{"osslsigncode", {"verify", "-in", file.string(), "-index", "0"}};
  if (!trust_roots.empty()) {
    c.args.push_back("-CAfile");
    c.args.push_back(trust_roots.string());
  }
  return c;
}

Command signature_extract(const std::filesystem::path& file, const std::filesystem::path& out) {
  return Command{"osslsigncode", {"extract-signature", "-in", file.string(), "-out", out.string()}};
}

}  // namespace velunor::platform
