#pragma once
// A fresh folder per test inside the program's private temporary folder, removed afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/env.hpp"
#include "platform/paths.hpp"

namespace velunor::test {

// The program's private temporary folder while TMPDIR names `tmpdir`: tests that keep the
// program's temporary files apart point TMPDIR at a folder of their own.
inline std::filesystem::path temp_below(const std::filesystem::path& tmpdir) {
  return tmpdir / ("velunor-" + std::to_string(::geteuid()));
}

class Scratch {
 public:
  // `prefix` tells whose folder a leftover is; the process id and a counter make it unique, so
  // tests running side by side never share one. Kept short: sockets are made inside.
  explicit Scratch(const std::string& prefix = "test") {
    static std::atomic<int> counter{0};
    auto base = platform::temp_dir();
    // Thrown rather than falling back to a shared folder; the test fails with the reason.
    if (!base) throw std::runtime_error(base.error());
    path_ = *base / (prefix + "-" + std::to_string(platform::process_id()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
    // Private like its parent, so it may stand in for a private folder of the program's own.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

}  // namespace velunor::test
