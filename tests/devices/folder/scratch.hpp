/*
 * Provides a working folder on disk plus helpers that write and read whole files as raw bytes.
 * Paths handed out by a Scratch are valid only while it lives, since its destructor deletes the
 * tree.
 */
#pragma once
// A fresh folder per test inside the program's private temporary folder, removed afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/env.hpp"
#include "platform/paths.hpp"

namespace velunor::test {

class Scratch {
 public:
  Scratch() {
    static std::atomic<int> counter{0};
    auto base = platform::temp_dir();
    EXPECT_TRUE(base.has_value());
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? info->name() : "x";
    for (char& c : name) {
      // A slash in a test name would otherwise create nested folders.
      if (c == '/') c = '_';
    }
    // The process id separates test programs running side by side, the counter separates objects
    // within one.
    path_ = *base / ("folder-test-" + std::to_string(platform::process_id()) + "-" + std::to_string(counter++) + "-" + name);
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~Scratch() {
    // With an error code a failed removal is ignored instead of throwing from the destructor.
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

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace velunor::test
