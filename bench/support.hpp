#pragma once
// What several benchmark programs share: a private folder removed at exit, the two picture
// folders that the scan compares, and a clock around one step.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "platform/env.hpp"
#include "platform/paths.hpp"

namespace velunor::bench {

// `<private temporary folder>/<prefix>-<pid>`, made empty on first use and removed at exit.
inline const std::filesystem::path& private_root(const char* prefix) {
  // Never destroyed: the removal at exit runs after static objects are gone.
  static const std::filesystem::path* root = nullptr;
  if (!root) {
    auto tmp = platform::temp_dir();
    if (!tmp) std::abort();
    root = new std::filesystem::path(*tmp / fmt::format("{}-{}", prefix, platform::process_id()));
    std::filesystem::remove_all(*root);
    std::filesystem::create_directories(*root);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(*root, ec);
    });
  }
  return *root;
}

// `dir/a` and `dir/b` with `n` pictures each in folders of 100, every second one alike. The files
// are empty with a length (no data blocks), so that a million of them costs inodes only.
inline void make_scan_trees(std::size_t n, const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  const auto a = dir / "a" / "bilder", b = dir / "b" / "bilder";
  for (std::size_t i = 0; i < n; ++i) {
    const auto folder = fs::path(fmt::format("O{:04}", i / 100));
    const auto rel = folder / fmt::format("Foto_{:06}.JPG", i);
    const auto other = i % 2 == 0 ? rel : folder / fmt::format("anders_{:06}.jpg", i);
    if (i % 100 == 0) {
      fs::create_directories(a / folder);
      fs::create_directories(b / folder);
    }
    std::ofstream(a / rel).close();
    std::ofstream(b / other).close();
    fs::resize_file(a / rel, 1000 + i % 5000);
    fs::resize_file(b / other, 1000 + i % 5000);
  }
}

// Seconds that `f` takes.
template <class F>
double timed(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace velunor::bench
