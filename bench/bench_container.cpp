// Writing and reading 1 GiB through containers against copying the same file plainly, on the
// same volume: the container streams frame by frame and must stay close to copying speed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "crypto/container.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velunor::crypto;

constexpr std::uint64_t SIZE = 1ull << 30;

// Outlives the function-local statics, so that the clean-up at exit still knows the folder.
fs::path bench_dir;

struct Files {
  fs::path dir, plain, sealed, out;
};

const Files& files() {
  static const Files f = [] {
    auto base = velunor::platform::temp_dir();
    if (!base) std::abort();
    Files f;
    f.dir = *base / ("bench-container-" + std::to_string(velunor::platform::process_id()));
    fs::create_directories(f.dir);
    f.plain = f.dir / "quelle.bin";
    f.sealed = f.dir / "c.tvk";
    f.out = f.dir / "ziel.bin";
    // Incompressible bytes, written once.
    std::vector<std::uint8_t> block(CHUNK);
    std::uint64_t x = 88172645463325252ull;
    auto w = FileWriter::create(f.plain);
    for (std::uint64_t done = 0; done < SIZE; done += block.size()) {
      for (auto& b : block) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<std::uint8_t>(x);
      }
      if (!w->write(block)) std::abort();
    }
    if (!w->close()) std::abort();
    bench_dir = f.dir;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(bench_dir, ignored);
    });
    return f;
  }();
  return f;
}

// Every run writes a new file, as a backup does; replacing a 1 GiB file would add the cost of
// freeing the old one. Dirty pages of the previous run are written out before the clock runs.
void fresh(benchmark::State& state, const fs::path& p) {
  state.PauseTiming();
  std::error_code ignored;
  fs::remove(p, ignored);
  ::sync();
  state.ResumeTiming();
}

const Key KEY{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Plain copying through user space, with the same 1 MiB pieces the container uses.
void BM_PlainCopy(benchmark::State& state) {
  const Files& f = files();
  std::vector<std::uint8_t> buf(CHUNK);
  for (auto _ : state) {
    fresh(state, f.out);
    auto in = FileReader::open(f.plain);
    auto out = FileWriter::create(f.out);
    for (;;) {
      auto n = in->read_full(buf);
      if (!n) std::abort();
      if (*n > 0 && !out->write(std::span(buf).first(*n))) std::abort();
      if (*n < buf.size()) break;
    }
    if (!out->close()) std::abort();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SIZE));
}

// The system's own file copy (copy_file_range on Linux), for comparison.
void BM_SystemCopy(benchmark::State& state) {
  const Files& f = files();
  for (auto _ : state) {
    fresh(state, f.out);
    fs::copy_file(f.plain, f.out, fs::copy_options::overwrite_existing);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SIZE));
}

void BM_ContainerWrite(benchmark::State& state) {
  const Files& f = files();
  for (auto _ : state) {
    fresh(state, f.sealed);
    auto in = FileReader::open(f.plain);
    if (!encrypt_to_file(KEY, FileHeader{"videos", "gross.mp4", SIZE}, *in, f.sealed)) std::abort();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SIZE));
}

void BM_ContainerRead(benchmark::State& state) {
  const Files& f = files();
  if (!fs::exists(f.sealed)) {
    auto in = FileReader::open(f.plain);
    if (!encrypt_to_file(KEY, FileHeader{"videos", "gross.mp4", SIZE}, *in, f.sealed)) std::abort();
  }
  for (auto _ : state) {
    fresh(state, f.out);
    auto out = FileWriter::create(f.out);
    if (!decrypt_file(KEY, f.sealed, *out)) std::abort();
    if (!out->close()) std::abort();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SIZE));
}

BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_SystemCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_ContainerWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_ContainerRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace
