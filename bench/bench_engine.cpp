// Folder-to-folder transfers against `cp -r` of the same tree on the same volume, paired: every
// iteration runs both, in turns (one first, then the other), and the figures are the ratios of
// each pair (median, least, greatest), so that a machine whose speed drifts still compares like
// with like. Plain, into a protected backup ("Sichern" with password) and out of one
// ("Wiederherstellen"). Then the scan of two large folders. Trees live in the program's private
// temporary folder and are removed at exit.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "devices/folder/folder_device.hpp"
#include "devices/folder/keys.hpp"
#include "engine/scan.hpp"
#include "engine/transfer.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "support.hpp"

namespace {
namespace fs = std::filesystem;
using namespace velunor;
using velunor::bench::timed;

const fs::path& bench_root() { return velunor::bench::private_root("bench-engine"); }

devices::DeviceInfo folder_info(const fs::path& dir) {
  return {.id = dir.string(), .name = dir.filename().string(), .kind = devices::DeviceKind::Folder};
}

// Scans pictures from `src` to `dst` and transfers them; the figure includes both scans.
void transfer(const fs::path& src, const fs::path& dst, std::uint64_t files) {
  std::vector<engine::TypePlan> plans;
  if (!engine::scan_all(folder_info(src), folder_info(dst), {model::ContentType::Pictures}, {},
                        [&](engine::TypePlan p) { plans.push_back(std::move(p)); }))
    std::abort();
  engine::SharedLive live;
  engine::open_and_transfer(folder_info(src), folder_info(dst), std::move(plans), {}, live);
  const auto got = live.copy();
  if (got.results.empty() || got.results.at(0).ok != files) std::abort();
}

// A plain backup folder holding `files` pictures, sizes spread evenly over [min, max] bytes, in
// folders of 100; incompressible bytes. Made once per shape.
struct Shape {
  std::size_t files, min, max;
  auto operator<=>(const Shape&) const = default;
};

const fs::path& plain_tree(const Shape& s) {
  static std::map<Shape, fs::path> made;
  auto& dir = made[s];
  if (!dir.empty()) return dir;
  dir = bench_root() / fmt::format("quelle-{}x{}-{}", s.files, s.min, s.max);
  if (!devices::folder::FolderDevice::create(dir, "Quelle", "Bench", std::nullopt)) std::abort();
  std::vector<char> bytes(s.max);
  std::uint64_t x = 88172645463325252ull;
  for (std::size_t i = 0; i < s.files; ++i) {
    const std::size_t size = s.files > 1 ? s.min + (s.max - s.min) * i / (s.files - 1) : s.max;
    for (std::size_t j = 0; j < size; j += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(bytes.data() + j, &x, std::min<std::size_t>(8, size - j));
    }
    auto file = dir / "bilder" / fmt::format("Ordner{:03}", i / 100) / fmt::format("bild_{:05}.jpg", i);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
  }
  return dir;
}

// An empty protected backup at `dir`, its key in the cache; the password is derived once.
void protected_backup(const fs::path& dir) {
  static std::optional<crypto::EncryptionInfo> info;
  if (!info) {
    if (!devices::folder::FolderDevice::create(bench_root() / "schablone", "Bench", "Bench", "passwort")) std::abort();
    info = devices::folder::read_manifest(bench_root() / "schablone")->encryption;
    fs::remove_all(bench_root() / "schablone");
  }
  fs::create_directories(dir);
  if (!devices::folder::write_manifest(dir, {"Geschützt", "Bench", 1, info})) std::abort();
  const auto key = crypto::unlock(*info, "passwort");
  if (!key) std::abort();
  devices::folder::remember_key(dir, *key);
}

// The tree of `s` stored in a protected backup, made once per shape.
const fs::path& protected_tree(const Shape& s) {
  static std::map<Shape, fs::path> made;
  auto& dir = made[s];
  if (!dir.empty()) return dir;
  dir = bench_root() / fmt::format("geschuetzt-{}x{}-{}", s.files, s.min, s.max);
  protected_backup(dir);
  transfer(plain_tree(s), dir, s.files);
  return dir;
}

// Empties `dir` and writes dirty pages out, outside the clock: both sides start alike.
void fresh(const fs::path& dir) {
  fs::remove_all(dir);
  if (std::system("sync") != 0) std::abort();
}

// Runs `ours` and `cp -r` of the same source folder `from` in turns, each into a fresh target;
// reports our time as the iteration's time and the pairs' ratios ours / cp.
template <class Prepare, class Ours>
void paired(benchmark::State& state, const fs::path& from, std::uint64_t bytes, Prepare&& prepare, Ours&& ours) {
  const auto cp_dst = bench_root() / "cp-ziel";
  const auto cmd = fmt::format("cp -r '{}' '{}'", from.string(), cp_dst.string());
  std::vector<double> ratios, cp_times;
  bool cp_first = false;
  for (auto _ : state) {
    double t_ours = 0, t_cp = 0;
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == cp_first) {
        fresh(cp_dst);
        t_cp = timed([&] {
          if (std::system(cmd.c_str()) != 0) std::abort();
        });
      } else {
        prepare();
        t_ours = timed(ours);
      }
    }
    cp_first = !cp_first;
    state.SetIterationTime(t_ours);
    ratios.push_back(t_ours / t_cp);
    cp_times.push_back(t_cp);
  }
  std::sort(ratios.begin(), ratios.end());
  std::sort(cp_times.begin(), cp_times.end());
  state.counters["ratio"] = ratios[ratios.size() / 2];
  state.counters["ratio_min"] = ratios.front();
  state.counters["ratio_max"] = ratios.back();
  state.counters["cp_ms"] = cp_times[cp_times.size() / 2] * 1000;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

