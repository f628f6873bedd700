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
#include "support.hpp"

namespace {
namespace fs = std::filesystem;
using namespace velunor;

devices::DeviceInfo folder_info(const fs::path& dir) {
  return {.id = dir.string(), .name = dir.filename().string(), .kind = devices::DeviceKind::Folder};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "make") {
    velunor::bench::make_scan_trees(std::stoul(argv[2]), argv[3]);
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
