// The window's costs. One home-page frame without a window against an empty frame of the same
// context (the toolkit's own floor). The content page with one plan of 100,000 items against the
// same page with 100 items: a frame walks folder groups, never the items (pictures in 100
// folders with their folder list open; apps, whose WhatsApp item is looked for once per plan). The real program under Xvfb with software rendering: the
// time from its start to the first drawn frame, and the CPU that an open, idle window uses
// over 10 seconds, read from the process's own CPU time (its threads, not its children).
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "engine/plan.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "support/headless.hpp"
#include "support/x11.hpp"
#include "ui/mod/app.hpp"

namespace {

using namespace velunor;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void BM_EmptyFrame(benchmark::State& state) {
  test::Headless ui;
  for (auto _ : state) ui.frame([] {});
}
BENCHMARK(BM_EmptyFrame);

void BM_HomePageFrame(benchmark::State& state) {
  test::Headless ui;
  ui::App app(watch::Shared(false, watch::Services{}), std::nullopt);
  for (auto _ : state) ui.frame([&] { app.draw(); });
}
BENCHMARK(BM_HomePageFrame);

// The content page after a scan that found `n` new items of one kind.
std::unique_ptr<ui::App> content_page(std::size_t n, model::ContentType kind) {
  auto app = std::make_unique<ui::App>(watch::Shared(false, watch::Services{}), std::nullopt);
  app->source_info = devices::DeviceInfo{.id = "a", .name = "Pixel 8", .kind = devices::DeviceKind::Adb};
  app->target_info = devices::DeviceInfo{.id = "b", .name = "Galaxy", .free_bytes = 1ull << 40,
                                         .kind = devices::DeviceKind::Adb};
  app->page = ui::Page::Content;
  engine::TypePlan plan = engine::TypePlan::empty(kind, devices::Support::yes());
  for (std::size_t i = 0; i < n; ++i) {
    // WhatsApp last: the one search for it goes through every app.
    std::string rel = kind == model::ContentType::Apps
                          ? (i + 1 == n ? "com.whatsapp" : fmt::format("org.app{}", i))
                          : fmt::format("Ordner{}/Kamera/bild_{}.jpg", i % 100, i);
    plan.files.push_back({std::move(rel), "", 2'000'000 + i});
    plan.bytes += 2'000'000 + i;
  }
  plan.refresh_stats();
  plan.count = n;
  plan.chosen = true;
  std::vector<engine::TypePlan> plans;
  for (model::ContentType k : {model::ContentType::Contacts, model::ContentType::Calendar})
    plans.push_back(engine::TypePlan::empty(k, devices::Support::yes()));
  plans.push_back(std::move(plan));
  app->plans.set(std::move(plans));
  app->scan_done.set(true);
  if (kind != model::ContentType::Apps) app->expanded_kind = kind;
  return app;
}

void BM_ContentPagePictures(benchmark::State& state) {
  test::Headless ui;
  auto app = content_page(static_cast<std::size_t>(state.range(0)), model::ContentType::Pictures);
  for (auto _ : state) ui.frame([&] { app->draw(); });
}
BENCHMARK(BM_ContentPagePictures)->Arg(100)->Arg(100'000);

void BM_ContentPageApps(benchmark::State& state) {
  test::Headless ui;
  auto app = content_page(static_cast<std::size_t>(state.range(0)), model::ContentType::Apps);
  for (auto _ : state) ui.frame([&] { app->draw(); });
}
BENCHMARK(BM_ContentPageApps)->Arg(100)->Arg(100'000);

// The program on a private X server, with no tools on its path and its data in a scratch folder.
struct Running {
  explicit Running(const test::Xvfb& x) {
    auto tmp = platform::temp_dir();
    data = (tmp ? *tmp : std::filesystem::path("/tmp")) / fmt::format("bench-window-{}", platform::process_id());
    platform::set_env("DISPLAY", x.name());
    platform::set_env("LOCALAPPDATA", data.string());
    old_path = platform::get_env("PATH").value_or("");
    platform::set_env("PATH", (data / "bin").string());
    start = Clock::now();
    child.emplace(std::move(*platform::Child::start(VELUNOR_PROGRAM, {"--useswopengl"})));
  }
  ~Running() {
    child->kill();
    std::filesystem::remove_all(data);
    platform::set_env("PATH", old_path);
  }
  // The process's own CPU seconds so far.
  double cpu_seconds() const {
    std::ifstream in(fmt::format("/proc/{}/stat", pid()));
    std::string all((std::istreambuf_iterator<char>(in)), {});
    std::istringstream fields(all.substr(all.rfind(')') + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> f; ++i) {
      if (i == 14) utime = std::stol(f);
      if (i == 15) {
        stime = std::stol(f);
        break;
      }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  long pid() const {
    // The newest process whose executable is the program (the child has no other handle here).
    long found = -1;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      std::error_code ec;
      auto exe = std::filesystem::read_symlink(e.path() / "exe", ec);
      if (!ec && exe == std::filesystem::path(VELUNOR_PROGRAM))
        found = std::max(found, std::stol(e.path().filename().string()));
    }
    return found;
  }

  std::filesystem::path data;
  std::string old_path;
  Clock::time_point start;
  std::optional<platform::Child> child;
};

bool header_drawn(const test::Xvfb& x) {
  auto p = test::grab_screen(x.name());
  return p && p->at(512, 15) == 0x333a56;
}

void BM_StartToFirstFrame(benchmark::State& state) {
  test::Xvfb x;
  if (x.name().empty()) return state.SkipWithError("Xvfb did not start");
  for (auto _ : state) {
    Running program(x);
    while (!header_drawn(x)) {
      if (Clock::now() - program.start > 30s) return state.SkipWithError("no frame within 30 s");
      std::this_thread::sleep_for(2ms);
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - program.start).count());
  }
}
BENCHMARK(BM_StartToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_IdleWindowCpu(benchmark::State& state) {
  test::Xvfb x;
  if (x.name().empty()) return state.SkipWithError("Xvfb did not start");
  double share = 0;
  for (auto _ : state) {
    Running program(x);
    while (!header_drawn(x)) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(2s);  // the watcher's first detection
    const double cpu0 = program.cpu_seconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(10s);
    const double cpu1 = program.cpu_seconds();
    share = (cpu1 - cpu0) / std::chrono::duration<double>(Clock::now() - t0).count();
  }
  state.counters["cpu_percent_of_one_core"] = share * 100;
}
BENCHMARK(BM_IdleWindowCpu)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