Shape shape_of(const benchmark::State& state) {
  return {static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)),
          static_cast<std::size_t>(state.range(2))};
}

std::uint64_t bytes_of(const Shape& s) {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < s.files; ++i)
    total += s.files > 1 ? s.min + (s.max - s.min) * i / (s.files - 1) : s.max;
  return total;
}

void BM_PlainBackup(benchmark::State& state) {
  const Shape s = shape_of(state);
  const auto& src = plain_tree(s);
  const auto dst = bench_root() / "ziel";
  paired(state, src / "bilder", bytes_of(s), [&] { fresh(dst); }, [&] { transfer(src, dst, s.files); });
}

void BM_ProtectedBackup(benchmark::State& state) {
  const Shape s = shape_of(state);
  const auto& src = plain_tree(s);
  const auto dst = bench_root() / "ziel-geschuetzt";
  paired(
      state, src / "bilder", bytes_of(s),
      [&] {
        fresh(dst);
        protected_backup(dst);
      },
      [&] { transfer(src, dst, s.files); });
}

void BM_ProtectedRestore(benchmark::State& state) {
  const Shape s = shape_of(state);
  const auto& plain = plain_tree(s);
  const auto& src = protected_tree(s);
  const auto dst = bench_root() / "ziel";
  paired(state, plain / "bilder", bytes_of(s), [&] { fresh(dst); }, [&] { transfer(src, dst, s.files); });
}

// 20,000 files of 1-16 KiB, 200 of 5 MiB, 2 of 1 GiB.
void shapes(benchmark::internal::Benchmark* b) {
  b->Args({20000, 1024, 16384})->Args({200, 5 << 20, 5 << 20})->Args({2, 1 << 30, 1 << 30});
  b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
}
BENCHMARK(BM_PlainBackup)->Apply(shapes);
BENCHMARK(BM_ProtectedBackup)->Apply(shapes);
BENCHMARK(BM_ProtectedRestore)->Apply(shapes);

// Two folders of n files each, half of the source already on the target.
void BM_ScanFolders(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto dir = bench_root() / fmt::format("scan-{}", n);
  const auto a = dir / "a", b = dir / "b";
  if (!fs::exists(dir)) velunor::bench::make_scan_trees(n, dir);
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
