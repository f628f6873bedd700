// Folder-to-folder transfers against `cp -r` of the same tree on the same volume, and the scan of
// two large folders. Trees live in the program's private temporary folder and are removed at exit.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <fmt/format.h>

#include "devices/folder/folder_device.hpp"
#include "engine/scan.hpp"
#include "engine/transfer.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"

namespace {
namespace fs = std::filesystem;
using namespace velunor;

void remove_root();

const fs::path& bench_root() {
  // Never destroyed: the removal at exit runs after static objects are gone.
  static const fs::path* root = [] {
    auto tmp = platform::temp_dir();
    if (!tmp) std::abort();
    auto* r = new fs::path(*tmp / fmt::format("bench-engine-{}", platform::process_id()));
    fs::remove_all(*r);
    fs::create_directories(*r);
    std::atexit(remove_root);
    return r;
  }();
  return *root;
}

void remove_root() {
  std::error_code ec;
  fs::remove_all(bench_root(), ec);
}

// A backup folder holding `files` pictures of `size` bytes in folders of 100; made once per shape.
fs::path source_tree(std::size_t files, std::size_t size) {
  static std::map<std::pair<std::size_t, std::size_t>, fs::path> made;
  auto& dir = made[{files, size}];
  if (!dir.empty()) return dir;
  dir = bench_root() / fmt::format("quelle-{}x{}", files, size);
  if (!devices::folder::FolderDevice::create(dir, "Quelle", "Bench", std::nullopt)) std::abort();
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < files; ++i) {
    for (std::size_t j = 0; j < size; j += 4096) bytes[j] = static_cast<char>(i + j);
    auto file = dir / "bilder" / fmt::format("Ordner{:03}", i / 100) / fmt::format("bild_{:05}.jpg", i);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  return dir;
}

devices::DeviceInfo folder_info(const fs::path& dir) {
  return {.id = dir.string(), .name = dir.filename().string(), .kind = devices::DeviceKind::Folder};
}

void fresh(const fs::path& dir) {
  fs::remove_all(dir);
  if (std::system("sync") != 0) std::abort();
}

// Scan and transfer to an empty backup folder; the figure includes the scan of both sides.
void BM_TransferFolders(benchmark::State& state) {
  const auto files = static_cast<std::size_t>(state.range(0));
  const auto size = static_cast<std::size_t>(state.range(1));
  const auto src = source_tree(files, size);
  const auto dst = bench_root() / "ziel";
  for (auto _ : state) {
    state.PauseTiming();
    fresh(dst);
    state.ResumeTiming();
    std::vector<engine::TypePlan> plans;
    if (!engine::scan_all(folder_info(src), folder_info(dst), {model::ContentType::Pictures}, {},
                          [&](engine::TypePlan p) { plans.push_back(std::move(p)); }))
      std::abort();
    engine::SharedLive live;
    engine::open_and_transfer(folder_info(src), folder_info(dst), std::move(plans), {}, live);
    if (live.copy().results.at(0).ok != files) std::abort();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * files * size));
  state.counters["files"] = static_cast<double>(files);
}

void BM_CpR(benchmark::State& state) {
  const auto files = static_cast<std::size_t>(state.range(0));
  const auto size = static_cast<std::size_t>(state.range(1));
  const auto src = source_tree(files, size);
  const auto dst = bench_root() / "cp-ziel";
  const auto cmd = fmt::format("cp -r '{}' '{}'", (src / "bilder").string(), dst.string());
  for (auto _ : state) {
    state.PauseTiming();
    fresh(dst);
    state.ResumeTiming();
    if (std::system(cmd.c_str()) != 0) std::abort();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * files * size));
  state.counters["files"] = static_cast<double>(files);
}

// Side by side, interleaved: 2 GiB in 2,000 files, then 100 MiB in 20,000 small files.
BENCHMARK(BM_CpR)->Args({2000, 1 << 20})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_TransferFolders)->Args({2000, 1 << 20})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CpR)->Args({20000, 5243})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_TransferFolders)->Args({20000, 5243})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Two folders of n files each, half of the source already on the target.
void BM_ScanFolders(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto dir = bench_root() / fmt::format("scan-{}", n);
  const auto a = dir / "a", b = dir / "b";
  if (!fs::exists(dir)) {
    for (std::size_t i = 0; i < n; ++i) {
      const auto rel = fs::path(fmt::format("O{:04}", i / 100)) / fmt::format("Foto_{:06}.JPG", i);
      fs::create_directories((a / "bilder" / rel).parent_path());
      std::ofstream(a / "bilder" / rel) << i;
      const auto other = i % 2 == 0 ? rel : fs::path(fmt::format("O{:04}", i / 100)) / fmt::format("anders_{:06}.jpg", i);
      fs::create_directories((b / "bilder" / other).parent_path());
      std::ofstream(b / "bilder" / other) << i;
    }
  }
  for (auto _ : state) {
    std::uint64_t count = 0;
    if (!engine::scan_all(folder_info(a), folder_info(b), {model::ContentType::Pictures}, {},
                          [&](engine::TypePlan p) { count = p.count; }))
      std::abort();
    if (count != n / 2) std::abort();
  }
  state.SetComplexityN(static_cast<std::int64_t>(n));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n * 2));
}
BENCHMARK(BM_ScanFolders)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace
