// Writing and reading containers against copying the same files plainly, on the same volume, in
// pairs: each iteration copies the items plainly and stores (or restores) them through containers,
// in turns, and the figures are the pairs' ratios (median, least, greatest). Many small items,
// many middle-sized ones and one large one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "crypto/container.hpp"
#include "platform/env.hpp"
#include "platform/file_copy.hpp"
#include "platform/paths.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velunor::crypto;
using velunor::bench::timed;

const fs::path& bench_root() { return velunor::bench::private_root("bench-container"); }

const Key KEY{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

struct Items {
  std::vector<fs::path> plain;   // the items as files
  std::vector<fs::path> sealed;  // the same items as containers
  std::uint64_t bytes = 0;
};

std::string item_name(std::size_t i) { return fmt::format("{:05}", i); }

// `count` files of `size` incompressible bytes and their containers, made once per shape.
const Items& items(std::size_t count, std::size_t size) {
  static std::map<std::pair<std::size_t, std::size_t>, Items> made;
  auto& it = made[{count, size}];
  if (!it.plain.empty()) return it;
  const auto dir = bench_root() / fmt::format("{}x{}", count, size);
  fs::create_directories(dir / "quelle");
  fs::create_directories(dir / "tvk");
  std::vector<std::uint8_t> block(CHUNK);
  std::uint64_t x = 88172645463325252ull;
  for (std::size_t i = 0; i < count; ++i) {
    const auto plain = dir / "quelle" / item_name(i);
    auto w = FileWriter::create(plain);
    for (std::uint64_t done = 0; done < size;) {
      const std::size_t n = std::min<std::uint64_t>(block.size(), size - done);
      for (std::size_t j = 0; j < n; j += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(block.data() + j, &x, std::min<std::size_t>(8, n - j));
      }
      if (!w->write(std::span(block).first(n))) std::abort();
      done += n;
    }
    if (!w->close()) std::abort();
    const auto sealed = dir / "tvk" / (item_name(i) + ".tvk");
    auto in = FileReader::open(plain);
    if (!encrypt_to_file(KEY, FileHeader{"videos", item_name(i), size}, *in, sealed)) std::abort();
    it.plain.push_back(plain);
    it.sealed.push_back(sealed);
    it.bytes += size;
  }
  return it;
}

// Every run writes new files, as a backup does; dirty pages of the previous run are written out
// before the clock runs.
void fresh(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  if (std::system("sync") != 0) std::abort();
}

// The system's own copy of every item (copy_file_range where the kernel can), against `ours`.
template <class Ours>
void paired(benchmark::State& state, const Items& it, Ours&& ours) {
  const auto copy_dir = bench_root() / "kopie";
  const auto our_dir = bench_root() / "ziel";
  std::vector<double> ratios;
  bool copy_first = false;
  for (auto _ : state) {
    double t_ours = 0, t_copy = 0;
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == copy_first) {
        fresh(copy_dir);
        t_copy = timed([&] {
          for (std::size_t i = 0; i < it.plain.size(); ++i)
            if (velunor::platform::copy_file_replacing(it.plain[i], copy_dir / item_name(i))) std::abort();
        });
      } else {
        fresh(our_dir);
        t_ours = timed([&] { ours(our_dir); });
      }
    }
    copy_first = !copy_first;
    state.SetIterationTime(t_ours);
    ratios.push_back(t_ours / t_copy);
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["ratio"] = ratios[ratios.size() / 2];
  state.counters["ratio_min"] = ratios.front();
  state.counters["ratio_max"] = ratios.back();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * it.bytes));
  fs::remove_all(copy_dir);
  fs::remove_all(our_dir);
}

void BM_ContainerWrite(benchmark::State& state) {
  const auto& it = items(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  paired(state, it, [&](const fs::path& dir) {
    for (std::size_t i = 0; i < it.plain.size(); ++i) {
      auto in = FileReader::open(it.plain[i]);
      const FileHeader header{"videos", item_name(i), static_cast<std::uint64_t>(*in->size())};
      if (!encrypt_to_file(KEY, header, *in, dir / (item_name(i) + ".tvk"))) std::abort();
    }
  });
}

void BM_ContainerRead(benchmark::State& state) {
  const auto& it = items(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  paired(state, it, [&](const fs::path& dir) {
    for (std::size_t i = 0; i < it.sealed.size(); ++i) {
      auto out = FileWriter::create(dir / item_name(i));
      if (!decrypt_file(KEY, it.sealed[i], *out)) std::abort();
      if (!out->close()) std::abort();
    }
  });
}

// 20,000 items of 8 KiB, 200 of 5 MiB, one of 1 GiB.
void shapes(benchmark::internal::Benchmark* b) {
  b->Args({20000, 8192})->Args({200, 5 << 20})->Args({1, 1 << 30});
  b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);
}
BENCHMARK(BM_ContainerWrite)->Apply(shapes);
BENCHMARK(BM_ContainerRead)->Apply(shapes);

}  // namespace
