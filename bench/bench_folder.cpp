// Listing and sizing large backup folders: one directory read per folder, one size query per file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "devices/folder/folder_device.hpp"
#include "devices/folder/paths.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"

namespace {
namespace fs = std::filesystem;
using namespace velunor;

// A backup folder "<root>/backup" whose pictures are `files` small files in folders of 1,000,
// made once per size and removed at exit.
struct Tree {
  // Parent of the backup, not the backup itself: list_backups gets this folder, while dir_size and
  // FolderDevice::open get its "backup" child.
  fs::path root;
  explicit Tree(int files) {
    // The process id and the file count in the name keep parallel runs, and the two sizes within
    // one run, in separate folders.
    root = *platform::temp_dir() / ("bench-folder-" + std::to_string(platform::process_id()) + "-" +
                                    std::to_string(files));
    fs::remove_all(root);
    const fs::path backup = root / "backup";
    fs::create_directories(backup);
    (void)devices::folder::write_manifest(backup, {"Bench", "Telefon", 1, std::nullopt});
    for (int i = 0; i < files; ++i) {
      const fs::path dir = backup / "bilder" / "DCIM" / ("ordner_" + std::to_string(i / 1000));
      // A new folder starts at each thousandth file: files 0 to 999 go to ordner_0, file 12,345 to
      // ordner_12.
      if (i % 1000 == 0) fs::create_directories(dir);
      std::FILE* f = std::fopen((dir / ("foto_" + std::to_string(i) + ".jpg")).c_str(), "wb");
      // Sizes cycle through 0 to 9 bytes, so every tenth file is empty and 10,000 files hold
      // 45,000 bytes.
      std::fwrite("0123456789", 1, static_cast<std::size_t>(i % 10), f);
      std::fclose(f);
    }
  }
  // The error_code overload keeps a filesystem error from being thrown out of the destructor,
  // which would end the program.
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// Builds the tree on first request, ahead of the caller's timed loop; benchmarks of the same size
// share it, so they must only read it.
const Tree& tree(int files) {
  static std::map<int, std::unique_ptr<Tree>> trees;
  auto& t = trees[files];
  if (!t) t = std::make_unique<Tree>(files);
  return *t;
}

void BM_ListBackupsWithSizes(benchmark::State& state) {
  const auto& t = tree(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto list = devices::folder::list_backups(t.root);
    if (list.size() != 1) state.SkipWithError("backup not listed");
    benchmark::DoNotOptimize(list);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListBackupsWithSizes)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_DirSize(benchmark::State& state) {
  const auto& t = tree(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(devices::folder::dir_size(t.root / "backup"));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DirSize)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_ListFilesOfKind(benchmark::State& state) {
  const auto& t = tree(static_cast<int>(state.range(0)));
  // Opened once ahead of the loop, so that the time covers the listing alone.
  auto dev = devices::folder::FolderDevice::open(t.root / "backup");
  const devices::Ctx ctx;
  for (auto _ : state) {
    auto items = (*dev)->list_files(model::ContentType::Pictures, ctx);
    // The empty files have to be listed too for this count to match.
    if (!items || items->size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(items);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListFilesOfKind)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
