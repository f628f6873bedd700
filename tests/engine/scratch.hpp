#pragma once
// A private temporary folder per test; the program's temporary folder is moved into it, so sample
// devices and staging folders of one test never meet those of another or of the user.
#include <filesystem>
#include <string>

#include "support/env_guard.hpp"
#include "support/scratch.hpp"

namespace velunor::test {

class PrivateTemp {
 public:
  PrivateTemp() : env_("TMPDIR", dir_.path().string()) {}

  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path operator/(const std::string& rel) const { return dir_ / rel; }
  // What the program's temporary folder is now.
  std::filesystem::path program_temp() const { return temp_below(dir_.path()); }

 private:
  Scratch dir_{"engine"};  // mode 0700, as the program demands of its temporary folder
  EnvGuard env_;
};

}  // namespace velunor::test
