#include "platform/installers.hpp"

namespace velunor::platform {

bool has_windows_installers() { return false; }

bool has_package_manager() { return false; }

// osslsigncode checks Authenticode signatures of programs, installer packages and catalogue files.
Command signature_check(const std::filesystem::path& file, const std::filesystem::path& trust_roots) {
  Command c{"osslsigncode", {"verify", "-in", file.string()}};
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
