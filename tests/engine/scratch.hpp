#pragma once
// A private temporary folder per test; the program's temporary folder is moved into it, so sample
// devices and staging folders of one test never meet those of another or of the user.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/env.hpp"

namespace velunor::test {

class PrivateTemp {
 public:
  PrivateTemp() {
    // mkdtemp: a fresh name of mode 0700 that nobody else can have prepared.
    std::string tmpl = (std::filesystem::temp_directory_path() / "velunor-engine-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = tmpl;
    saved_ = platform::get_env("XDG_RUNTIME_DIR");
    platform::set_env("XDG_RUNTIME_DIR", path_.string());
  }
  ~PrivateTemp() {
    if (saved_) platform::set_env("XDG_RUNTIME_DIR", *saved_);
    else platform::unset_env("XDG_RUNTIME_DIR");
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  PrivateTemp(const PrivateTemp&) = delete;
  PrivateTemp& operator=(const PrivateTemp&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
  std::optional<std::string> saved_;
};

}  // namespace velunor::test
