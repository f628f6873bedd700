// The scan of two backup folders as one whole process, for timing it beside `find` over the same
// trees and for its peak memory with tools that measure processes (`/usr/bin/time -v`):
//   scan_tool make N DIR   makes DIR/a and DIR/b with N pictures each, half of them alike
//   scan_tool A B          scans the pictures of A against B and prints the counts
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "engine/scan.hpp"

namespace {
namespace fs = std::filesystem;
using namespace velunor;

devices::DeviceInfo folder_info(const fs::path& dir) {
  return {.id = dir.string(), .name = dir.filename().string(), .kind = devices::DeviceKind::Folder};
}

// The files are empty with a length (no data blocks), so that a million of them costs inodes only.
void make(std::size_t n, const fs::path& dir) {
  const auto a = dir / "a", b = dir / "b";
  for (std::size_t i = 0; i < n; ++i) {
    const auto folder = fs::path(fmt::format("O{:04}", i / 100));
    const auto rel = folder / fmt::format("Foto_{:06}.JPG", i);
    const auto other = i % 2 == 0 ? rel : folder / fmt::format("anders_{:06}.jpg", i);
    if (i % 100 == 0) {
      fs::create_directories(a / "bilder" / folder);
      fs::create_directories(b / "bilder" / folder);
    }
    std::ofstream(a / "bilder" / rel).close();
    std::ofstream(b / "bilder" / other).close();
    fs::resize_file(a / "bilder" / rel, 1000 + i % 5000);
    fs::resize_file(b / "bilder" / other, 1000 + i % 5000);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "make") {
    make(std::stoul(argv[2]), argv[3]);
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "scan_tool make N DIR | scan_tool A B\n");
    return 2;
  }
  std::uint64_t count = 0, duplicates = 0;
  auto done = engine::scan_all(folder_info(argv[1]), folder_info(argv[2]), {model::ContentType::Pictures}, {},
                               [&](engine::TypePlan p) {
                                 count = p.count;
                                 duplicates = p.duplicates;
                               });
  if (!done) return 1;
  std::printf("%llu new, %llu already there\n", static_cast<unsigned long long>(count),
              static_cast<unsigned long long>(duplicates));
  return 0;
}
